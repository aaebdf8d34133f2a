#pragma once
// Writing replies to the page as compact JSON: each record's members in declaration order.
#include <string>
#include <string_view>
#include <vector>

#include "vorn/client/records.hpp"

namespace vorn::client {

// `text` quoted and escaped, after what `out` holds.
void json_append_string(std::string& out, std::string_view text);

// The bytes json_append_string writes for `text`, quotes included.
std::size_t json_string_length(std::string_view text);

// Hands a written reply's buffer back once its text has been used (copied or sent), so that
// the next reply written on this thread fills it instead of a new one. Large buffers are freed.
void json_reuse_buffer(std::string&& text);

// Defined for User, Depot, Trigger, ServiceToken, ServerInfo, SharedStores and
// VornServerStatus.
template <class R>
std::string json_write_reply(const R& record);

// Defined for the nine listed record types.
template <class R>
std::string json_write_list(const std::vector<R>& list);

// The reply writers of the commands, by name: a JSON array of one record type, or one record.
inline constexpr auto json_write_user_list = &json_write_list<User>;
inline constexpr auto json_write_group_list = &json_write_list<Group>;
inline constexpr auto json_write_depot_list = &json_write_list<Depot>;
inline constexpr auto json_write_permission_list = &json_write_list<PermissionInfo>;
inline constexpr auto json_write_trigger_list = &json_write_list<Trigger>;
inline constexpr auto json_write_registration_list = &json_write_list<Registration>;
inline constexpr auto json_write_denied_ip_list = &json_write_list<DeniedIp>;
inline constexpr auto json_write_audit_list = &json_write_list<AuditRow>;
inline constexpr auto json_write_service_token_list = &json_write_list<ServiceTokenRow>;

inline constexpr auto json_write_user_reply = &json_write_reply<User>;
inline constexpr auto json_write_depot_reply = &json_write_reply<Depot>;
inline constexpr auto json_write_trigger_reply = &json_write_reply<Trigger>;
// The only reply that carries a token's secret text: `issue_service_token`'s.
inline constexpr auto json_write_service_token = &json_write_reply<ServiceToken>;
inline constexpr auto json_write_server_info = &json_write_reply<ServerInfo>;
inline constexpr auto json_write_vorn_server_status = &json_write_reply<VornServerStatus>;
inline constexpr auto json_write_shared_stores = &json_write_reply<SharedStores>;

}  // namespace vorn::client
