#pragma once
// The serving rules of the shell's asset protocol over an embedded asset table.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/shell/asset_table.hpp"

namespace vorn::shell {

// Decodes one stored stream into a new buffer. Nothing when the stream is damaged or does not
// decode to exactly decoded_size bytes.
std::optional<std::vector<std::uint8_t>> decode_asset(const AssetEntry& entry);

struct ServedAsset {
    std::string path;          // the table path that answered
    std::string content_type;  // a bare MIME type
    std::vector<std::uint8_t> body;
};

// Answers one request path (the URL's path, without query or fragment): removes one trailing
// "/", percent-decodes, then tries the path, the path + ".html", the path + "/index.html" and
// finally "/index.html". Nothing only when the table has no "/index.html" or a stream is damaged.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

// The script hashes that apply to an HTML file: every script's, no per-file ones.
std::vector<std::string_view> script_hashes_for_html(const AssetTable& table,
                                                     std::string_view html_path);

// %XX sequences become their bytes; a "%" not followed by two hex digits stays as it is. The
// result is valid UTF-8: invalid sequences become U+FFFD.
std::string percent_decode(std::string_view text);

// Replaces each maximal invalid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The type for the bytes answering `requested_path` (the decoded path that was asked for):
// ".svg" by name; otherwise what the bytes show (PNG, JPEG, GIF, WebP, ICO, WOFF, PDF, WASM,
// an HTML document); otherwise the requested path's extension; otherwise text/plain for UTF-8
// text and application/octet-stream for anything else.
std::string content_type_for(std::string_view requested_path, std::span<const std::uint8_t> bytes);

}  // namespace vorn::shell
