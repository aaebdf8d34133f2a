#pragma once
// The fast reader of reply bodies: the whole text straight into a record or a list, with no
// value tree in between.
//
// It declines (nothing) whenever the text is anything but a clean read: a syntax fault, a value
// of the wrong kind, a missing field, a form it leaves to the tree path (a record as an array,
// an enumeration as an object). Then the caller reads the same text with parse_json and the
// json_read functions, which give every error text; what the fast reader does return is what
// the tree path would have returned.
//
// `body` may gain spare capacity (the reader needs some room after the text); its content and
// size stay as they are.
#include <optional>
#include <string>
#include <vector>

#include "json/memory.hpp"
#include "vorn/client/records.hpp"

namespace vorn::client {

// Defined for User, Depot, Trigger, ServiceToken, ServerInfo, SharedStores and
// VornServerStatus.
// `limit`: the memory limit of the tree path that the reader stands in for.
template <class R>
std::optional<R> json_fast_read_record(std::string& body, std::size_t limit = json_memory::kLimit);

// Defined for the nine listed record types.
template <class R>
std::optional<std::vector<R>> json_fast_read_list(std::string& body,
                                                  std::size_t limit = json_memory::kLimit);

}  // namespace vorn::client
