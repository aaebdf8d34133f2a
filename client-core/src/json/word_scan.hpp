#pragma once
// Eight bytes at a time: which bytes of a word loaded from memory are below a limit or equal to
// a given byte, flagged by their high bits.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorn::client::word_scan {

inline constexpr std::size_t kWord = sizeof(std::uint64_t);
inline constexpr std::uint64_t kOnes = 0x0101010101010101;
inline constexpr std::uint64_t kHighs = 0x8080808080808080;

inline std::uint64_t load(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, kWord);
    return word;
}

// The bytes of `w` below `limit` (at most 0x7F), as their high bits. Every such byte is
// flagged; a borrow out of one can flag its neighbour on the more significant side too. A byte
// from 0x80 up is never flagged and borrows nothing. So on a little-endian machine the first
// flagged byte in memory is always a true one.
constexpr std::uint64_t bytes_below(std::uint64_t w, unsigned char limit) {
    return (w - kOnes * limit) & ~w & kHighs;
}

// The bytes of `w` equal to `byte`, with the same borrow caveat.
constexpr std::uint64_t bytes_equal(std::uint64_t w, unsigned char byte) {
    return bytes_below(w ^ (kOnes * byte), 1);
}

// The place in memory of the first flagged byte of a word loaded from there (one is flagged).
constexpr int first_flagged(std::uint64_t flags) {
    if constexpr (std::endian::native == std::endian::little) {
        return std::countr_zero(flags) / 8;
    } else {
        return std::countl_zero(flags) / 8;
    }
}

}  // namespace vorn::client::word_scan
