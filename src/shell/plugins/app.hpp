#pragma once
// The core `app` plugin: the application's identity as the configuration holds it.
#include <memory>
#include <string>

#include "plugin.hpp"

namespace vorn::shell {

struct AppIdentityAnswers {
    std::string name;     // product name
    std::string version;  // application version text
    std::string identifier;
    std::string shell_version;  // this shell's own version
};

// Implements `version`, `name`, `identifier`, `shell_version`, `bundle_type` (null: the
// program is not told how it was installed) and `supports_multiple_windows` (true).
// `register_listener` and `remove_listener` are not implemented.
std::unique_ptr<Plugin> make_app_plugin(AppIdentityAnswers answers);

}  // namespace vorn::shell
