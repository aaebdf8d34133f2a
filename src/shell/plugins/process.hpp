#pragma once
// The `process` plugin: restart and exit.
#include <memory>
#include <string>

#include "plugin.hpp"
#include "vorn/base/result.hpp"

namespace vorn::shell {

class ProcessHost {
  public:
    virtual ~ProcessHost() = default;
    // Starts the program again from the executable path taken at start-up; on success this
    // process then ends with 0 as soon as the current call has returned.
    virtual base::Result<base::Unit> restart() = 0;
    // Ends the process with `code` as soon as the current call has returned.
    virtual void exit(int code) = 0;
};

// The path of the running program's executable, or empty when it cannot be told: what a
// restart starts again, and the file a self-update replaces.
std::string running_executable();

// `restart` (no arguments), `exit` ({"code": optional 32-bit integer, 0 when absent}).
std::unique_ptr<Plugin> make_process_plugin(ProcessHost& host);

}  // namespace vorn::shell
