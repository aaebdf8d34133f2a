#pragma once
// What reading one reply may hold in memory, and how its pieces are counted.
//
// A body within the size limit can still make a value tree many times its size: "[]," is three
// bytes of text and some fifty bytes of tree. So every reading counts what it builds against one
// limit and stops with a decode error past it: the tree path counts its tree's containers,
// members and texts, and, for a list, the records read so far; the fast path counts the same
// records and what the tree path would hold beside them, so that it never takes a body on which
// the tree path would stop.
//
// The counts are a model of the C library's allocator (each block rounded up to 16 bytes with
// a header of 8), computed from the text alone where they can be, so that the two paths count
// exactly alike.
#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/record_fields.hpp"
#include "vorn/client/json.hpp"

namespace vorn::client::json_memory {

// The most that reading one reply holds at once (beside the body itself).
inline constexpr std::size_t kLimit = std::size_t{512} << 20;
inline constexpr std::string_view kLimitText =
    "the response's values take more than 512 MiB of memory";
// The text for an allocation that failed while a reply was read.
inline constexpr std::string_view kOutOfMemoryText = "out of memory while reading the response";

// A list reserves room for at most this many bytes of elements before it has read them; a long
// array claims no more memory than its elements really take.
inline constexpr std::size_t kListReserveBytes = std::size_t{1} << 20;

template <class T>
constexpr std::size_t list_reserve(std::size_t count) {
    return std::min(count, std::max<std::size_t>(1, kListReserveBytes / sizeof(T)));
}

// The heap block that an allocation of `bytes` takes.
constexpr std::size_t block(std::size_t bytes) {
    return std::max<std::size_t>(32, (bytes + 8 + 15) / 16 * 16);
}

// A text of `length` bytes (at most; a string's length in the body bounds its decoded one):
// nothing beyond its own object while it fits the object's inline room, else its block.
inline constexpr std::size_t kInlineText = 15;
constexpr std::size_t text_bytes(std::size_t length) {
    return length > kInlineText ? block(std::max<std::size_t>(length, 2 * kInlineText) + 1) : 0;
}

// The tree's pieces. A scalar lives in its parent's slot and costs nothing of its own.
inline constexpr std::size_t kArrayBytes = block(sizeof(Json::array_t));
inline constexpr std::size_t kObjectBytes = block(sizeof(Json::object_t));
inline constexpr std::size_t kStringBytes = block(sizeof(Json::string_t));
// A member's node in the object's tree: the links, the key and the value.
inline constexpr std::size_t kMemberBytes =
    block(4 * sizeof(void*) + sizeof(std::pair<const std::string, Json>));

constexpr std::size_t member_bytes(std::size_t key_length) {
    return kMemberBytes + text_bytes(key_length);
}
constexpr std::size_t string_bytes(std::size_t length) {
    return kStringBytes + text_bytes(length);
}

// Arrays, the tree's and the lists of records alike, grow by doubling from four.
constexpr std::size_t next_capacity(std::size_t capacity) {
    return capacity == 0 ? 4 : 2 * capacity;
}
template <class T>
constexpr std::size_t storage_bytes(std::size_t capacity) {
    return capacity == 0 ? 0 : block(capacity * sizeof(T));
}

// What one reading holds so far, against the limit.
class Budget {
  public:
    explicit Budget(std::size_t limit = kLimit) : limit_(limit) {}
    // False once the total is past the limit.
    bool charge(std::size_t bytes) {
        used_ += bytes;
        return used_ <= limit_;
    }
    void credit(std::size_t bytes) { used_ -= std::min(bytes, used_); }
    std::size_t used() const { return used_; }
    std::size_t limit() const { return limit_; }

  private:
    std::size_t limit_;
    std::size_t used_ = 0;
};

// The heap blocks of a record's own members (texts, lists, maps, nested records); its inline
// size is its list's.
template <class T>
std::size_t heap_bytes(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return value.capacity() > kInlineText ? block(value.capacity() + 1) : 0;
    } else if constexpr (detail::IsOptional<T>::value) {
        return value ? heap_bytes(*value) : 0;
    } else if constexpr (detail::IsVector<T>::value) {
        std::size_t total = storage_bytes<typename T::value_type>(value.capacity());
        for (const auto& element : value) total += heap_bytes(element);
        return total;
    } else if constexpr (detail::IsTextMap<T>::value) {
        std::size_t total = 0;
        for (const auto& [key, element] : value) {
            total += block(4 * sizeof(void*) + sizeof(typename T::value_type)) + heap_bytes(key) +
                     heap_bytes(element);
        }
        return total;
    } else if constexpr (detail::is_record_v<T>) {
        std::size_t total = 0;
        detail::for_each_field<T>([&](const auto& f) { total += heap_bytes(value.*(f.member)); });
        return total;
    } else {
        return 0;
    }
}

// A list of records as it is read: room reserved for its count (never more than 1 MiB's
// worth); once that is full, room for the whole count where that takes no more than twice the
// text, else doubling as records arrive (never past the count). Each record is counted with its
// heap blocks. A list of real records takes more text than room, so it gets its exact room in
// one step after the first, and a count that no records stand behind costs little.
// `beside` is what else is held when a record has been read (the fast path's stand-in for the
// tree the tree path holds at that moment; nothing on the tree path, which counts its own).
template <class R>
class ListHolding {
  public:
    ListHolding(std::vector<R>& out, Budget& budget, std::size_t beside = 0)
        : out_(out), budget_(budget), beside_(beside) {}

    // `text_size`: the text the list is read from.
    bool start(std::size_t count, std::size_t text_size) {
        out_.clear();
        count_ = count;
        whole_at_once_ = count <= 2 * text_size / sizeof(R);
        const std::size_t room = list_reserve<R>(count);
        if (!charge(storage_bytes<R>(room))) return false;
        out_.reserve(room);
        return true;
    }

    // Counts the record (its blocks, then its room in the list) and moves it in.
    bool add(R&& record) {
        if (!charge(heap_bytes(record))) return false;
        if (out_.size() == out_.capacity()) {
            const std::size_t old_capacity = out_.capacity();
            const std::size_t new_capacity =
                std::max(old_capacity + 1,
                         whole_at_once_ ? count_ : std::min(next_capacity(old_capacity), count_));
            if (!charge(storage_bytes<R>(new_capacity))) return false;
            out_.reserve(new_capacity);
            budget_.credit(storage_bytes<R>(old_capacity));
        }
        out_.push_back(std::move(record));
        return true;
    }

  private:
    std::vector<R>& out_;
    Budget& budget_;
    std::size_t beside_;
    std::size_t count_ = 0;
    bool whole_at_once_ = false;

    bool charge(std::size_t bytes) {
        return budget_.charge(bytes) && budget_.used() + beside_ <= budget_.limit();
    }
};

}  // namespace vorn::client::json_memory
