/*
 * Validates the update feed's JSON manifest into a Release for one platform, checks download
 * addresses, and reads a signature's trusted comment into a SignedRelease. parse_manifest reads
 * the required version, then the optional notes and pub_date, then only the requested platform's
 * entry. That entry's url must pass check_update_url, and its signature is decoded from Base64 and
 * parsed as a minisign signature file. Manifest errors go through `bad`, which names the member
 * but not its value. parse_release_comment is separate and is applied to the signature's trusted
 * comment.
 */
#include "update/update_manifest.hpp"

#include <sodium.h>

#include <algorithm>
#include <set>

#include "vorn/client/json.hpp"
#include "vorn/client/url.hpp"

using vorn::base::Err;
using vorn::base::err;
using vorn::base::Result;
using vorn::base::Unit;
using namespace vorn::client;

namespace vorn::shell {
namespace {

constexpr std::size_t kMaxVersionBytes = 256;
constexpr std::size_t kMaxNotesBytes = 64 * 1024;
constexpr std::size_t kMaxDateBytes = 64;
constexpr std::size_t kMaxUrlBytes = 2048;

// Err converts into any Result type. Example: bad("version", "is missing") gives "invalid update
// manifest: `version` is missing".
Err<std::string> bad(std::string_view member, std::string_view reason) {
    std::string s = "invalid update manifest: `";
    s.append(member).append("` ").append(reason);
    return err(std::move(s));
}

// Bounds are checked before any character is read. At most four digits are read, so the value
// cannot overflow an int.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
    if (at + n > s.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// RFC 3339 date-time: full-date "T" full-time, with an optional fraction and "Z" or an offset.
bool is_rfc3339(std::string_view s) {
    int year, month, day, hour, minute, second;
    // The four-digit read checks its own bounds. The size check then guarantees the fixed
    // positions up to index 18 of "YYYY-MM-DDTHH:MM:SS" exist before they are indexed.
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) ||
        s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
        !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
        !digits(s, 17, 2, second)) {
        return false;
    }
    // February allows 29 here; the leap-year test below refuses it in other years.
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > days[month - 1] || hour > 23 || minute > 59 ||
        second > 60) {
        return false;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return false;
    std::size_t i = 19;
    // A fraction needs at least one digit, so a trailing "." is refused.
    if (i < s.size() && s[i] == '.') {
        const std::size_t start = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == start) return false;
    }
    // "Z" must be the final character.
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) return i + 1 == s.size();
    int oh, om;
    // An offset such as "+01:00" must be exactly the last six characters, with hours up to 23 and
    // minutes up to 59.
    return i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && digits(s, i + 1, 2, oh) &&
           s[i + 3] == ':' && digits(s, i + 4, 2, om) && oh <= 23 && om <= 59;
}

// An optional text member: absent or null gives none.
Result<std::optional<std::string>> optional_text(const Json& doc, const char* key,
                                                 std::size_t max_bytes) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return bad(key, "must be a string or null");
    const std::string& s = it->get_ref<const std::string&>();
    // The limit counts bytes, not characters.
    if (s.size() > max_bytes) return bad(key, "is too long");
    return std::optional<std::string>(s);
}

}  // namespace

std::string_view current_platform() {
#if defined(__linux__) && defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__linux__) && defined(__arm__)
    return "linux-armv7";
#elif defined(__linux__) && defined(__i386__)
    return "linux-i686";
#elif defined(__linux__) && defined(__riscv) && __riscv_xlen == 64
    return "linux-riscv64";
#else
    // No manifest entry is expected under this key, so parse_manifest would report the platform
    // missing.
    return "unknown";
#endif
}

Result<Unit> check_update_url(std::string_view text) {
    if (text.size() > kMaxUrlBytes) return err(std::string("the address is too long"));
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Space, control characters, DEL and every non-ASCII byte are refused before URL parsing.
        if (u <= 0x20 || u >= 0x7F) {
            return err(std::string("the address holds a character that is not printable ASCII"));
        }
    }
    auto url = parse_url(text);
    if (!url) return err("the address is not a URL: " + url.error());
    if (url->scheme != "https") return err(std::string("the address is not an https:// address"));
    return Unit{};
}

Result<SignedRelease> parse_release_comment(std::string_view text) {
    const auto malformed = [] {
        return err(std::string("the trusted comment is not a list of `key:value` fields"));
    };
    const auto is_key_char = [](char c) { return c >= 'a' && c <= 'z'; };
    const auto is_value_char = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F;
    };
    std::set<std::string_view> keys;
    std::optional<std::string_view> version;
    std::optional<std::string_view> file;
    std::size_t pos = 0;
    while (true) {
        // The min turns npos into the text's end for the last field.
        const std::size_t end = std::min(text.find(' ', pos), text.size());
        const std::string_view field = text.substr(pos, end - pos);
        const std::size_t colon = field.find(':');
        // A colon first or last means an empty key or value. An empty field from empty text, a
        // doubled space or a trailing space has no colon. All of these are malformed.
        if (colon == std::string_view::npos || colon == 0 || colon + 1 == field.size()) {
            return malformed();
        }
        const std::string_view key = field.substr(0, colon);
        // The value is split at the first colon only, so "file:a:b" has the value "a:b".
        const std::string_view value = field.substr(colon + 1);
        if (!std::all_of(key.begin(), key.end(), is_key_char) ||
            !std::all_of(value.begin(), value.end(), is_value_char)) {
            return malformed();
        }
        // The set holds views into `text`, which outlives it. Unknown keys count too, so a
        // repeated unread field is also refused.
        if (!keys.insert(key).second)
            return err(std::string("the trusted comment repeats a field"));
        if (key == "version") version = value;
        if (key == "file") file = value;
        if (end == text.size()) break;
        pos = end + 1;
    }
    if (!version) return err(std::string("the trusted comment names no version"));
    if (!file) return err(std::string("the trusted comment names no file"));
    // The length is checked before the version is parsed.
    if (version->size() > kMaxVersionBytes) {
        return err(std::string("the version that the trusted comment names is too long"));
    }
    auto semver = parse_semver(*version);
    if (!semver) {
        return err("the version that the trusted comment names is not a semantic version: " +
                   semver.error());
    }
    // The text is kept exactly as signed, next to its parsed form.
    return SignedRelease{std::string(*version), std::move(semver).value(), std::string(*file)};
}

Result<Release> parse_manifest(std::string_view json_text, std::string_view platform) {
    auto parsed = parse_json(json_text);
    if (!parsed) return err("the update manifest is not JSON: " + parsed.error());
    const Json& doc = *parsed;
    if (!doc.is_object()) return err(std::string("the update manifest is not a JSON object"));

    Release r;
    auto version = doc.find("version");
    if (version == doc.end()) return bad("version", "is missing");
    if (!version->is_string()) return bad("version", "must be a string");
    r.version_text = version->get<std::string>();
    // The version's length is checked before it is parsed.
    if (r.version_text.size() > kMaxVersionBytes) return bad("version", "is too long");
    auto semver = parse_semver(r.version_text);
    if (!semver) return bad("version", "is not a semantic version: " + semver.error());
    r.version = std::move(semver).value();

    auto notes = optional_text(doc, "notes", kMaxNotesBytes);
    if (!notes) return err(std::move(notes).error());
    r.notes = std::move(notes).value();
    auto date = optional_text(doc, "pub_date", kMaxDateBytes);
    if (!date) return err(std::move(date).error());
    // pub_date is validated only when present and not null.
    if (*date && !is_rfc3339(**date)) return bad("pub_date", "is not an RFC 3339 date and time");
    r.pub_date = std::move(date).value();

    auto platforms = doc.find("platforms");
    if (platforms == doc.end()) return bad("platforms", "is missing");
    if (!platforms->is_object()) return bad("platforms", "must be an object");
    // Used in messages, for example "platforms.linux-x86_64.url".
    const std::string where = "platforms." + std::string(platform);
    // Entries for other platforms are never examined.
    auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end())
        return bad(where, "is missing: the feed offers no build for this platform");
    if (!entry->is_object()) return bad(where, "must be an object");

    auto url = entry->find("url");
    if (url == entry->end()) return bad(where + ".url", "is missing");
    if (!url->is_string()) return bad(where + ".url", "must be a string");
    r.url = url->get<std::string>();
    if (auto ok = check_update_url(r.url); !ok)
        return bad(where + ".url", "is unusable: " + ok.error());

    auto sig = entry->find("signature");
    if (sig == entry->end()) return bad(where + ".signature", "is missing");
    if (!sig->is_string()) return bad(where + ".signature", "must be a string");
    const std::string& b64 = sig->get_ref<const std::string&>();
    // The same 5464-character limit as parse_public_key_base64 applies.
    if (b64.size() > (minisign::kMaxFileBytes / 3 + 1) * 4) {
        return bad(where + ".signature", "is too long");
    }
    // The buffer is the Base64 length, which is always enough; the end check refuses trailing
    // characters that were not decoded.
    std::string text(b64.size(), '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), b64.data(),
                          b64.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != b64.data() + b64.size()) {
        return bad(where + ".signature", "is not Base64 text");
    }
    text.resize(len);
    auto signature = minisign::parse_signature(text);
    if (!signature) return bad(where + ".signature", "is unusable: " + signature.error());
    r.signature = std::move(signature).value();
    return r;
}

}  // namespace vorn::shell
