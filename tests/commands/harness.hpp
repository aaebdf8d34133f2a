#pragma once
// Calling commands the way the shell does: through dispatch_command on the real run time,
// with a reply channel whose one answer the test waits for.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "vorn/client/json.hpp"
#include "vorn/commands/dispatch.hpp"
#include "vorn/commands/invocation.hpp"
#include "vorn/commands/payload.hpp"

namespace vorn::commands::fixtures {

struct Outcome {
    bool ok = false;
    std::string text;  // the reply's JSON text, or the rejection

    friend bool operator==(const Outcome&, const Outcome&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Outcome& o) {
        return os << (o.ok ? "reply " : "error ") << o.text;
    }
};

inline Outcome reply(std::string text) {
    return {true, std::move(text)};
}
inline Outcome error(std::string text) {
    return {false, std::move(text)};
}

// A call in flight.
class Pending {
  public:
    explicit Pending(std::future<Outcome> f) : future_(std::move(f)) {}
    // Generous: only a hang comes near it.
    Outcome get(std::chrono::seconds limit = std::chrono::seconds(60)) {
        if (future_.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "the call did not settle";
            return error("<no answer>");
        }
        return future_.get();
    }
    bool ready() const {
        return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

  private:
    std::future<Outcome> future_;
};

// Starts a call as the shell's bridge would: a name the dispatcher does not take is rejected
// "Command {} not found".
inline Pending start(std::string name, Payload payload) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    Pending pending(promise->get_future());
    Reply channel([promise](bool ok, std::string text) {
        promise->set_value(Outcome{ok, std::move(text)});
    });
    if (!dispatch_command(Invocation{name, std::move(payload), channel})) {
        channel.reject("Command " + name + " not found");
    }
    return pending;
}

inline Pending start(std::string name, client::Json args) {
    return start(std::move(name), Payload(std::move(args)));
}

inline Outcome call(std::string name, client::Json args) {
    return start(std::move(name), std::move(args)).get();
}
inline Outcome call(std::string name, Payload payload) {
    return start(std::move(name), std::move(payload)).get();
}

}  // namespace vorn::commands::fixtures

#include <openssl/evp.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

namespace vorn::commands::fixtures {

// The fingerprint text of DER bytes: SHA-256, 32 upper-case hex pairs joined by ":".
inline std::string fingerprint_of(const std::vector<std::uint8_t>& der) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", digest[i]);
        if (i) out += ':';
        out += pair;
    }
    return out;
}

// The client cache lives as long as the process, so a test must not meet an address text
// that an earlier test pinned: this tells whether a server's address is new to the process.
inline bool first_use_of(const std::string& address) {
    static std::mutex mutex;
    static std::set<std::string> seen;
    std::lock_guard lock(mutex);
    return seen.insert(address).second;
}

}  // namespace vorn::commands::fixtures
