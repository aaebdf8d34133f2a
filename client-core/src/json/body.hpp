#pragma once
// Request bodies: objects whose members come out in ascending byte order of their keys at every
// level, whatever order they were added in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn/client/records.hpp"

namespace vorn::client {

// Quoted and escaped.
std::string json_string(std::string_view text);

// The lower-case word of an enumeration value ("active", "stream", "binaries", ...); empty for
// a number that is not one of the enumeration's values. Defined for UserStatus, DepotType and
// SyncScope.
template <class E>
std::string_view json_enum_word(E value);

// Values are given as ready JSON text (raw) or through the typed helpers.
class JsonBody {
  public:
    JsonBody& string(std::string key, std::string_view value);
    JsonBody& optional_string(std::string key, const std::optional<std::string>& value);
    JsonBody& boolean(std::string key, bool value);
    JsonBody& optional_i64(std::string key, std::optional<std::int64_t> value);
    JsonBody& raw(std::string key, std::string json_text);
    std::string finish() const;  // "{}" when empty

  private:
    std::vector<std::pair<std::string, std::string>> members_;
};

// A settings record as a request-body object, members sorted at every level. Defined for
// VornAuthConfig and VornTuningConfig.
template <class R>
std::string json_write_body_object(const R& record);

}  // namespace vorn::client
