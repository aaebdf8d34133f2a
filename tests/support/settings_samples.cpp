/*
 * Builds one auth record and one tuning record filled with edge values, plus the JSON body text
 * that each should be written as. The records and the texts are kept in step by hand, so a field
 * changed in either function needs the same change in its text. Tuning members that sample_tuning
 * leaves unset appear in the text as null or [].
 */
#include "settings_samples.hpp"

#include <cstdint>
#include <limits>
#include <optional>

using namespace vorn::client;

namespace vorn::test {

VornAuthConfig sample_auth() {
    VornAuthConfig auth;
    auth.jwt_issuer = {"https://id.example.com", "https://other.example.com"};
    // An empty list and an empty string, written as [] and "" rather than left out.
    auth.jwt_audience = {};
    auth.jwks_endpoint = "";
    auth.permission_claim = "perm";
    auth.resource_claim = "res";
    auth.resource_id_claim = "rid";
    auth.resource_id_template = "vorn:{id}";
    auth.resource_wildcard = "*";
    auth.identity_claim = "sub";
    auth.baseline_access = "denied";
    return auth;
}

VornTuningConfig sample_tuning() {
    VornTuningConfig tuning;
    tuning.quic_stream_message_limit = 100;
    // The largest 64-bit value, 18446744073709551615 in the text; it is above 2^53, so it does not
    // survive a round trip through a double.
    tuning.quic_permit_timeout_ms = std::numeric_limits<std::uint64_t>::max();
    // A limit set to 0 on purpose, written as 0 beside limits that are null.
    tuning.quic_internal_connection_inflight_limit = 0;
    tuning.presigned_url_extra_content_types = {"text/plain"};
    // Inserted b before a, while the text lists a first.
    tuning.public_services["b"] = false;
    tuning.public_services["a"] = true;
    tuning.forwarded_timeouts.emplace();
    (*tuning.forwarded_timeouts)["z"] = std::nullopt;
    (*tuning.forwarded_timeouts)["keepalive"] = 30;
    tuning.user_agent_patterns = {"vorn/*", "vorn-cli/*"};
    // status_with_rate replaces the first "0.25" in the tuning text, so this value must stay the
    // first such text there.
    tuning.unknown_user_agent_sample_rate = 0.25;
    tuning.lock_store_mode = "local";
    return tuning;
}

const char* const kSampleAuthBodyObject =
    R"({"baseline_access":"denied","identity_claim":"sub","jwks_endpoint":"",)"
    R"("jwt_audience":[],"jwt_issuer":["https://id.example.com",)"
    R"("https://other.example.com"],"permission_claim":"perm","resource_claim":"res",)"
    R"("resource_id_claim":"rid","resource_id_template":"vorn:{id}",)"
    R"("resource_wildcard":"*"})";

const char* const kSampleTuningBodyObject =
    R"({"forwarded_rpcs":null,"forwarded_timeouts":{"keepalive":30,"z":null},)"
    R"("lock_store_mode":"local","presigned_url_denied_content_types":[],)"
    R"("presigned_url_extra_content_types":["text/plain"],)"
    R"("public_services":{"a":true,"b":false},)"
    R"("quic_connection_inflight_limit":null,)"
    R"("quic_internal_connection_inflight_limit":0,)"
    R"("quic_internal_permit_timeout_ms":null,)"
    R"("quic_internal_stream_message_limit":null,)"
    R"("quic_permit_timeout_ms":18446744073709551615,)"
    R"("quic_stream_message_limit":100,"unknown_user_agent_sample_rate":0.25,)"
    R"("user_agent_patterns":["vorn/*","vorn-cli/*"]})";

}  // namespace vorn::test
