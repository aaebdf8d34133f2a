#pragma once
// Minisign public keys and signatures, checked with libsodium's Ed25519.
//
// A public-key file is two lines: "untrusted comment: …", then the Base64 of "Ed", the 8-byte
// key id and the 32-byte public key. A signature file is four lines: "untrusted comment: …";
// the Base64 of the algorithm ("ED": the signature is over the file's BLAKE2b-512 hash; "Ed",
// the legacy form: over the file itself), the key id and the 64-byte signature; "trusted
// comment: …"; and the Base64 of the 64-byte global signature over the signature and the
// trusted comment's text. Lines end with a line feed (a carriage return before it is allowed).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vorn/base/result.hpp"

namespace vorn::shell::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class Algorithm {
    Prehashed,  // "ED"
    Legacy,     // "Ed"
};

struct Signature {
    Algorithm algorithm = Algorithm::Prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The longest public-key or signature file read (each comment is at most 1,024 bytes).
inline constexpr std::size_t kMaxFileBytes = 4096;

// Reads a public-key file. Error texts name what is wrong, never the input.
base::Result<PublicKey> parse_public_key(std::string_view file_text);
// The same from the Base64 text of such a file (the form the configuration holds).
base::Result<PublicKey> parse_public_key_base64(std::string_view base64);
// Reads a signature file.
base::Result<Signature> parse_signature(std::string_view file_text);

// A key id as minisign shows it: 16 upper-case hexadecimal digits, last byte first.
std::string key_id_text(const KeyId& id);

// Checks `signature` over `data` with `key`: the key id, the signature over the data (in the
// signature's own algorithm) and the global signature over the trusted comment.
base::Result<base::Unit> verify(const PublicKey& key, const Signature& signature,
                                std::span<const std::uint8_t> data);

// Checks only what needs no data: the key id and the global signature over the trusted
// comment, so that the comment's text can be relied on before the file is fetched.
base::Result<base::Unit> verify_trusted_comment(const PublicKey& key, const Signature& signature);

// The same as `verify` over the whole contents of the open file `fd`, read from offset 0 with pread
// (the file position is left alone). A legacy signature needs the file in memory: one larger than
// `max_legacy_bytes` is refused.
base::Result<base::Unit> verify_file(const PublicKey& key, const Signature& signature, int fd,
                                     std::uint64_t max_legacy_bytes);

}  // namespace vorn::shell::minisign
