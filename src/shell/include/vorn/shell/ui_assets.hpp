#pragma once
// The front end that the console embeds (generated at build time).
#include "vorn/shell/asset_table.hpp"

namespace vorn::shell {

const AssetTable& embedded_assets();

}  // namespace vorn::shell
