/*
 * Reads a command's arguments in two ways. The free readers take the IPC payload, require it to
 * carry JSON, and look the key up in its top-level object through find_argument. They then hand
 * the member to one of the client's value readers. An optional reader passes `required` as false,
 * so a missing key yields a null member instead of an error. ObjectArguments works on a JSON
 * object already in hand and lets its caller choose whether a JSON null counts as absent. Every
 * lookup compares keys exactly.
 */
#include "vorn/commands/args.hpp"

#include <string>

#include "vorn/client/json_read.hpp"

using vorn::base::err;
using vorn::base::Result;
using namespace vorn::client;

namespace vorn::commands {

namespace {

// Looks `key` up in the payload and reads its member with `read` (one of the client's value
// readers, which give the kind's own reasons).
template <bool Optional, class Read>
auto read_argument(std::string_view command, std::string_view key, const Payload& payload,
                   Read read) {
    // `!Optional` becomes find_argument's `required`. A missing key therefore fails the required
    // readers and gives the optional ones a null member; read_found then applies `read`.
    return read_found<Optional>(command, key, find_argument(command, key, payload, !Optional),
                                read);
}

// std::map's find compares whole keys byte by byte: no case folding, no trimming.
const Json* member_of(const Json::object_t& members, std::string_view key) {
    // The key is copied into a std::string for the lookup.
    auto it = members.find(std::string(key));
    return it == members.end() ? nullptr : &it->second;
}

Result<std::string> plugin_string(const Json& value) {
    // Only a JSON string passes: a number or boolean is refused, not converted.
    if (!value.is_string()) return err(std::string("expected a string"));
    return value.get<std::string>();
}

}  // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    std::string text = "invalid args `";
    // For key `name`, command `create_depot` and reason `expected a string` this gives: invalid
    // args `name` for command `create_depot`: expected a string.
    text.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return text;
}

Result<const Json*> find_argument(std::string_view command, std::string_view key,
                                  const Payload& payload, bool required) {
    // A bytes payload carries no keys, so even an optional argument fails here.
    const Json* arguments = std::get_if<Json>(&payload);
    if (!arguments) {
        return err("command " + std::string(command) + " expected a value for key " +
                   std::string(key) + " but the IPC call used a bytes payload");
    }
    // JSON that is not an object is treated as if the key were missing, so an optional read still
    // succeeds with a null member.
    if (const auto* object = arguments->get_ptr<const Json::object_t*>()) {
        if (const Json* member = member_of(*object, key)) return member;
    }
    // A present member is returned as it is, JSON null included; only ObjectArguments::find can
    // drop a null.
    if (required) {
        return err("command " + std::string(command) + " missing required key " + std::string(key));
    }
    return static_cast<const Json*>(nullptr);
}

Result<std::string> read_text(std::string_view command, std::string_view key,
                              const Payload& payload) {
    return read_argument<false>(command, key, payload, json_read_string);
}

Result<std::optional<std::string>> read_optional_text(std::string_view command,
                                                      std::string_view key,
                                                      const Payload& payload) {
    return read_argument<true>(command, key, payload, json_read_string);
}

Result<Uuid> read_uuid(std::string_view command, std::string_view key, const Payload& payload) {
    return read_argument<false>(command, key, payload, json_read_uuid);
}

Result<bool> read_boolean(std::string_view command, std::string_view key, const Payload& payload) {
    return read_argument<false>(command, key, payload, json_read_bool);
}

Result<std::optional<std::int64_t>> read_optional_i64(std::string_view command,
                                                      std::string_view key,
                                                      const Payload& payload) {
    return read_argument<true>(command, key, payload, json_read_i64);
}

Result<VornAuthConfig> read_auth_argument(std::string_view command, std::string_view key,
                                          const Payload& payload) {
    return read_argument<false>(command, key, payload, json_read_record<VornAuthConfig>);
}

Result<VornTuningConfig> read_tuning_argument(std::string_view command, std::string_view key,
                                              const Payload& payload) {
    return read_argument<false>(command, key, payload, json_read_record<VornTuningConfig>);
}

Result<ObjectArguments> ObjectArguments::of(std::string_view command, const Json& args,
                                            std::string_view key) {
    // Unlike find_argument, a non-object is an error before any key is asked for. The error names
    // `key` even though it concerns the whole arguments.
    const auto* members = args.get_ptr<const Json::object_t*>();
    if (!members) return err(invalid_args(key, command, "the arguments must be an object"));
    return ObjectArguments(command, *members);
}

Result<const Json*> ObjectArguments::find(std::string_view key, bool required, Null null) const {
    const Json* member = member_of(*members_, key);
    // With Null::Absent, a JSON null is treated exactly like a missing key: it fails a required
    // lookup and yields nullptr for an optional one.
    if (member != nullptr && member->is_null() && null == Null::Absent) member = nullptr;
    // This message names no command, unlike those built through invalid().
    if (member == nullptr && required) return err("missing required key " + std::string(key));
    return member;
}

Result<std::string> ObjectArguments::text(std::string_view key) const {
    // plugin_string reads both text forms, so only JSON strings pass.
    return required(key, plugin_string);
}

Result<std::optional<std::string>> ObjectArguments::optional_text(std::string_view key) const {
    return optional(key, plugin_string);
}

bool ObjectArguments::has(std::string_view key) const {
    // A null member counts as absent here whatever Null mode find is called with.
    const Json* member = member_of(*members_, key);
    return member != nullptr && !member->is_null();
}

std::string ObjectArguments::invalid(std::string_view key, std::string_view reason) const {
    // Adds the command name this object was built with.
    return invalid_args(key, command_, reason);
}

}  // namespace vorn::commands
