#pragma once
// Reading records, lists and enumerations from a parsed JSON value tree.
//
// Every record is read in its object form (members by key, visited in ascending key order,
// the first bad member wins, then missing required fields in declaration order) or its array
// form (fields by position). Errors are single message texts without position:
// "invalid type: {}, expected {}", "invalid value: {}, expected {}",
// "invalid length {}, expected {}", "missing field `{}`", "unknown variant `{}`, expected {}",
// "UUID parsing failed: {}".
#include <cstdint>
#include <string>
#include <vector>

#include "vorn/base/result.hpp"
#include "vorn/client/json.hpp"
#include "vorn/client/records.hpp"

namespace vorn::client {

// Defined for every record type of records.hpp.
template <class R>
base::Result<R> json_read_record(const Json& node);

// Defined for the nine listed record types and for std::string (list of texts). A node that
// is not an array fails with "invalid type: {}, expected a sequence".
template <class R>
base::Result<std::vector<R>> json_read_list(const Json& node);

// Defined for UserStatus, DepotType and SyncScope.
template <class E>
base::Result<E> json_read_enum(const Json& node);

// Single values, with the texts that record fields use ("a string", "a boolean", "i64", "u64",
// "f64", "a formatted UUID string"). Command arguments of these kinds are read with them.
base::Result<std::string> json_read_string(const Json& node);
base::Result<bool> json_read_bool(const Json& node);
base::Result<std::int64_t> json_read_i64(const Json& node);   // 5.0 refused; above 2^63 - 1 refused
base::Result<std::uint64_t> json_read_u64(const Json& node);  // 5.0 refused; negative refused
base::Result<double> json_read_f64(const Json& node);         // any number; integers converted
base::Result<Uuid> json_read_uuid(const Json& node);

}  // namespace vorn::client
