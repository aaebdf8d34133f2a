/*
 * Answers the page's app identity queries from answers moved in at construction; make_app_plugin
 * is the only way to build this plugin.
 */
#include "plugins/app.hpp"

namespace vorn::shell {
namespace {

class AppPlugin final : public Plugin {
  public:
    explicit AppPlugin(AppIdentityAnswers a) : a_(std::move(a)) {}
    std::string_view name() const override { return "app"; }

    bool invoke(const PluginCall& call, const commands::Reply& reply) override {
        const std::string_view c = call.command;
        if (c == "version") {
            // Each string goes through reply_json, so it reaches the page as a quoted JSON string.
            reply.resolve(reply_json(a_.version));
        } else if (c == "name") {
            reply.resolve(reply_json(a_.name));
        } else if (c == "identifier") {
            reply.resolve(reply_json(a_.identifier));
        } else if (c == "shell_version") {
            reply.resolve(reply_json(a_.shell_version));
        } else if (c == "bundle_type") {
            reply.resolve("null");
        } else if (c == "supports_multiple_windows") {
            reply.resolve("true");
        } else {
            // Any other command, register_listener included, falls through so the caller reports
            // it as not found.
            return false;
        }
        return true;
    }

  private:
    AppIdentityAnswers a_;
};

}  // namespace

std::unique_ptr<Plugin> make_app_plugin(AppIdentityAnswers answers) {
    return std::make_unique<AppPlugin>(std::move(answers));
}

}  // namespace vorn::shell
