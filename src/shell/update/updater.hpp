#pragma once
// The self-update service: asks the update feed for a newer build, downloads its executable
// into a private temporary file beside the program, checks the file's minisign signature and
// then puts it in the program's place with one rename.
//
// Every network request is HTTPS only (also after a redirect), checked against the system's
// trust store (a test build may name a CA file instead), with size caps and time limits. A
// failure at any step leaves the installed program as it was and removes the temporary file.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "update/minisign.hpp"
#include "update/semver.hpp"
#include "update/update_manifest.hpp"
#include "vorn/base/result.hpp"
#include "vorn/client/json.hpp"

namespace vorn::shell {

// What the configuration's `updater` section gives: {"endpoints": [one or more https://
// addresses, tried in order], "pubkey": Base64 text of a minisign public-key file}.
struct UpdaterSettings {
    std::vector<std::string> endpoints;
    minisign::PublicKey key;
};

// Reads the section; the error text names the member at fault.
base::Result<UpdaterSettings> read_updater_section(const client::Json& section);

struct UpdaterLimits {
    std::size_t manifest_max_bytes = 1024 * 1024;
    std::uint64_t installer_max_bytes = 256ull * 1024 * 1024;
    std::chrono::seconds connect_timeout{30};
    std::chrono::seconds manifest_timeout{60};
    std::chrono::seconds installer_timeout{30 * 60};
    std::chrono::seconds stall_timeout{60};  // a transfer that receives nothing this long fails
};

// What the service needs of the program it updates.
struct UpdaterEnvironment {
    std::string current_version;  // the running program's version (a semantic version)
    std::string executable;       // the file an installation replaces
    // Test builds only: trust the certificates of this PEM file, and nothing else, in place of
    // the system's trust store. Empty in the program as shipped.
    std::string ca_file;
    std::string user_agent = "corvandel-vorn-admin";
    // The file name that a release's signature must name (`file:` of its trusted comment).
    std::string product_file = "corvandel-vorn-admin";
    UpdaterLimits limits;
};

// Progress of a download: `started` once the answer's head is in (its length when known),
// `received` as bytes arrive, `finished` once the file is complete.
struct DownloadProgress {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t bytes)> received;
    std::function<void()> finished;
};

// A downloaded executable whose signature has been checked, in a private temporary file
// (created with O_EXCL, mode 0600) in the program's own folder, named "." + the program's
// name + ".update-" + 16 lower-case hexadecimal digits. Removed unless installed. The file is
// held under an exclusive flock for as long as it is open, which tells a running download
// from one that a closed program left behind (see remove_stale_update_files).
class StagedInstaller {
  public:
    StagedInstaller() = default;
    StagedInstaller(StagedInstaller&& other) noexcept;
    StagedInstaller& operator=(StagedInstaller&& other) noexcept;
    StagedInstaller(const StagedInstaller&) = delete;
    StagedInstaller& operator=(const StagedInstaller&) = delete;
    ~StagedInstaller();

    explicit operator bool() const { return fd_ >= 0; }
    const std::string& name() const { return name_; }  // within the program's folder
    std::uint64_t size() const { return size_; }

  private:
    friend class Updater;
    void discard();
    int dir_fd_ = -1;
    int fd_ = -1;
    std::string name_;
    std::string target_name_;
    std::uint64_t size_ = 0;
};

class Updater {
  public:
    // Fails when the running version is not a semantic version.
    static base::Result<Updater> create(UpdaterSettings settings, UpdaterEnvironment environment);

    // The release on the feed when it is newer (by Semantic Versioning precedence) than the
    // running version; none when it is not newer or the feed answers 204. Endpoints are tried
    // in order; the error of the last one is returned when none answers.
    base::Result<std::optional<Release>> check() const;

    // Downloads the release's executable and checks its signature. Before anything is fetched
    // the release must pass the release rule (update_manifest.hpp): its signature's trusted
    // comment, checked against the key, names the release's own `version` text and the
    // program's file, and that version comes after the running one.
    base::Result<StagedInstaller> download(const Release& release,
                                           const DownloadProgress& progress) const;

    // Puts the staged file in the program's place: gives it the program's permission bits and
    // renames it over the program in the same folder. The staged file is used up either way.
    base::Result<base::Unit> install(StagedInstaller staged) const;

    const UpdaterEnvironment& environment() const { return env_; }
    const SemVer& current_version() const { return current_; }

  private:
    Updater(UpdaterSettings settings, UpdaterEnvironment environment, SemVer current);
    base::Result<base::Unit> check_release_rule(const Release& release) const;
    UpdaterSettings settings_;
    UpdaterEnvironment env_;
    SemVer current_;
};

// Removes the temporary files of downloads that ended with their program (a window closed
// while it downloaded): the regular files beside `executable`, owned by this user, named as a
// StagedInstaller names them, and held by no running download. Links, folders and everything
// else stay. Answers how many were removed.
std::size_t remove_stale_update_files(const std::string& executable);

}  // namespace vorn::shell
