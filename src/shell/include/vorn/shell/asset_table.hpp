#pragma once
// An embedded front end: a table of brotli-compressed files generated at build time.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vorn::shell {

struct AssetEntry {
    std::string_view path;       // "/" followed by the file's place under the front-end root
    const std::uint8_t* stored;  // one complete brotli stream
    std::size_t stored_size;
    std::size_t decoded_size;  // what the stream decodes to; checked on every decode
};

// "'sha256-" + Base64 of the SHA-256 digest of the decoded file + "'".
struct ScriptHash {
    std::string_view path;
    std::string_view hash;
};

// Read-only data in the program image; nothing is copied or decoded at start-up.
struct AssetTable {
    std::span<const AssetEntry> entries;        // ascending byte order of path, no duplicates
    std::span<const ScriptHash> script_hashes;  // one per ".js" file, paths compared without case

    const AssetEntry* find(std::string_view path) const;  // exact, case included
};

}  // namespace vorn::shell
