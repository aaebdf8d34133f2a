#pragma once
// Argument readers, one per kind. Each looks its key up in the call's payload and gives the
// value, or the whole rejection text "invalid args `{key}` for command `{command}`: {reason}".
// No reader trims, folds, defaults or validates beyond the JSON kind (and, for identifiers,
// the UUID text syntax).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vorn/client/payload.hpp"
#include "vorn/client/records.hpp"
#include "vorn/client/result.hpp"
#include "vorn/client/uuid.hpp"

namespace vorn::commands {

// A JSON string, unchanged (the empty string included).
Result<std::string> read_text(std::string_view command, std::string_view key,
                              const Payload& payload);
// Absent or null gives none; otherwise as read_text.
Result<std::optional<std::string>> read_optional_text(std::string_view command,
                                                      std::string_view key, const Payload& payload);
// A JSON string in one of the UUID text forms.
Result<Uuid> read_uuid(std::string_view command, std::string_view key, const Payload& payload);
// JSON true or false only.
Result<bool> read_boolean(std::string_view command, std::string_view key, const Payload& payload);
// Absent or null gives none; a JSON integer within the signed 64-bit range gives it. A number
// written with a fraction or an exponent is refused even when whole ("-0.0" included).
Result<std::optional<std::int64_t>> read_optional_i64(std::string_view command,
                                                      std::string_view key, const Payload& payload);

}  // namespace vorn::commands
