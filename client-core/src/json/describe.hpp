#pragma once
// How reading errors name the node they refuse.
#include <string>

#include "vorn/client/json.hpp"

namespace vorn::client {

// "null", "boolean `true`", "integer `5`", "floating point `5.0`", "string \"...\"",
// "sequence", "map".
std::string describe_node(const Json& node);

}  // namespace vorn::client
