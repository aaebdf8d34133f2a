#include "vorn/commands/invocation.hpp"

#include <atomic>
#include <exception>
#include <string>
#include <utility>

namespace vorn::commands {

struct Reply::State {
    Sink sink;
    std::atomic<bool> settled{false};

    void settle(bool ok, std::string text) noexcept {
        bool expected = false;
        if (!settled.compare_exchange_strong(expected, true) || !sink) return;
        // A sink that fails has handed nothing on, and the text it was given is gone with it
        // (a large reply that found no memory to be copied into has given its own back).
        try {
            sink(ok, std::move(text));
        } catch (const std::exception& e) {
            answer_failure(e.what());
        } catch (...) {
            answer_failure("unknown error");
        }
    }

    void answer_failure(const char* why) noexcept {
        try {
            std::string failure = "task failed: the reply could not be handed over: ";
            failure += why;
            sink(false, std::move(failure));
        } catch (...) {
            // Nothing is left to answer with.
        }
    }

    ~State() {
        // The last copy can go anywhere, inside the run time's bookkeeping included; a sink
        // that fails here must not end the process (a destructor cannot pass it on).
        try {
            if (!settled.load()) settle(false, "reply dropped");
        } catch (...) {
        }
    }
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
}

void Reply::resolve(std::string json_text) const {
    if (state_) state_->settle(true, std::move(json_text));
}

void Reply::reject(std::string error_text) const {
    if (state_) state_->settle(false, std::move(error_text));
}

bool Reply::settled() const {
    return !state_ || state_->settled.load();
}

}  // namespace vorn::commands
