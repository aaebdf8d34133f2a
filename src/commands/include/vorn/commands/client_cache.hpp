#pragma once
// The client cache: the one piece of state the command layer keeps between commands. A
// process-wide map from the server address text, exactly as the page sent it, to the client
// pinned to that address's certificate. Only `trust_blocking` writes to it, and entries are
// replaced but never removed.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vorn/base/result.hpp"
#include "vorn/client/client.hpp"

namespace vorn::commands {

class ClientCache {
  public:
    // A copy of the client pinned for exactly this text (sharing its agent), or none.
    std::optional<client::AdminClient> find(std::string_view server) const;
    // The pinned copy, or a new plain client built under the lock and not cached.
    client::AdminClient client_for(std::string_view server) const;
    // Puts `client` under a copy of `server`, replacing and releasing an earlier one.
    void insert(std::string_view server, client::AdminClient client);
    std::size_t size() const;

  private:
    // std::mutex holds no "poisoned" state: a failure under the lock (an allocation, say)
    // unwinds through the guard, the map operations leave the map as it was, and only the
    // command that failed ends, with "task failed: {}".
    mutable std::mutex mutex_;
    std::map<std::string, client::AdminClient, std::less<>> clients_;
};

// The process-wide cache, created empty at first use and never destroyed.
ClientCache& client_cache();

// The client every command body but `trust` uses.
client::AdminClient client_for_server(std::string_view server);

struct TrustReply {
    bool pinned = false;
    std::optional<std::string> fingerprint;  // 95 characters when pinned
};

// True when `server`, after its leading Unicode white space, begins with the five bytes
// "https" (case-sensitive).
bool takes_pinning_path(std::string_view server);

// The blocking step of `trust`: capture and pin an https address's certificate and cache the
// pinned client under the address text exactly as sent; any other address is answered
// "nothing pinned" without a request. The error is the capture's message unchanged, or the
// client's "network error: {}".
base::Result<TrustReply> trust_blocking(std::string server);

// {"pinned":true,"fingerprint":"AB:..."} or {"pinned":false,"fingerprint":null}
std::string json_write_trust_reply(const TrustReply& reply);

}  // namespace vorn::commands
