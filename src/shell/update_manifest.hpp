#pragma once
// The release manifest that the update feed serves: one JSON object describing the newest
// build of the console.
//
//     {
//       "version": "0.10.0-1.10",
//       "notes": "What changed.",
//       "pub_date": "2025-03-01T12:00:00Z",
//       "platforms": {
//         "linux-x86_64": {
//           "url": "https://updates.example/admin/0.10.0-1.10/corvandel-vorn-admin",
//           "signature": "<Base64 of the executable's minisign signature file>"
//         }
//       }
//     }
//
// - `version` (required): a Semantic Versioning text, at most 256 bytes.
// - `notes` (optional, may be null): text, at most 64 KiB.
// - `pub_date` (optional, may be null): an RFC 3339 date and time ("2025-03-01T12:00:00Z",
//   "2025-03-01T13:00:00.5+01:00").
// - `platforms` (required): an object keyed by "<os>-<arch>" ("linux-x86_64",
//   "linux-aarch64", ...). Only the running platform's entry is read; it must be there.
//   - `url` (required): the new program's executable itself, an https:// address of at most
//     2,048 printable ASCII characters, without user information.
//   - `signature` (required): the Base64 text of the executable's minisign signature file
//     (prehashed "ED" or legacy "Ed"), made with the secret key of the configured public key.
// Other members are ignored. The whole manifest is at most 1 MiB (the fetch enforces it).
#include <optional>
#include <string>
#include <string_view>

#include "minisign.hpp"
#include "semver.hpp"
#include "vorn/client/result.hpp"

namespace vorn::shell {

struct Release {
    std::string version_text;  // exactly as the manifest gives it
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    minisign::Signature signature;
};

// The platform key of this build ("linux-x86_64", ...).
std::string_view current_platform();

// Reads a manifest for `platform`. Error texts name the member at fault, never its value.
client::Result<Release> parse_manifest(std::string_view json_text, std::string_view platform);

// Whether `text` is an address the updater may fetch: https://, printable ASCII, no user
// information, at most 2,048 bytes. The error text says why not.
client::Result<client::Unit> check_update_url(std::string_view text);

}  // namespace vorn::shell
