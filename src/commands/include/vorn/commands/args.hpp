#pragma once
// Argument readers. Each looks its key up in a call's arguments and gives the value, or the
// whole rejection text "invalid args `{key}` for command `{command}`: {reason}". The commands
// read their payload; the shell's plugins read their JSON object through ObjectArguments.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vorn/base/result.hpp"
#include "vorn/client/json.hpp"
#include "vorn/client/records.hpp"
#include "vorn/client/uuid.hpp"
#include "vorn/commands/payload.hpp"

namespace vorn::commands {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The frame every reader shares. `found` is what the lookup gave: the member, nullptr for an
// absent optional key, or the lookup's reason; `read` gives the member's value or its reason.
// An optional kind gives none for an absent key or JSON null. Both reasons come back wrapped.
template <bool Optional, class Read>
auto read_found(std::string_view command, std::string_view key,
                base::Result<const client::Json*> found, Read&& read) {
    using V = std::decay_t<decltype(read(std::declval<const client::Json&>()).value())>;
    using Out = std::conditional_t<Optional, std::optional<V>, V>;
    const auto wrapped = [&](const std::string& reason) {
        return invalid_args(key, command, reason);
    };
    if (!found) return base::Result<Out>(base::err(wrapped(found.error())));
    const client::Json* node = found.value();
    if constexpr (Optional) {
        if (node == nullptr || node->is_null()) return base::Result<Out>(Out());
    }
    return read(*node)
        .transform([](V value) { return Out(std::move(value)); })
        .transform_error(wrapped);
}

// ---- A command's payload ------------------------------------------------------------------
// No reader trims, folds, defaults or validates beyond the JSON kind (and, for identifiers,
// the UUID text syntax).

// Finds the member `key` of the payload. Fails with the reason (not yet wrapped):
// "command {} expected a value for key {} but the IPC call used a bytes payload" or
// "command {} missing required key {}". A payload that is not an object has no members.
// With `required` false, an absent key gives nullptr instead of the missing-key reason.
base::Result<const client::Json*> find_argument(std::string_view command, std::string_view key,
                                                const Payload& payload, bool required = true);

// A JSON string, unchanged (the empty string included).
base::Result<std::string> read_text(std::string_view command, std::string_view key,
                                    const Payload& payload);
// Absent or null gives none; otherwise as read_text.
base::Result<std::optional<std::string>> read_optional_text(std::string_view command,
                                                            std::string_view key,
                                                            const Payload& payload);
// A JSON string in one of the UUID text forms.
base::Result<client::Uuid> read_uuid(std::string_view command, std::string_view key,
                                     const Payload& payload);
// JSON true or false only.
base::Result<bool> read_boolean(std::string_view command, std::string_view key,
                                const Payload& payload);
// Absent or null gives none; a JSON integer within the signed 64-bit range gives it. A number
// written with a fraction or an exponent is refused even when whole ("-0.0" included).
base::Result<std::optional<std::int64_t>> read_optional_i64(std::string_view command,
                                                            std::string_view key,
                                                            const Payload& payload);
// The settings records, in the record readers' object or array form.
base::Result<client::VornAuthConfig> read_auth_argument(std::string_view command,
                                                        std::string_view key,
                                                        const Payload& payload);
base::Result<client::VornTuningConfig> read_tuning_argument(std::string_view command,
                                                            std::string_view key,
                                                            const Payload& payload);

// ---- Arguments in one JSON object, as the shell's plugins take them -----------------------
// The lookup's reasons are "the arguments must be an object" and "missing required key {key}";
// a member of JSON null counts as absent unless a reader says otherwise. It refers to the
// call's command name and arguments, and lives no longer than the call.
class ObjectArguments {
  public:
    enum class Null { Absent, Value };

    // Fails, named for `key` (the call's main argument), when `args` is not an object.
    static base::Result<ObjectArguments> of(std::string_view command, const client::Json& args,
                                            std::string_view key);

    // Member `key` read with `read`, which gives the value or its reason; an absent or null
    // member fails "missing required key {key}". With Null::Value, a null member is handed to
    // `read` instead.
    template <class Read>
    auto required(std::string_view key, Read&& read, Null null = Null::Absent) const {
        return read_found<false>(command_, key, find(key, true, null), std::forward<Read>(read));
    }
    // Absent or null gives none.
    template <class Read>
    auto optional(std::string_view key, Read&& read) const {
        return read_found<true>(command_, key, find(key, false, Null::Absent),
                                std::forward<Read>(read));
    }
    // A JSON string ("expected a string").
    base::Result<std::string> text(std::string_view key) const;
    base::Result<std::optional<std::string>> optional_text(std::string_view key) const;
    // Whether member `key` is there and not null.
    bool has(std::string_view key) const;

    // `reason` in the invalid-arguments text, for `key` of this call.
    std::string invalid(std::string_view key, std::string_view reason) const;

  private:
    ObjectArguments(std::string_view command, const client::Json::object_t& members)
        : command_(command), members_(&members) {}
    base::Result<const client::Json*> find(std::string_view key, bool required, Null null) const;

    std::string_view command_;
    const client::Json::object_t* members_;
};

}  // namespace vorn::commands
