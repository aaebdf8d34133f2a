/*
 * Keeps one AdminClient per server text behind a mutex and returns copies, so no lock is held
 * while a request runs. Only trust_blocking inserts. After it captures a server's certificate and
 * builds a client pinned to it, lookups with the same exact text get that pinned client. Any other
 * text gets a newly built client on each call. Keys compare as written, untrimmed.
 */
#include "vorn/commands/client_cache.hpp"

#include <utility>

#include "vorn/client/json_write.hpp"
#include "vorn/client/tls.hpp"

using vorn::base::Result;
using namespace vorn::client;

namespace vorn::commands {

std::optional<AdminClient> ClientCache::find(std::string_view server) const {
    std::lock_guard lock(mutex_);
    auto it = clients_.find(server);
    if (it == clients_.end()) return std::nullopt;
    return it->second;
}

AdminClient ClientCache::client_for(std::string_view server) const {
    std::lock_guard lock(mutex_);
    auto it = clients_.find(server);
    if (it != clients_.end()) return it->second;
    // A miss builds a client but does not store it, so an uncached server gets a fresh client
    // every time.
    return AdminClient::new_(server);
}

void ClientCache::insert(std::string_view server, AdminClient client) {
    std::lock_guard lock(mutex_);
    auto it = clients_.find(server);
    // A second trust for the same text replaces the earlier pinned client.
    if (it != clients_.end()) {
        it->second = std::move(client);
    } else {
        clients_.emplace(std::string(server), std::move(client));
    }
}

std::size_t ClientCache::size() const {
    std::lock_guard lock(mutex_);
    return clients_.size();
}

ClientCache& client_cache() {
    // Never destroyed: a request may still run on a cached agent when the process ends.
    static ClientCache* const instance = new ClientCache();
    return *instance;
}

AdminClient client_for_server(std::string_view server) {
    return client_cache().client_for(server);
}

namespace {

// The byte length of the Unicode White_Space character at the start of `s`, or 0.
std::size_t leading_space_length(std::string_view s) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.empty()) return 0;
    unsigned char b0 = at(0);
    // These are ASCII tab, line feed, vertical tab, form feed, carriage return and space.
    if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
    if (s.size() >= 2 && b0 == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0))
        return 2;  // U+0085, U+00A0
    // Each size test comes before the bytes it guards are read, so a short text returns 0 instead
    // of reading past its end.
    if (s.size() < 3) return 0;
    unsigned char b1 = at(1), b2 = at(2);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && b1 == 0x80) {
        if (b2 >= 0x80 && b2 <= 0x8A) return 3;                // U+2000..U+200A
        if (b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;  // U+2028, U+2029, U+202F
    }
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
    return 0;
}

}  // namespace

bool takes_pinning_path(std::string_view server) {
    // Leading White_Space of any width is skipped, so a text that starts with a no-break space and
    // then "https" still counts.
    std::string_view rest = server;
    while (std::size_t n = leading_space_length(rest)) rest.remove_prefix(n);
    return rest.substr(0, 5) == "https";
}

Result<TrustReply> trust_blocking(std::string server) {
    if (!takes_pinning_path(server)) {
        // No request, and the cache is left alone: such a text is never one of its keys.
        return TrustReply{false, std::nullopt};
    }
    // If capture_certificate fails, the call ends with the cache untouched. The same holds when
    // building the pinned client fails, whose error is turned into its text.
    return capture_certificate(server).and_then([&](CapturedCertificate captured) {
        return AdminClient::pinned(server, captured.pem)
            .transform_error([](const ClientError& error) { return error.fmt(); })
            .transform([&](AdminClient pinned) {
                // The key is the untrimmed `server`, so only calls that spell the server exactly
                // this way get the pinned client.
                client_cache().insert(server, std::move(pinned));
                return TrustReply{true, std::move(captured.fingerprint)};
            });
    });
}

std::string json_write_trust_reply(const TrustReply& reply) {
    std::string out;
    out.reserve(128);
    // A non-https server gives {"pinned":false,"fingerprint":null}.
    out += reply.pinned ? R"({"pinned":true,"fingerprint":)" : R"({"pinned":false,"fingerprint":)";
    if (reply.fingerprint) {
        json_append_string(out, *reply.fingerprint);
    } else {
        out += "null";
    }
    out += '}';
    return out;
}

}  // namespace vorn::commands
