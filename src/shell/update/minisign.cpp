/*
 * Turns minisign public-key and signature files into fixed-size byte fields, and checks a
 * signature against bytes in memory or against an open file. Each public entry first makes sure
 * libsodium initialised, which happens once per process. Parsing splits the text into lines,
 * checks the comment prefixes, decodes each Base64 line to an exact length and cuts the decoded
 * blob into algorithm tag, key id and key or signature. Verification always runs in the same
 * order: key id, then the signature over the data (or over its BLAKE2b-512 hash for "ED"), then
 * the global signature over the signature and trusted comment. The first failing stage's error is
 * the one returned.
 */
#include "update/minisign.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "vorn/base/text.hpp"

using vorn::base::err;
using vorn::base::Result;
using vorn::base::trim_trailing_blanks;
using vorn::base::Unit;

namespace vorn::shell::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Two-byte tags at the start of a decoded blob. Keys must carry the lower-case form; signatures
// may carry either.
constexpr std::uint8_t kLegacyAlg[2] = {'E', 'd'};
constexpr std::uint8_t kPrehashedAlg[2] = {'E', 'D'};
// 2 tag bytes + 8 key-id bytes + 32 key bytes = 42; the key line must decode to exactly this.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
// 2 + 8 + 64 = 74 bytes for the signature line.
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

bool sodium_ready() {
    // The function-local static is initialised once even with concurrent callers. sodium_init
    // returns 0 on first success and 1 when already initialised, so only a negative result means
    // failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The lines of a small text file: split at line feeds, a carriage return before a line feed
// dropped; a final line feed ends the last line rather than starting an empty one.
Result<std::vector<std::string_view>> split_lines(std::string_view text, std::string_view what) {
    // The size and NUL checks run on the whole text before any splitting.
    if (text.empty()) return err("the " + std::string(what) + " is empty");
    if (text.size() > kMaxFileBytes) return err("the " + std::string(what) + " is too large");
    if (text.find('\0') != std::string_view::npos) {
        return err("the " + std::string(what) + " contains a NUL byte");
    }
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // Example: "a\r\nb\n" gives "a" and "b", and "a\n\nb" gives "a", "" and "b". A final line feed
    // moves start past the end, so no empty last line is added.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Exactly `size` bytes from padded standard Base64, or false.
bool decode_exact(std::string_view base64, std::uint8_t* out, std::size_t size) {
    if (base64.empty()) return false;
    std::size_t len = 0;
    const char* end = nullptr;
    // A null ignore set means no character is skipped, so embedded spaces fail. Output longer than
    // `size` fails inside the call, because `out` holds only `size` bytes.
    if (sodium_base642bin(out, size, base64.data(), base64.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return false;
    }
    // Short output fails the length test. Unconsumed trailing characters fail the end test.
    return len == size && end == base64.data() + base64.size();
}

Result<Unit> check_ready() {
    if (!sodium_ready()) return err(std::string("the signature library could not be initialised"));
    return Unit{};
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view file_text) {
    if (auto r = check_ready(); !r) return err(std::move(r).error());
    auto lines = split_lines(file_text, "public key");
    if (!lines) return err(std::move(lines).error());
    // Indexing `l[0]` needs no size check, because split_lines rejected empty text and a non-empty
    // text yields at least one line.
    const auto& l = *lines;
    // The first line is checked before the count, so a one-line file without the prefix reports
    // the comment rather than the missing key line.
    if (!l[0].starts_with(kUntrustedPrefix)) {
        return err(std::string("the public key's first line is not an untrusted comment"));
    }
    if (l.size() < 2) return err(std::string("the public key has no key line"));
    if (l.size() > 2) return err(std::string("the public key has more than two lines"));
    std::uint8_t raw[kPublicKeyBytes];
    if (!decode_exact(trim_trailing_blanks(l[1]), raw, sizeof raw)) {
        return err(std::string("the public key's key line is not the Base64 of a minisign key"));
    }
    // Public keys accept only the "Ed" tag, even though signatures may be "ED".
    if (std::memcmp(raw, kLegacyAlg, 2) != 0) {
        return err(std::string("the public key is not an Ed25519 minisign key"));
    }
    PublicKey key;
    // Bytes 2–9 hold the key id and bytes 10–41 the key.
    std::memcpy(key.key_id.data(), raw + 2, key.key_id.size());
    std::memcpy(key.key.data(), raw + 2 + key.key_id.size(), key.key.size());
    return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view base64) {
    if (auto r = check_ready(); !r) return err(std::move(r).error());
    if (base64.empty()) return err(std::string("the public key is empty"));
    // Base64 grows by a third: anything longer cannot decode to a file we would read.
    if (base64.size() > (kMaxFileBytes / 3 + 1) * 4) {
        return err(std::string("the public key is too large"));
    }
    // Decoded output is always shorter than its Base64, so a buffer the input's length is large
    // enough; it is cut to `len` afterwards.
    std::string text(base64.size(), '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), base64.data(),
                          base64.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != base64.data() + base64.size()) {
        return err(std::string("the public key is not Base64 text"));
    }
    text.resize(len);
    // The decoded text still passes every file check, including the 4096-byte limit.
    return parse_public_key(text);
}

Result<Signature> parse_signature(std::string_view file_text) {
    if (auto r = check_ready(); !r) return err(std::move(r).error());
    auto lines = split_lines(file_text, "signature");
    if (!lines) return err(std::move(lines).error());
    const auto& l = *lines;
    if (!l[0].starts_with(kUntrustedPrefix)) {
        return err(std::string("the signature's first line is not an untrusted comment"));
    }
    // A file ending in a single line feed still counts four lines. An extra blank line makes five
    // and is refused.
    if (l.size() != 4) {
        return err("the signature has " + std::to_string(l.size()) + " lines instead of 4");
    }
    std::uint8_t raw[kSignatureBytes];
    if (!decode_exact(trim_trailing_blanks(l[1]), raw, sizeof raw)) {
        return err(std::string("the signature's second line is not the Base64 of a signature"));
    }
    Signature sig;
    // The two algorithms differ only in the case of the second tag byte.
    if (std::memcmp(raw, kPrehashedAlg, 2) == 0) {
        sig.algorithm = Algorithm::Prehashed;
    } else if (std::memcmp(raw, kLegacyAlg, 2) == 0) {
        sig.algorithm = Algorithm::Legacy;
    } else {
        return err(std::string("the signature's algorithm is neither \"ED\" nor \"Ed\""));
    }
    // Bytes 2–9 hold the key id and bytes 10–73 the 64-byte signature.
    std::memcpy(sig.key_id.data(), raw + 2, sig.key_id.size());
    std::memcpy(sig.signature.data(), raw + 2 + sig.key_id.size(), sig.signature.size());
    if (!l[2].starts_with(kTrustedPrefix)) {
        return err(std::string("the signature's third line is not a trusted comment"));
    }
    // The comment is kept untrimmed, because check_global verifies these exact bytes.
    sig.trusted_comment = std::string(l[2].substr(kTrustedPrefix.size()));
    if (!decode_exact(trim_trailing_blanks(l[3]), sig.global_signature.data(),
                      sig.global_signature.size())) {
        return err(
            std::string("the signature's fourth line is not the Base64 of a global signature"));
    }
    return sig;
}

std::string key_id_text(const KeyId& id) {
    std::string out;
    // The loop runs i from 7 down to 0, so the last byte prints first. Example: id[7] = 0x3C makes
    // the text start with "3C".
    for (std::size_t i = id.size(); i-- > 0;) {
        out += base::kHexDigitsUpper[id[i] >> 4];
        out += base::kHexDigitsUpper[id[i] & 0x0F];
    }
    return out;
}

namespace {

Result<Unit> check_key_id(const PublicKey& key, const Signature& sig) {
    // Comparing ids first gives a wrong-key signature an error naming both ids instead of a plain
    // mismatch.
    if (sig.key_id != key.key_id) {
        return err("the signature was made with key " + key_id_text(sig.key_id) +
                   ", not with key " + key_id_text(key.key_id));
    }
    return Unit{};
}

Result<Unit> check_signed(const PublicKey& key, const Signature& sig, const std::uint8_t* message,
                          std::size_t size) {
    if (crypto_sign_verify_detached(sig.signature.data(), message, size, key.key.data()) != 0) {
        return err(std::string("the signature does not match the file"));
    }
    return Unit{};
}

Result<Unit> check_global(const PublicKey& key, const Signature& sig) {
    // The message is the 64 signature bytes followed by the comment's bytes. A 40-byte comment
    // gives a 104-byte message.
    std::vector<std::uint8_t> message(sig.signature.begin(), sig.signature.end());
    message.insert(message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), message.data(), message.size(),
                                    key.key.data()) != 0) {
        return err(std::string("the trusted comment does not match its signature"));
    }
    return Unit{};
}

}  // namespace

Result<Unit> verify(const PublicKey& key, const Signature& sig,
                    std::span<const std::uint8_t> data) {
    if (auto r = check_ready(); !r) return r;
    if (auto r = check_key_id(key, sig); !r) return r;
    Result<Unit> signed_ok = Unit{};
    if (sig.algorithm == Algorithm::Prehashed) {
        // crypto_generichash is unkeyed BLAKE2b here, and BYTES_MAX makes it 64 bytes; the Ed25519
        // signature covers this digest.
        std::uint8_t hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
        signed_ok = check_signed(key, sig, hash, sizeof hash);
    } else {
        signed_ok = check_signed(key, sig, data.data(), data.size());
    }
    // The global signature is checked only once the data signature holds.
    if (!signed_ok) return signed_ok;
    return check_global(key, sig);
}

// No data is involved, so only the id and the global signature can be checked.
Result<Unit> verify_trusted_comment(const PublicKey& key, const Signature& sig) {
    if (auto r = check_ready(); !r) return r;
    if (auto r = check_key_id(key, sig); !r) return r;
    return check_global(key, sig);
}

Result<Unit> verify_file(const PublicKey& key, const Signature& sig, int fd,
                         std::uint64_t max_legacy_bytes) {
    if (auto r = check_ready(); !r) return r;
    if (auto r = check_key_id(key, sig); !r) return r;
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return err("the file cannot be read: " + std::string(std::strerror(errno)));
    // fstat's size decides how many bytes are read, so pipes, directories and devices are refused.
    if (!S_ISREG(st.st_mode)) return err(std::string("the file is not a regular file"));
    // The size is fixed here. Bytes appended later are not read, and a file that shrinks ends the
    // read with the n == 0 error.
    const auto size = static_cast<std::uint64_t>(st.st_size);

    // Reads the file from the start, a block at a time, into `take`.
    const auto read_all = [fd, size](auto&& take) -> Result<Unit> {
        // 65,536-byte block. Example: a 150,000-byte file is read as 65,536 + 65,536 + 18,928
        // bytes.
        std::vector<std::uint8_t> block(1 << 16);
        std::uint64_t offset = 0;
        while (offset < size) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - offset));
            // pread takes an explicit offset, so the descriptor's file position is never moved.
            const ssize_t n = pread(fd, block.data(), want, static_cast<off_t>(offset));
            if (n < 0) {
                // A read interrupted by a signal is retried at the same offset.
                if (errno == EINTR) continue;
                return err("the file cannot be read: " + std::string(std::strerror(errno)));
            }
            if (n == 0) return err(std::string("the file changed while it was read"));
            // A short read only advances the offset by `n`; the loop asks for the rest.
            take(block.data(), static_cast<std::size_t>(n));
            offset += static_cast<std::uint64_t>(n);
        }
        return Unit{};
    };

    Result<Unit> signed_ok = Unit{};
    if (sig.algorithm == Algorithm::Prehashed) {
        crypto_generichash_state state;
        // The unkeyed, 64-byte state gives the same digest as verify's one-shot hash, so both
        // paths check the same message.
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        if (auto r = read_all([&](const std::uint8_t* p, std::size_t n) {
                crypto_generichash_update(&state, p, n);
            });
            !r) {
            return r;
        }
        std::uint8_t hash[crypto_generichash_BYTES_MAX];
        crypto_generichash_final(&state, hash, sizeof hash);
        signed_ok = check_signed(key, sig, hash, sizeof hash);
    } else {
        // The limit is checked before any read or allocation. The reserve then sizes the buffer
        // once.
        if (size > max_legacy_bytes) {
            return err("the file is too large for a legacy signature (more than " +
                       std::to_string(max_legacy_bytes) + " bytes)");
        }
        std::vector<std::uint8_t> data;
        data.reserve(static_cast<std::size_t>(size));
        if (auto r = read_all(
                [&](const std::uint8_t* p, std::size_t n) { data.insert(data.end(), p, p + n); });
            !r) {
            return r;
        }
        signed_ok = check_signed(key, sig, data.data(), data.size());
    }
    if (!signed_ok) return signed_ok;
    return check_global(key, sig);
}

}  // namespace vorn::shell::minisign
