#pragma once
// Reading records, lists and enumerations from a parsed JSON value tree.
//
// Every record is read in its object form (members by key, visited in ascending key order,
// the first bad member wins, then missing required fields in declaration order) or its array
// form (fields by position). Errors are single message texts without position:
// "invalid type: {}, expected {}", "invalid value: {}, expected {}",
// "invalid length {}, expected {}", "missing field `{}`", "unknown variant `{}`, expected {}",
// "UUID parsing failed: {}".
#include <string>
#include <vector>

#include "vorn/client/json.hpp"
#include "vorn/client/records.hpp"
#include "vorn/client/result.hpp"

namespace vorn {

// Defined for every record type of records.hpp.
template <class R>
Result<R> json_read_record(const Json& node);

// Defined for the nine listed record types and for std::string (list of texts). A node that
// is not an array fails with "invalid type: {}, expected a sequence".
template <class R>
Result<std::vector<R>> json_read_list(const Json& node);

// Defined for UserStatus, DepotType and SyncScope.
template <class E>
Result<E> json_read_enum(const Json& node);

}  // namespace vorn
