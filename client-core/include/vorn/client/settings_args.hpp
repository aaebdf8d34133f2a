#pragma once
// The command arguments that carry whole settings records (`auth`, `tuning`), and the key
// lookup that every command argument shares.
#include <string>
#include <string_view>

#include "vorn/client/payload.hpp"
#include "vorn/client/records.hpp"
#include "vorn/client/result.hpp"

namespace vorn {

// Finds the member `key` of the payload. Fails with the reason (not yet wrapped):
// "command {} expected a value for key {} but the IPC call used a bytes payload" or
// "command {} missing required key {}". A payload that is not an object has no members.
// With `required` false, an absent key gives nullptr instead of the missing-key reason.
Result<const Json*> find_argument(std::string_view command, std::string_view key,
                                  const Payload& payload, bool required = true);

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// Errors are the whole wrapped message.
Result<VornAuthConfig> read_auth_argument(std::string_view command, std::string_view key,
                                          const Payload& payload);
Result<VornTuningConfig> read_tuning_argument(std::string_view command, std::string_view key,
                                              const Payload& payload);

}  // namespace vorn
