/*
 * Turns a request path into decoded bytes and a MIME type from an embedded table of compressed
 * assets. serve_asset percent-decodes the path, tries several table paths in turn, falls back to
 * "/index.html", and Brotli-decodes the hit anew on each request. HTML bodies are then rewritten
 * to valid UTF-8. content_type_for picks the type from the requested name, the leading bytes and
 * the extension, in a fixed order.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "vorn/base/text.hpp"
#include "vorn/base/unique_handle.hpp"

using vorn::base::ascii_iends_with;
using vorn::base::ascii_iequals;
using vorn::base::decode_utf8;
using vorn::base::UniqueHandle;
using vorn::base::Utf8Char;

namespace vorn::shell {
namespace {

constexpr std::string_view kIndex = "/index.html";

// The signature is compared byte for byte starting at offset `at`; a buffer shorter than at +
// sig.size() never matches.
bool starts_with_bytes(std::span<const std::uint8_t> b, std::string_view sig, std::size_t at = 0) {
    if (b.size() < at + sig.size()) return false;
    return std::equal(sig.begin(), sig.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char c, std::uint8_t x) { return static_cast<std::uint8_t>(c) == x; });
}

// An HTML document begins, after white space, with one of these tags, case ignored, followed by
// a space or ">".
bool looks_like_html(std::span<const std::uint8_t> b) {
    const std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
    std::size_t i = 0;
    // Three leading bytes that match this signature are skipped before the white space and the tag
    // test.
    if (starts_with_bytes(b, "\xEF\xBB\xBF")) i = 3;
    while (i < b.size() &&
           (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r' || b[i] == '\f')) {
        ++i;
    }
    static constexpr std::array<std::string_view, 7> tags = {
        "<!doctype html", "<html", "<head", "<body", "<script", "<!--", "<title"};
    for (std::string_view tag : tags) {
        // One byte must follow the tag. For example, a 5-byte body "<html" is not HTML, and this
        // check applies to "<!--" as well, even though that tag accepts any following byte.
        if (b.size() < i + tag.size() + 1) continue;
        if (!ascii_iequals(text.substr(i, tag.size()), tag)) continue;
        if (tag == "<!--") return true;
        const std::uint8_t after = b[i + tag.size()];
        if (after == ' ' || after == '>' || after == '\t' || after == '\n' || after == '\r') {
            return true;
        }
    }
    return false;
}

// The first signature that matches wins. An empty view means the bytes fit none of them and leaves
// the type for the later steps.
std::string_view sniff_binary(std::span<const std::uint8_t> b) {
    if (starts_with_bytes(b, "\x89PNG\r\n\x1A\n")) return "image/png";
    if (starts_with_bytes(b, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts_with_bytes(b, "GIF87a") || starts_with_bytes(b, "GIF89a")) return "image/gif";
    // WebP needs both the container tag at offset 0 and its own tag at offset 8.
    if (starts_with_bytes(b, "RIFF") && starts_with_bytes(b, "WEBPVP", 8)) return "image/webp";
    if (starts_with_bytes(b, std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
    if (starts_with_bytes(b, "wOFF")) return "font/woff";
    if (starts_with_bytes(b, "wOF2")) return "font/woff2";
    if (starts_with_bytes(b, "%PDF-")) return "application/pdf";
    if (starts_with_bytes(b, std::string_view("\x00"
                                              "asm",
                                              4)))
        return "application/wasm";
    return {};
}

std::string_view type_by_extension(std::string_view path) {
    struct Ext {
        std::string_view ext, type;
    };
    static constexpr std::array<Ext, 16> table = {{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
    }};
    // Only the last path segment is matched, case ignored, and it must be longer than the
    // extension. So "a/.js" gets no type, while "a/x.JS" gets text/javascript.
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (const Ext& e : table) {
        if (ascii_iends_with(name, e.ext) && name.size() > e.ext.size()) return e.type;
    }
    return {};
}

}  // namespace

// The binary search needs entries sorted ascending by path. Only an exact path match counts.
const AssetEntry* AssetTable::find(std::string_view path) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), path,
                               [](const AssetEntry& e, std::string_view p) { return e.path < p; });
    if (it == entries.end() || it->path != path) return nullptr;
    return &*it;
}

std::optional<std::vector<std::uint8_t>> decode_asset(const AssetEntry& entry) {
    // The output is sized to exactly decoded_size, and the whole stream is decoded in one call.
    std::vector<std::uint8_t> out(entry.decoded_size);
    const UniqueHandle<BrotliDecoderState, BrotliDecoderDestroyInstance> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;
    BrotliDecoderState* state = decoder.get();
    std::size_t avail_in = entry.stored_size;
    const std::uint8_t* next_in = entry.stored;
    std::size_t avail_out = out.size();
    std::uint8_t* next_out = out.data();
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // If the decoder still wants output after the buffer is full, it is given one spare byte. Any
    // byte written there means the stream is longer than decoded_size, and it is rejected.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && avail_out == 0) {
        // A stream may still hold its final empty meta-block once the bytes are all out;
        // give it one spare byte to tell that apart from a longer file.
        std::uint8_t spare = 0;
        std::size_t spare_avail = 1;
        std::uint8_t* spare_out = &spare;
        r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &spare_avail, &spare_out,
                                          nullptr);
        if (spare_avail != 1) r = BROTLI_DECODER_RESULT_ERROR;
    }
    // A truncated stream, leftover input or a short output all reject the entry, so the result
    // always has exactly decoded_size bytes.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0 || avail_out != 0) return std::nullopt;
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Char character = decode_utf8(bytes.substr(i));
        if (character.length == 0) {
            out += "\xEF\xBF\xBD";
            // At least one byte is skipped so the loop always advances, and each invalid run
            // becomes one 3-byte replacement. A lone invalid byte therefore grows the output by 2.
            i += std::max<std::size_t>(character.fault, 1);
        } else {
            out.append(bytes.substr(i, character.length));
            i += character.length;
        }
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    return utf8_lossy(vorn::base::percent_decode(text));
}

// The order matters. A body found for "x.js" that begins "<!-- " is typed text/html, because
// sniffing comes before the extension. The text/plain test depends on utf8_lossy leaving the
// length unchanged.
std::string content_type_for(std::string_view requested_path, std::span<const std::uint8_t> bytes) {
    if (ascii_iends_with(requested_path, ".svg")) return "image/svg+xml";
    if (std::string_view t = sniff_binary(bytes); !t.empty()) return std::string(t);
    if (looks_like_html(bytes)) return "text/html";
    if (std::string_view t = type_by_extension(requested_path); !t.empty()) return std::string(t);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const bool has_nul = text.find('\0') != std::string_view::npos;
    if (!has_nul && utf8_lossy(text).size() == text.size()) return "text/plain";
    return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
    // One trailing "/" goes, then percent-decoding.
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    std::string path = percent_decode(request_path);
    // Empty means index.html; otherwise without its leading "/".
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        // The leading "/" is removed after decoding, and only one of them.
        path.erase(0, 1);
    }
    // The path, path.html, path/index.html, then index.html itself.
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html"};
    const AssetEntry* found = nullptr;
    for (const std::string& c : candidates) {
        if ((found = table.find(c)) != nullptr) break;
    }
    // Any path that is not found is answered with "/index.html".
    if (found == nullptr) found = table.find(kIndex);
    if (found == nullptr) return std::nullopt;
    // Decoded anew for every request.
    auto bytes = decode_asset(*found);
    if (!bytes) return std::nullopt;
    ServedAsset served;
    served.path = std::string(found->path);
    // HTML goes out as text, invalid sequences replaced; no policy is inserted.
    if (ascii_iends_with(found->path, ".html")) {
        const std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        std::string text = utf8_lossy(raw);
        // The body is replaced only when the lossy pass changed something, and comparing the sizes
        // first skips the full comparison in most such cases.
        if (text.size() != raw.size() || text != raw) bytes->assign(text.begin(), text.end());
    }
    // The type comes from the requested path, not the one that answered. So "/app", served by
    // "/app.html", gets its type from the bytes or from the text test.
    served.content_type = content_type_for(path, *bytes);
    served.body = std::move(*bytes);
    return served;
}

// The views point into table.script_hashes and are valid while the table lives; html_path does not
// change the result.
std::vector<std::string_view> script_hashes_for_html(const AssetTable& table,
                                                     std::string_view html_path) {
    (void)html_path;  // no per-file hashes: the page's documents carry no inline script hashes
    std::vector<std::string_view> out;
    out.reserve(table.script_hashes.size());
    for (const ScriptHash& h : table.script_hashes) out.push_back(h.hash);
    return out;
}

}  // namespace vorn::shell
