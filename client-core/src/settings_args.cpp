/*
 * Pulls named arguments out of an IPC command's payload and turns them into typed records.
 * find_argument locates a key in a JSON object payload, read_record_argument feeds the value it
 * found to json_read_record, and invalid_args rewords a failure from either step so that it names
 * both the key and the command. The auth and tuning readers are thin instantiations of that one
 * path.
 */
#include "vorn/client/settings_args.hpp"

#include <string>
#include <utility>

#include "vorn/client/json_read.hpp"

namespace vorn {
namespace {

template <class R>
Result<R> read_record_argument(std::string_view command, std::string_view key,
                               const Payload& payload) {
    auto member = find_argument(command, key, payload);
    if (!member) return err(invalid_args(key, command, member.error()));
    auto record = json_read_record<R>(*member.value());
    if (!record) return err(invalid_args(key, command, record.error()));
    return std::move(record).value();
}

}  // namespace

// A bytes payload always fails. A JSON payload that is not an object counts as an object without
// the key, so it gives the missing-key error when required is set and a null pointer otherwise.
Result<const Json*> find_argument(std::string_view command, std::string_view key,
                                  const Payload& payload, bool required) {
    const Json* arguments = std::get_if<Json>(&payload);
    if (!arguments) {
        return err("command " + std::string(command) + " expected a value for key " +
                   std::string(key) + " but the IPC call used a bytes payload");
    }
    if (const auto* object = arguments->get_ptr<const Json::object_t*>()) {
        // std::map's find compares whole keys byte by byte: no case folding, no trimming.
        auto it = object->find(std::string(key));
        if (it != object->end()) return &it->second;
    }
    if (required) {
        return err("command " + std::string(command) + " missing required key " +
                   std::string(key));
    }
    return static_cast<const Json*>(nullptr);
}

// For example, key "auth", command "save" and reason "expected object" give "invalid args `auth`
// for command `save`: expected object".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

Result<VornAuthConfig> read_auth_argument(std::string_view command, std::string_view key,
                                          const Payload& payload) {
    return read_record_argument<VornAuthConfig>(command, key, payload);
}

Result<VornTuningConfig> read_tuning_argument(std::string_view command, std::string_view key,
                                              const Payload& payload) {
    return read_record_argument<VornTuningConfig>(command, key, payload);
}

}  // namespace vorn
