/*
 * Stashes reply texts under random one-time ids so the page can fetch them from the asset
 * protocol's reply path. Every ReplyStash method holds the mutex. put, take and expire first drop
 * replies whose lifetime has run out, so an expired text is never handed out.
 */
#include "reply_handover.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "protocol.hpp"
#include "vorn/base/text.hpp"

using vorn::base::kHexDigits;

namespace vorn::shell {
namespace {

constexpr std::size_t kIdBytes = 16;

std::string new_id() {
    std::array<std::uint8_t, kIdBytes> raw{};
    std::size_t have = 0;
    // getrandom may return fewer bytes or fail with EINTR, so the loop retries until all 16 bytes
    // are filled.
    while (have < raw.size()) {
        const ssize_t n = getrandom(raw.data() + have, raw.size() - have, 0);
        if (n > 0) {
            have += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            std::abort();  // no random source: an id could be guessed
        }
    }
    std::string id;
    id.reserve(kIdBytes * 2);
    // Each byte becomes two characters of kHexDigits, high nibble first, giving a 32-character id.
    for (std::uint8_t b : raw) {
        id += kHexDigits[b >> 4];
        id += kHexDigits[b & 15];
    }
    return id;
}

}  // namespace

std::string ReplyStash::put(std::string text, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    expire_locked(now);
    std::string id;
    do {
        id = new_id();
    } while (replies_.contains(id));
    replies_.emplace(id, Stashed{std::move(text), now + kStashedReplyLifetime});
    return id;
}

std::optional<std::string> ReplyStash::take(std::string_view id, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    expire_locked(now);
    auto it = replies_.find(id);
    if (it == replies_.end()) return std::nullopt;
    std::string text = std::move(it->second.text);
    // Removing the entry makes each id usable once; a second take returns nullopt.
    replies_.erase(it);
    return text;
}

std::size_t ReplyStash::expire(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    expire_locked(now);
    return replies_.size();
}

std::size_t ReplyStash::size() const {
    std::lock_guard lock(mutex_);
    return replies_.size();
}

void ReplyStash::expire_locked(Clock::time_point now) {
    // An entry counts as expired at its deadline itself, not only after it.
    std::erase_if(replies_, [now](const auto& entry) { return entry.second.until <= now; });
}

std::string reply_url(std::string_view id) {
    // The prefix's first character is dropped because asset_url puts its own slash before the
    // relative part.
    std::string relative(kReplyPathPrefix.substr(1));
    relative.append(id);
    return asset_url(relative);
}

bool is_reply_path(std::string_view request_path) {
    // The bare prefix without its trailing slash also counts as a reply path, so it never reaches
    // the asset lookup and finds no reply.
    return request_path.starts_with(kReplyPathPrefix) ||
           request_path == kReplyPathPrefix.substr(0, kReplyPathPrefix.size() - 1);
}

std::optional<std::string_view> reply_id_of_path(std::string_view request_path) {
    if (!request_path.starts_with(kReplyPathPrefix)) return std::nullopt;
    const std::string_view id = request_path.substr(kReplyPathPrefix.size());
    // Only an id of exactly 32 characters from 0-9 and a-f is accepted; uppercase letters are not.
    if (id.size() != kIdBytes * 2) return std::nullopt;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return id;
}

}  // namespace vorn::shell
