// The reply channel: one answer, whoever gives it first; a dropped channel still answers.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "vorn/commands/invocation.hpp"

namespace vorn::commands {
namespace {

struct Seen {
    std::vector<std::string> answers;
};

Reply recording(Seen& seen) {
    return Reply([&seen](bool ok, std::string text) {
        seen.answers.push_back((ok ? "reply " : "error ") + text);
    });
}

TEST(ReplyChannel, TheFirstAnswerWinsAcrossCopies) {
    Seen seen;
    {
        Reply first = recording(seen);
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): copies are the point
        Reply copy = first;
        copy.resolve("[]");
        first.reject("late");
        copy.resolve("later");
        EXPECT_TRUE(first.settled());
    }
    EXPECT_EQ(seen.answers, (std::vector<std::string>{"reply []"}));
}

TEST(ReplyChannel, AChannelDroppedUnansweredIsRejected) {
    Seen seen;
    { Reply dropped = recording(seen); }
    EXPECT_EQ(seen.answers, (std::vector<std::string>{"error reply dropped"}));
}

TEST(ReplyChannel, ASinkThatThrowsWhenTheChannelIsDroppedEndsNothingElse) {
    // The last copy may go on any thread, inside the run time's own bookkeeping; a failing
    // sink there must not end the process. It is tried once more, with the failure.
    int calls = 0;
    {
        Reply dropped([&calls](bool, std::string) {
            ++calls;
            throw std::runtime_error("the page has gone");
        });
    }
    EXPECT_EQ(calls, 2);
}

// A sink that could not hand a reply on (no memory to copy it into) is given the failure, once;
// the later answers are still ignored.
TEST(ReplyChannel, ASinkThatFailsToHandOnAReplyIsGivenTheFailureOnce) {
    Seen seen;
    Reply reply([&seen](bool ok, std::string text) {
        if (ok) throw std::bad_alloc();
        seen.answers.push_back("error " + text);
    });
    reply.resolve(std::string(1000, 'x'));
    reply.reject("late");
    EXPECT_EQ(seen.answers,
              (std::vector<std::string>{"error task failed: the reply could not be handed over: "
                                        "std::bad_alloc"}));
}

}  // namespace
}  // namespace vorn::commands
