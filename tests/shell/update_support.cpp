/*
 * Makes a throwaway minisign key pair by running the minisign tool into the key's own temporary
 * folder, and signs files through the same tool, reading back the files it writes. A key is usable
 * only once its constructor has returned, because the accessors and sign read key.pub and key.sec
 * from that folder.
 */
#include "update_support.hpp"

#include <stdexcept>
#include <vector>

namespace vorn::shell::fixtures {

using test::read_file;
using test::run_program;

std::string minisign_tool() {
    return VORN_MINISIGN;
}

MinisignKey::MinisignKey() {
    // An empty tool path means the build found no minisign, so the constructor throws with a hint
    // instead of trying to run an empty program.
    if (minisign_tool().empty()) {
        throw std::runtime_error("the minisign tool is not installed (see scripts/deps --test)");
    }
    // The -W flag makes a key without a password, so later signing runs without any prompt.
    auto run = run_program(
        {minisign_tool(), "-G", "-W", "-p", dir_.file("key.pub"), "-s", dir_.file("key.sec")});
    if (run.status != 0) throw std::runtime_error("minisign -G failed: " + run.err + run.out);
}

std::string MinisignKey::public_file_text() const {
    return read_file(dir_.file("key.pub"));
}

std::string MinisignKey::public_base64() const {
    return test::base64(public_file_text());
}

std::string MinisignKey::sign(const std::string& file, bool legacy,
                              const std::string& trusted_comment) const {
    // Every signature goes to the same last.minisig file, so each call overwrites the one before;
    // its text is read back before returning.
    const std::string sig = dir_.file("last.minisig");
    std::vector<std::string> argv = {
        minisign_tool(), "-S", "-s", dir_.file("key.sec"), "-m", file, "-x", sig};
    if (legacy) argv.push_back("-l");
    // An empty trusted comment passes no -t, leaving the tool's own default comment in the
    // signature.
    if (!trusted_comment.empty()) {
        argv.push_back("-t");
        argv.push_back(trusted_comment);
    }
    auto run = run_program(argv);
    if (run.status != 0) throw std::runtime_error("minisign -S failed: " + run.err + run.out);
    return read_file(sig);
}

}  // namespace vorn::shell::fixtures
