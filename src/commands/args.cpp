#include "vorn/commands/args.hpp"

#include <cmath>
#include <limits>

#include "vorn/client/json.hpp"
#include "vorn/client/settings_args.hpp"

namespace vorn::commands {

namespace {

std::string type_error(const Json& node, std::string_view expected) {
    std::string reason = "invalid type: ";
    reason += describe_node(node);
    reason += ", expected ";
    reason += expected;
    return reason;
}

// The member under `key`, or the wrapped rejection. With `required` false, an absent key
// gives nullptr.
Result<const Json*> member(std::string_view command, std::string_view key, const Payload& payload,
                           bool required) {
    auto found = find_argument(command, key, payload, required);
    if (!found) return err(invalid_args(key, command, found.error()));
    return found.value();
}

}  // namespace

Result<std::string> read_text(std::string_view command, std::string_view key,
                              const Payload& payload) {
    auto found = member(command, key, payload, true);
    if (!found) return err(std::move(found).error());
    const Json& node = *found.value();
    if (!node.is_string()) return err(invalid_args(key, command, type_error(node, kExpectString)));
    return *node.get_ptr<const Json::string_t*>();
}

Result<std::optional<std::string>> read_optional_text(std::string_view command,
                                                      std::string_view key,
                                                      const Payload& payload) {
    auto found = member(command, key, payload, false);
    if (!found) return err(std::move(found).error());
    const Json* node = found.value();
    if (node == nullptr || node->is_null()) return std::optional<std::string>();
    if (!node->is_string()) {
        return err(invalid_args(key, command, type_error(*node, kExpectString)));
    }
    return std::optional<std::string>(*node->get_ptr<const Json::string_t*>());
}

Result<Uuid> read_uuid(std::string_view command, std::string_view key, const Payload& payload) {
    auto found = member(command, key, payload, true);
    if (!found) return err(std::move(found).error());
    const Json& node = *found.value();
    if (!node.is_string()) return err(invalid_args(key, command, type_error(node, kExpectUuid)));
    auto id = parse_uuid(*node.get_ptr<const Json::string_t*>());
    if (!id) return err(invalid_args(key, command, "UUID parsing failed: " + id.error()));
    return id.value();
}

Result<bool> read_boolean(std::string_view command, std::string_view key, const Payload& payload) {
    auto found = member(command, key, payload, true);
    if (!found) return err(std::move(found).error());
    const Json& node = *found.value();
    if (!node.is_boolean()) {
        return err(invalid_args(key, command, type_error(node, kExpectBoolean)));
    }
    return *node.get_ptr<const Json::boolean_t*>();
}

Result<std::optional<std::int64_t>> read_optional_i64(std::string_view command,
                                                      std::string_view key,
                                                      const Payload& payload) {
    using Out = std::optional<std::int64_t>;
    auto found = member(command, key, payload, false);
    if (!found) return err(std::move(found).error());
    const Json* node = found.value();
    if (node == nullptr || node->is_null()) return Out();
    if (const auto* u = node->get_ptr<const Json::number_unsigned_t*>()) {
        if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            std::string reason = "invalid value: ";
            reason += describe_node(*node);
            reason += ", expected ";
            reason += kExpectI64;
            return err(invalid_args(key, command, reason));
        }
        return Out(static_cast<std::int64_t>(*u));
    }
    if (const auto* i = node->get_ptr<const Json::number_integer_t*>()) {
        return Out(static_cast<std::int64_t>(*i));
    }
    if (const auto* f = node->get_ptr<const Json::number_float_t*>()) {
        // The text "-0" is an integer without a fraction, but the value tree keeps it as the
        // float -0.0 (the only way to keep its sign); it is the lifetime 0.
        if (*f == 0.0 && std::signbit(*f)) return Out(0);
    }
    return err(invalid_args(key, command, type_error(*node, kExpectI64)));
}

}  // namespace vorn::commands
