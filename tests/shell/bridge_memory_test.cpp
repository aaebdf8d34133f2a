// console-bridge when its address space runs out around a large reply: the call settles once,
// with the whole reply or a failure text of its own, wherever the memory ran out (reading the
// body, writing the reply, writing its line), and the next call answers.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_server.hpp"
#include "vorn/client/json.hpp"

namespace vorn::shell {
namespace {

using namespace std::chrono_literals;
using client::Json;

// A console-bridge --stdio child: lines in through one pipe, lines out through another.
class Child {
  public:
    Child() {
        int in[2];
        int out[2];
        if (::pipe(in) != 0) return;
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
            ::execl(VORN_CONSOLE_BRIDGE, VORN_CONSOLE_BRIDGE, "--stdio", nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (input_ >= 0) ::close(input_);
        if (output_ >= 0) ::close(output_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0 && input_ >= 0; }
    pid_t pid() const { return pid_; }

    bool send(const Json& call) {
        const std::string line = call.dump() + "\n";
        return ::write(input_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    void end_input() {
        ::close(input_);
        input_ = -1;
    }

    // The next line, or nothing at the end of the output or after `limit`.
    std::optional<std::string> line(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
                std::string out = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return out;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd ready{output_, POLLIN, 0};
            if (left <= 0ms || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char chunk[1 << 16];
            const ssize_t n = ::read(output_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            pending_.append(chunk, static_cast<std::size_t>(n));
        }
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
};

// The address space the process has taken now, in bytes.
std::size_t address_space_of(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/statm";
    std::FILE* statm = std::fopen(path.c_str(), "r");
    if (statm == nullptr) return 0;
    unsigned long pages = 0;
    const int read = std::fscanf(statm, "%lu", &pages);
    std::fclose(statm);
    return read == 1 ? pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// A list of `count` users, written as the console writes it: its reply is this text itself.
std::string user_list(std::size_t count) {
    std::string out = "[";
    char id[48];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(id, sizeof id, "aaaaaaaa-0000-4000-8000-%012zu", i);
        if (i > 0) out += ',';
        out += R"({"id":")";
        out += id;
        out += R"(","email":"user)" + std::to_string(i) +
               R"(@example.com","display_name":"User Number )" + std::to_string(i) +
               R"(","status":"active"})";
    }
    out += ']';
    return out;
}

// The texts a call may fail with when memory runs out, by where it ran out.
bool is_out_of_memory_text(const std::string& text) {
    static const std::string kTexts[] = {
        "decode error: Failed to read JSON: out of memory while reading the response",
        "task failed: reply writer of `list_users` threw an exception: std::bad_alloc",
        "task failed: the reply could not be handed over: std::bad_alloc",
    };
    for (const std::string& t : kTexts) {
        if (text == t) return true;
    }
    // No thread for the body, or none for its transfer.
    return text.starts_with(
               "task failed: blocking task `list_users_blocking` could not be "
               "started: ") ||
           text.starts_with("network error: ");
}

// The sanitizers' own reservations do not fit in a limited address space.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(BridgeMemory, EveryCallSettlesOnceWhenMemoryRunsOutAroundALargeReply) {
    if (kSanitized) GTEST_SKIP() << "needs a limited address space";
    const std::string users = user_list(250'000);  // some 30 MB
    test::FakeServer server;
    server.route("GET", "/admin/users", test::Reply::json(200, users));
    server.route("GET", "/admin/groups", test::Reply::json(200, "[]"));
    test::FakeServer small;
    small.route("GET", "/admin/users", test::Reply::json(200, "[]"));
    const Json list{{"server", server.url()}, {"token", "t"}};

    // Room past what the warmed-up process holds, in reply sizes: from too little to read the
    // body to enough for all but the line it is written into.
    for (const double replies : {2.0, 3.0, 4.0, 6.0}) {
        SCOPED_TRACE(replies);
        Child child;
        ASSERT_TRUE(child.started());
        // The same path once with a small list, so that its threads and arenas are there.
        ASSERT_TRUE(child.send(Json{{"id", 1},
                                    {"cmd", "list_users"},
                                    {"args", {{"server", small.url()}, {"token", "t"}}}}));
        ASSERT_EQ(child.line(60s), R"({"id":1,"reply":"[]"})");
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max =
            static_cast<rlim_t>(static_cast<double>(address_space_of(child.pid())) +
                                replies * static_cast<double>(users.size()));
        ASSERT_EQ(::prlimit(child.pid(), RLIMIT_AS, &limit, nullptr), 0);

        ASSERT_TRUE(child.send(Json{{"id", 2}, {"cmd", "list_users"}, {"args", list}}));
        ASSERT_TRUE(child.send(Json{{"id", 3}, {"cmd", "list_groups"}, {"args", list}}));
        child.end_input();
        std::map<int, std::vector<Json> > settled;
        while (auto line = child.line(120s)) {
            auto parsed = client::parse_json_call(*line);
            ASSERT_TRUE(parsed) << line->substr(0, 200);
            settled[(*parsed)["id"].get<int>()].push_back(std::move(*parsed));
        }
        ASSERT_EQ(settled[2].size(), 1u) << "the large call settles once";
        ASSERT_EQ(settled[3].size(), 1u) << "the next call settles once";
        const Json& large = settled[2].front();
        if (large.contains("reply")) {
            EXPECT_TRUE(large["reply"].get_ref<const std::string&>() == users);
        } else {
            const std::string& text = large["error"].get_ref<const std::string&>();
            EXPECT_TRUE(is_out_of_memory_text(text)) << text;
        }
        EXPECT_EQ(settled[3].front().dump(), R"({"id":3,"reply":"[]"})");
    }
}

}  // namespace
}  // namespace vorn::shell
