#pragma once
// Helpers for any test: a private folder, whole files, Base64, and a child program run to its end.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::test {

// A folder of its own under $TMPDIR (or /tmp), removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // The names in the folder, sorted.
    std::vector<std::string> names() const;

  private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes, mode_t mode = 0644);
mode_t file_mode(const std::string& path);  // the permission bits
std::string base64(const std::string& bytes);
std::string unbase64(const std::string& text);  // throws on anything but padded Base64

struct ProgramRun {
    int status = -1;  // exit code, or -1 when it did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
};
// Runs a program (no shell) with standard input from /dev/null and waits for it.
ProgramRun run_program(const std::vector<std::string>& argv);

}  // namespace vorn::test
