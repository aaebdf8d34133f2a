#pragma once
// The constants of one build: every value the shell runs with that is fixed at build time.
#include <cstdint>
#include <string>

namespace vorn::shell {

// Straight RGBA, 8 bits per channel, rows from the top; points into the program's data.
struct WindowIcon {
    const std::uint8_t* rgba = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The constants of one build (CMake settings and generated data).
struct AppConstants {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string dev_url;          // the development server address; parsed, never loaded
    std::string update_endpoint;  // the self-update feed
    std::string update_pubkey;    // Base64 of a minisign public-key file
    bool devtools = false;        // whether the web inspector can be opened
    WindowIcon window_icon;
};

// The constants this program was built with.
const AppConstants& built_in_constants();

}  // namespace vorn::shell
