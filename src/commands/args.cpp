#include "vorn/commands/args.hpp"

#include <optional>
#include <type_traits>
#include <utility>

#include "vorn/client/json.hpp"
#include "vorn/client/json_read.hpp"
#include "vorn/client/settings_args.hpp"

namespace vorn::commands {

namespace {

// Looks `key` up and reads its member with `read` (one of the client's single-value readers,
// which give the kind's own reasons); every failure comes back wrapped in the invalid-
// arguments text. An optional kind gives none for an absent key or JSON null.
template <bool Optional, class Read>
auto read_argument(std::string_view command, std::string_view key, const Payload& payload,
                   Read read) {
    using V = std::decay_t<decltype(read(std::declval<const Json&>()).value())>;
    using Out = std::conditional_t<Optional, std::optional<V>, V>;
    auto found = find_argument(command, key, payload, !Optional);
    if (!found) return Result<Out>(err(invalid_args(key, command, found.error())));
    const Json* node = found.value();
    if constexpr (Optional) {
        if (node == nullptr || node->is_null()) return Result<Out>(Out());
    }
    auto value = read(*node);
    if (!value) return Result<Out>(err(invalid_args(key, command, value.error())));
    return Result<Out>(Out(std::move(value).value()));
}

}  // namespace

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

}  // namespace vorn::commands
