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
//
// The release rule: the manifest's `version` is only a label, and the signature's trusted
// comment (which minisign's global signature covers) names what was signed:
//
//     trusted comment: version:0.10.1 file:corvandel-vorn-admin
//
// as made by `minisign -S -s <release key> -m corvandel-vorn-admin
// -t "version:0.10.1 file:corvandel-vorn-admin"`. The comment is a list of `key:value` fields
// separated by single spaces: a key is one or more lower-case letters, a value one or more
// printable ASCII characters other than the space, and no key comes twice. `version` (the
// Semantic Versioning text of the signed build, at most 256 bytes) and `file` (the program's
// file name, "corvandel-vorn-admin") are required; any other field (a `timestamp`, say) is
// allowed and not read. A comment of another form (minisign's default one, with its tabs,
// included) is refused.
//
// An update is installed only when the signed `version` is byte for byte the manifest's
// `version`, comes after the running version by Semantic Versioning precedence, and the
// signed `file` is the program's. A feed therefore cannot relabel an older signed build as
// newer (a rollback, which the restarted older program would then be offered again), nor offer
// another file signed with the same key. The update check itself offers only a `version`
// label that comes after the running version.
#include <optional>
#include <string>
#include <string_view>

#include "update/minisign.hpp"
#include "update/semver.hpp"
#include "vorn/base/result.hpp"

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

// What a release's signature names in its trusted comment (see the release rule above).
struct SignedRelease {
    std::string version_text;  // exactly as the comment gives it
    SemVer version;
    std::string file;
};

// Reads a trusted comment by the release rule. Error texts say what is wrong, never the text.
base::Result<SignedRelease> parse_release_comment(std::string_view trusted_comment);

// Reads a manifest for `platform`. Error texts name the member at fault, never its value.
base::Result<Release> parse_manifest(std::string_view json_text, std::string_view platform);

// Whether `text` is an address the updater may fetch: https://, printable ASCII, no user
// information, at most 2,048 bytes. The error text says why not.
base::Result<base::Unit> check_update_url(std::string_view text);

}  // namespace vorn::shell
