#include "plugins/process.hpp"

#include <limits>

namespace vorn::shell {
namespace {

class ProcessPlugin final : public Plugin {
public:
    explicit ProcessPlugin(ProcessHost& host) : host_(host) {}
    std::string_view name() const override { return "process"; }

    bool invoke(const PluginCall& call, const commands::Reply& reply) override {
        if (call.command == "restart") {
            auto r = host_.restart();
            if (r) {
                reply.resolve("null");
            } else {
                reply.reject(r.error());
            }
            return true;
        }
        if (call.command == "exit") {
            int code = 0;
            if (call.args.is_object()) {
                auto it = call.args.find("code");
                if (it != call.args.end() && !it->is_null()) {
                    if (!it->is_number_integer() ||
                        (it->is_number_unsigned() &&
                         it->get<std::uint64_t>() >
                             static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) ||
                        (!it->is_number_unsigned() &&
                         it->get<std::int64_t>() < std::numeric_limits<std::int32_t>::min())) {
                        reply.reject(invalid_args_text("code", "exit", "expected a 32-bit integer"));
                        return true;
                    }
                    code = static_cast<int>(it->get<std::int64_t>());
                }
            } else if (!call.args.is_null()) {
                reply.reject(invalid_args_text("code", "exit", "the arguments must be an object"));
                return true;
            }
            reply.resolve("null");
            host_.exit(code);
            return true;
        }
        return false;
    }

private:
    ProcessHost& host_;
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin(ProcessHost& host) {
    return std::make_unique<ProcessPlugin>(host);
}

}  // namespace vorn::shell
