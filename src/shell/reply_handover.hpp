#pragma once
// How a settled call's reply crosses into the page.
//
// The page's call resolves with one JS string: the reply's exact JSON text. Making that string
// and handing it to the web process holds the main loop for the whole text: measured at some
// 3.5 ms per MiB in the window at low load, and a main-loop gap of about 100 ms for 15 MB at
// the web engine's own floor (a bare WebKitGTK program doing nothing else). To keep the longest
// gap well under 100 ms on a slower machine too, a reply above kInlineReplyMax bytes (8 MiB:
// some 55 000 users) is stashed here instead and the call resolves with a small object
// {"replyUrl": "vorn-admin://localhost/__reply/<id>"}. The page fetches that URL once with GET;
// the asset protocol streams the text from the stash in pieces, between other main-loop work.
// A stashed reply is removed when fetched, or after kStashedReplyLifetime when it never is.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::shell {

inline constexpr std::size_t kInlineReplyMax = 8u * 1024u * 1024u;
inline constexpr std::chrono::seconds kStashedReplyLifetime{60};
// The path under the asset protocol's origin.
inline constexpr std::string_view kReplyPathPrefix = "/__reply/";

class ReplyStash {
  public:
    using Clock = std::chrono::steady_clock;

    // Keeps `text` under a new id (32 lower-case hex digits from the system's random source)
    // and returns the id. Drops expired replies first.
    std::string put(std::string text, Clock::time_point now = Clock::now());

    // The reply stored under `id`, removed from the stash; nothing for an unknown, taken or
    // expired id.
    std::optional<std::string> take(std::string_view id, Clock::time_point now = Clock::now());

    // Drops every reply older than the lifetime; returns how many remain.
    std::size_t expire(Clock::time_point now = Clock::now());

    std::size_t size() const;

  private:
    struct Stashed {
        std::string text;
        Clock::time_point until;
    };
    void expire_locked(Clock::time_point now);

    mutable std::mutex mutex_;
    std::map<std::string, Stashed, std::less<>> replies_;
};

// "vorn-admin://localhost/__reply/<id>"
std::string reply_url(std::string_view id);

// The id of a request path of the form "/__reply/<32 lower-case hex digits>", or nothing.
std::optional<std::string_view> reply_id_of_path(std::string_view request_path);

// True when the request path is under the reply prefix at all (such a path never falls back to
// a stored file).
bool is_reply_path(std::string_view request_path);

}  // namespace vorn::shell
