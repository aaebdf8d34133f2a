#pragma once
// The argument payload of one command call: the JSON value the page sent (normally an object
// keyed by argument name), or raw bytes.
#include <cstdint>
#include <variant>
#include <vector>

#include "vorn/client/json.hpp"

namespace vorn::commands {

using Bytes = std::vector<std::uint8_t>;
using Payload = std::variant<client::Json, Bytes>;

}  // namespace vorn::commands
