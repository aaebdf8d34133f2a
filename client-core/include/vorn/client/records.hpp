#pragma once
// The records of the administration API, as the client reads them from the server and the
// commands write them into their replies. Field order is declaration order: it is the order
// of the array form, of the keys in replies, and of "missing field" precedence. Which fields
// may be absent is said once, in the field table beside the readers (record_fields.hpp).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vorn/client/uuid.hpp"

namespace vorn::client {

enum class UserStatus { Active, Pending, Disabled, Denied };
enum class DepotType { Static, Stream };
enum class SyncScope { Full, Source, Binaries };

struct User {
    Uuid id;
    std::string email;
    std::string display_name;
    UserStatus status = UserStatus::Active;
};

struct Group {
    Uuid id;
    std::string name;
    SyncScope sync_scope = SyncScope::Full;
};

struct Depot {
    Uuid id;
    std::string name;
    DepotType depot_type = DepotType::Static;
    std::optional<std::string> vorn_repo;
};

struct PermissionInfo {
    Uuid id;
    std::string principal_kind;
    Uuid principal_id;
    Uuid depot;
    std::string level;
    std::optional<std::string> path;
    bool deny = false;
};

struct Trigger {
    Uuid id;
    std::string name;
    std::string event;
    std::optional<std::string> depot;  // a depot's name; none for all depots
    std::optional<std::string> path_glob;
    std::string action;
    bool enabled = false;
    std::string created_by;
    std::int64_t created_at = 0;
};

struct Registration {
    Uuid id;
    std::string email;
    std::string display_name;
    std::optional<std::string> created_ip;
};

struct DeniedIp {
    std::string ip;
    std::optional<std::string> reason;
    std::int64_t denied_at = 0;
};

struct AuditRow {
    std::int64_t ts = 0;
    std::string actor;
    std::string action;
    std::optional<std::string> target;
    std::optional<std::string> detail;
    std::optional<std::string> ip;
};

// The answer to issuing a service token: the only record that carries the token's secret.
struct ServiceToken {
    std::string id;
    std::string name;
    std::string token;
    std::int64_t expires_at = 0;
};

struct ServiceTokenRow {
    std::string id;
    std::string name;
    std::string created_by;
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
    bool revoked = false;
};

struct DiskInfo {
    std::uint64_t total = 0;
    std::uint64_t free = 0;
    std::uint64_t used = 0;
    std::string mount;
};

struct ServerInfo {
    std::string version;
    std::uint64_t uptime_secs = 0;
    std::string hostname;
    std::optional<DiskInfo> disk;
};

struct SharedStores {
    std::string output;
};

struct VornAuthConfig {
    std::vector<std::string> jwt_issuer;
    std::vector<std::string> jwt_audience;
    std::string jwks_endpoint;
    std::string permission_claim;
    std::string resource_claim;
    std::string resource_id_claim;
    std::string resource_id_template;
    std::string resource_wildcard;
    std::string identity_claim;
    std::string baseline_access;
};

struct VornTuningConfig {
    std::optional<std::uint64_t> quic_stream_message_limit;
    std::optional<std::uint64_t> quic_connection_inflight_limit;
    std::optional<std::uint64_t> quic_permit_timeout_ms;
    std::optional<std::uint64_t> quic_internal_stream_message_limit;
    std::optional<std::uint64_t> quic_internal_connection_inflight_limit;
    std::optional<std::uint64_t> quic_internal_permit_timeout_ms;
    std::vector<std::string> presigned_url_extra_content_types;
    std::vector<std::string> presigned_url_denied_content_types;
    std::map<std::string, bool> public_services;
    std::optional<std::map<std::string, bool>> forwarded_rpcs;
    std::optional<std::map<std::string, std::optional<std::uint64_t>>> forwarded_timeouts;
    std::vector<std::string> user_agent_patterns;
    double unknown_user_agent_sample_rate = 0.0;
    std::string lock_store_mode;
};

struct VornServerStatus {
    std::string version;
    bool active = false;
    bool online = false;
    std::string config_revision;
    VornAuthConfig auth;
    VornTuningConfig tuning;
};

}  // namespace vorn::client
