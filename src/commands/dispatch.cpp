/*
 * Maps a command name to its index in the command table and starts that command's handler.
 * Compile-time checks require every table name to be lower snake case, 5 to 24 bytes long and
 * unique. A constexpr index then groups the table's indices by name length, so a lookup compares
 * only the names that have the input's length. Unknown names return false, and the caller keeps
 * the answer.
 */
#include "vorn/commands/dispatch.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "command_table.hpp"
#include "vorn/commands/handlers.hpp"

namespace vorn::commands {

namespace {

inline constexpr std::size_t kShortest = 5;
// The longest allowed name also sets the size of the start array in LengthIndex.
inline constexpr std::size_t kLongest = 24;

constexpr bool is_command_name(std::string_view name) {
    if (name.size() < kShortest || name.size() > kLongest) return false;
    for (char c : name) {
        // Only the bytes a–z and '_' are allowed; digits and capital letters fail the
        // static_assert.
        if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    }
    return true;
}

constexpr bool names_are_sound() {
    for (std::size_t i = 0; i < table::kSize; ++i) {
        if (!is_command_name(table::kNames[i])) return false;
        // Each pair is compared once, at compile time only.
        for (std::size_t j = i + 1; j < table::kSize; ++j) {
            if (table::kNames[i] == table::kNames[j]) return false;
        }
    }
    return true;
}
static_assert(names_are_sound(), "command names: lower snake case, 5 to 24 bytes, unique");

// The table's indices grouped by name length: the names of length n are
// kByLength[kStart[n]] .. kByLength[kStart[n + 1] - 1].
struct LengthIndex {
    // Holds kLongest + 2 entries, so start[n + 1] exists even for n == kLongest.
    std::array<std::size_t, kLongest + 2> start{};
    std::array<std::size_t, table::kSize> by_length{};
};

constexpr LengthIndex make_length_index() {
    LengthIndex index;
    std::size_t next = 0;
    // A counting pass: lengths rise and table order is kept within each length. For example, with
    // "alpha", "list_users", "gamma" the result is by_length = {0, 2, 1}, start[5] = 0,
    // start[6..10] = 2, start[11..] = 3.
    for (std::size_t n = 0; n <= kLongest; ++n) {
        index.start[n] = next;
        for (std::size_t i = 0; i < table::kSize; ++i) {
            if (table::kNames[i].size() == n) index.by_length[next++] = i;
        }
    }
    // The end sentinel for the last length.
    index.start[kLongest + 1] = next;
    return index;
}

constexpr LengthIndex kIndex = make_length_index();
// Every name passed the length check, so every index was placed once and by_length is fully
// written.
static_assert(kIndex.start[kLongest + 1] == table::kSize);

// The largest size_t value, which is never a table index.
constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);

// Exact, case-sensitive, whole-name match; allocates nothing.
std::size_t find_command(std::string_view name) {
    const std::size_t n = name.size();
    // This check must come before start[n + 1] is read, which would be out of range past kLongest.
    if (n < kShortest || n > kLongest) return kNoMatch;
    for (std::size_t k = kIndex.start[n]; k < kIndex.start[n + 1]; ++k) {
        const std::size_t i = kIndex.by_length[k];
        // The lengths are already equal, so a memcmp of n bytes is a whole-name match. The
        // static_assert makes names unique, so the first hit is the only one.
        if (std::memcmp(table::kNames[i].data(), name.data(), n) == 0) return i;
    }
    return kNoMatch;
}

}  // namespace

bool dispatch_command(Invocation invocation) {
    const std::size_t index = find_command(invocation.name);
    if (index == kNoMatch) return false;  // the invocation is released here, unanswered
    // The index is always in range here; start_handler wraps the call in a HandlerTask and spawns
    // it on the workers.
    start_handler(index, std::move(invocation));
    return true;
}

}  // namespace vorn::commands
