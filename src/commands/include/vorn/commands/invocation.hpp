#pragma once
// One call of a console command from the page: its name, its argument payload and the reply
// channel that takes its one answer.
#include <functional>
#include <memory>
#include <string>

#include "vorn/commands/payload.hpp"

namespace vorn::commands {

// The reply channel. Copies share one state, and the first resolve or reject wins: a reply is
// settled exactly once, later attempts are ignored. A reply dropped without being settled is
// rejected with "reply dropped" so that the page's call never hangs (the command layer settles
// every call itself; this is for the shell's own handlers).
class Reply {
  public:
    // ok = true: `text` is the compact JSON success body. ok = false: `text` is the error text.
    // A sink that throws must have handed nothing on: it is then given the failure, once, as
    // the error "task failed: the reply could not be handed over: {}" (a short text, which
    // finds memory where the reply found none). Resolving and rejecting never throw.
    using Sink = std::function<void(bool ok, std::string text)>;

    Reply() = default;
    explicit Reply(Sink sink);

    void resolve(std::string json_text) const;
    void reject(std::string error_text) const;
    bool settled() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

struct Invocation {
    std::string name;
    Payload payload;
    Reply reply;
};

}  // namespace vorn::commands
