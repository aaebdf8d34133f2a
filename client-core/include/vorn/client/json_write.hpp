#pragma once
// Writing records as compact JSON.
//
// Replies to the page keep each record's declaration order. Request bodies are objects with
// their members in ascending key order at every level (JsonBody, and the settings bodies).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/client/records.hpp"

namespace vorn {

// Low-level pieces shared by every writer.
void json_append_string(std::string& out, std::string_view text);  // quoted and escaped
void json_append_f64(std::string& out, double value);               // shortest form; null if not finite
std::string json_string(std::string_view text);                     // quoted and escaped
std::size_t json_string_length(std::string_view text);              // bytes json_string writes
void json_append_i64(std::string& out, std::int64_t value);         // decimal digits, "-" if negative
void json_append_u64(std::string& out, std::uint64_t value);        // decimal digits

// The lower-case word of an enumeration value ("active", "stream", "binaries", ...); empty for
// a number that is not one of the enumeration's values.
std::string_view json_enum_word(UserStatus value);
std::string_view json_enum_word(DepotType value);
std::string_view json_enum_word(SyncScope value);

// Reply writers (declaration order).
std::string json_write_user_list(const std::vector<User>& list);
std::string json_write_group_list(const std::vector<Group>& list);
std::string json_write_depot_list(const std::vector<Depot>& list);
std::string json_write_permission_list(const std::vector<PermissionInfo>& list);
std::string json_write_trigger_list(const std::vector<Trigger>& list);
std::string json_write_registration_list(const std::vector<Registration>& list);
std::string json_write_denied_ip_list(const std::vector<DeniedIp>& list);
std::string json_write_audit_list(const std::vector<AuditRow>& list);
std::string json_write_service_token_list(const std::vector<ServiceTokenRow>& list);
std::string json_write_user_reply(const User& record);
std::string json_write_depot_reply(const Depot& record);
std::string json_write_trigger_reply(const Trigger& record);
std::string json_write_service_token(const ServiceToken& record);
std::string json_write_server_info(const ServerInfo& record);
std::string json_write_vorn_server_status(const VornServerStatus& record);
std::string json_write_shared_stores(const SharedStores& record);

// Request bodies: an object whose members come out in ascending byte order of their keys,
// whatever order they were added in. Values are given as ready JSON text (raw) or through the
// typed helpers.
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

// The settings records as request-body objects, members sorted at every level.
std::string json_write_auth_body_object(const VornAuthConfig& auth);
std::string json_write_tuning_body_object(const VornTuningConfig& tuning);

}  // namespace vorn
