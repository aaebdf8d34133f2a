#pragma once
// Helpers for the self-update tests: minisign keys made at test time with the minisign tool (no
// secret key is ever kept in the tree).
#include <string>

#include "test_helpers.hpp"

namespace vorn::shell::fixtures {

// A minisign key pair in a folder of its own, made with `minisign -G -W`.
class MinisignKey {
  public:
    MinisignKey();
    std::string public_file_text() const;  // the two-line public-key file
    std::string public_base64() const;     // the configuration's form
    // Signs `file` and answers the signature file's text.
    std::string sign(const std::string& file, bool legacy = false,
                     const std::string& trusted_comment = "") const;

  private:
    test::TempDir dir_;
};

// The minisign tool this build found, or empty.
std::string minisign_tool();

}  // namespace vorn::shell::fixtures
