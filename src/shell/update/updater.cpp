/*
 * Checks an update feed, downloads a signed executable and swaps it in for the running program.
 * https_get drives one libcurl transfer through FetchState and on_body into a FetchSink.
 * Updater::check collects a manifest body that way. Updater::download streams the executable into
 * a StagedInstaller's locked temporary file and verifies it, and Updater::install renames that
 * file over the program, so the calls go check, download, install. Temporary files left by ended
 * runs are found by name and lock, then removed by remove_stale_update_files.
 */
#include "update/updater.hpp"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "vorn/client/curl.hpp"

using vorn::base::err;
using vorn::base::Result;
using vorn::base::Unit;
using namespace vorn::client;

namespace vorn::shell {
namespace {

std::string errno_text(int e) {
    return std::strerror(e);
}

// ---------------------------------------------------------------------------------------------
// HTTPS requests, with the client's curl handle and set-up but settings of their own: the
// update feed is another peer than a Vorn server (full chain and host-name checks, HTTPS
// only, curl's own redirects).

// What a GET delivers its answer to. `body` returns false to stop the transfer, after putting
// the reason into `*failure`.
struct FetchSink {
    // Called at most once per transfer, at the first body chunk or after the transfer when the
    // answer had no body; the length is empty when the server declared none.
    std::function<void(long status, std::optional<std::uint64_t> length)> head;
    std::function<bool(const char* data, std::size_t size, std::string* failure)> body;
};

// Shared with on_body through curl's write pointer for one transfer; it lives on https_get's
// stack, so it must outlast curl_easy_perform.
struct FetchState {
    CURL* curl = nullptr;
    const FetchSink* sink = nullptr;
    std::uint64_t max_bytes = 0;
    std::uint64_t received = 0;
    bool head_seen = false;
    long status = 0;
    std::string failure;  // why a callback stopped the transfer
    // The error text for both ways the size cap is hit: curl refusing a declared length, and
    // on_body's running count.
    std::string too_large;

    // Reads the final status and declared length once, so a bodiless answer such as 204 still
    // reports its head when https_get calls this after the transfer.
    void see_head() {
        if (head_seen) return;
        head_seen = true;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (sink->head) {
            sink->head(status, length >= 0 ? std::optional<std::uint64_t>(
                                                 static_cast<std::uint64_t>(length))
                                           : std::nullopt);
        }
    }
};

std::size_t on_body(char* data, std::size_t one, std::size_t n, void* user) {
    auto* st = static_cast<FetchState*>(user);
    const std::size_t size = one * n;
    st->see_head();
    // received never passes max_bytes, so the subtraction cannot wrap; with a 1048576 cap, 1000000
    // received and a 100000-byte chunk, only 48576 remain and the transfer stops.
    if (size > st->max_bytes - st->received) {
        st->failure = st->too_large;
        // Returning fewer bytes than offered makes curl end with CURLE_WRITE_ERROR, which
        // https_get maps back to `failure`.
        return 0;
    }
    // Counted before the status test, so an error page is held to the same cap.
    st->received += size;
    if (st->status != 200) return size;  // an error page: read and drop, the status says it
    if (!st->sink->body(data, size, &st->failure)) return 0;
    return size;
}

struct FetchOptions {
    std::chrono::seconds total;
    std::uint64_t max_bytes;
    std::string what;  // "the update manifest", "the new version"
};

// GETs `url` into `sink` over HTTPS. Answers the final status; any transport failure, a
// stopped transfer or a too-large answer is an error.
Result<long> https_get(const std::string& url, const UpdaterEnvironment& env,
                       const FetchOptions& opt, const FetchSink& sink) {
    // The address is checked before curl is touched, so a refused address never opens a
    // connection.
    if (auto ok = check_update_url(url); !ok) return err(opt.what + ": " + ok.error());
    curl_init_once();
    CurlEasy handle(curl_easy_init());
    if (!handle) return err(std::string("the network library could not be initialised"));
    CURL* c = handle.get();
    FetchState st;
    st.curl = c;
    st.sink = &sink;
    st.max_bytes = opt.max_bytes;
    st.too_large = opt.what + " is larger than " + std::to_string(opt.max_bytes) + " bytes";
    char errbuf[CURL_ERROR_SIZE] = {};
    const auto limit = [](std::chrono::seconds s) { return static_cast<long>(s.count()); };

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Both the first request and every redirect are limited to https, and at most five redirects
    // are followed.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // With a CA file, the CA path is cleared so only that file's certificates are trusted.
    if (!env.ca_file.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, env.ca_file.c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    // An empty proxy string makes curl use no proxy, including one named in the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    // Keeps curl from using signals for its timeouts, which matters when transfers run on worker
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limit(env.limits.connect_timeout));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limit(opt.total));
    // With the stall time: a transfer averaging under one byte per second for stall_timeout
    // seconds fails.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limit(env.limits.stall_timeout));
    // Lets curl refuse an answer whose declared length is already over the cap, before any body is
    // written.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opt.max_bytes));
    curl_easy_setopt(c, CURLOPT_USERAGENT, env.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &st);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_FILESIZE_EXCEEDED) return err(st.too_large);
    // A write error with a recorded failure came from the cap or the sink; without one it falls
    // through to the generic text.
    if (rc == CURLE_WRITE_ERROR && !st.failure.empty()) return err(st.failure);
    if (rc != CURLE_OK) {
        std::string text = opt.what + " could not be fetched: ";
        // curl's detailed buffer text is preferred; it can stay empty, hence the fallback to the
        // code's text.
        text += errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
        return err(std::move(text));
    }
    // Needed when no body chunk arrived, since on_body then never recorded the status.
    st.see_head();
    return st.status;
}

// ---------------------------------------------------------------------------------------------
// Files

// The program's folder and file name.
std::pair<std::string, std::string> split_path(const std::string& path) {
    // "/usr/bin/vorn" gives {"/usr/bin", "vorn"}, "/vorn" gives {"/", "vorn"}, "vorn" gives {".",
    // "vorn"}; a trailing slash gives an empty name, which callers reject.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

Result<Unit> write_all(int fd, const char* data, std::size_t size) {
    // write may take fewer bytes than asked; the loop resumes after them, and retries when a
    // signal interrupts it.
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err("the temporary file cannot be written: " + errno_text(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return Unit{};
}

// The temporary files of a program named `base`: "." + base + ".update-" + 16 lower-case hex
// digits. Built by appending: GCC 12 warns (-Wrestrict, a false positive of its own) about
// `"literal" + std::string&&`.
std::string update_file_stem(const std::string& base) {
    std::string stem;
    stem.reserve(base.size() + 9);
    stem += '.';
    // At most 200 characters of the name are kept, so the full file name stays bounded.
    stem.append(base, 0, 200);
    stem += ".update-";
    return stem;
}
constexpr std::size_t kUpdateFileRandomDigits = 16;

bool is_update_file_name(std::string_view name, std::string_view stem) {
    // The length must be exact: the stem followed by exactly 16 characters, each a lower-case hex
    // digit.
    if (name.size() != stem.size() + kUpdateFileRandomDigits || !name.starts_with(stem)) {
        return false;
    }
    const std::string_view digits = name.substr(stem.size());
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool same_file(const struct stat& a, const struct stat& b) {
    // Device and inode identify the file itself, whichever name reached it.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The program's file: a regular file (not a link) in the folder `dir_fd`.
Result<struct stat> target_status(int dir_fd, const std::string& name) {
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW examines the name itself, so a symbolic link fails the regular-file
    // test.
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return err("the program's file cannot be examined: " + errno_text(errno));
    }
    if (!S_ISREG(st.st_mode)) return err(std::string("the program's file is not a regular file"));
    return st;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Result<UpdaterSettings> read_updater_section(const Json& section) {
    // Builds an error naming the member, e.g. "the `updater` settings' `pubkey` is missing".
    const auto bad = [](const char* member, const std::string& reason) {
        return err("the `updater` settings' `" + std::string(member) + "` " + reason);
    };
    if (!section.is_object()) return err(std::string("the `updater` settings must be an object"));
    UpdaterSettings s;
    auto endpoints = section.find("endpoints");
    if (endpoints == section.end()) return bad("endpoints", "are missing");
    if (!endpoints->is_array() || endpoints->empty()) {
        return bad("endpoints", "must be a list of one or more addresses");
    }
    // Each address is checked here, so the first bad one fails the whole section rather than being
    // skipped.
    for (const Json& e : *endpoints) {
        if (!e.is_string()) return bad("endpoints", "must hold only strings");
        const std::string& url = e.get_ref<const std::string&>();
        if (auto ok = check_update_url(url); !ok)
            return bad("endpoints", "hold an unusable address: " + ok.error());
        s.endpoints.push_back(url);
    }
    auto pubkey = section.find("pubkey");
    if (pubkey == section.end()) return bad("pubkey", "is missing");
    if (!pubkey->is_string()) return bad("pubkey", "must be a string");
    auto key = minisign::parse_public_key_base64(pubkey->get_ref<const std::string&>());
    if (!key) return bad("pubkey", "is unusable: " + key.error());
    s.key = *key;
    return s;
}

std::size_t remove_stale_update_files(const std::string& executable) {
    auto [dir, base] = split_path(executable);
    // Nothing is done without a file name, and an unreadable folder also counts as nothing
    // removed.
    if (executable.empty() || base.empty()) return 0;
    const std::string stem = update_file_stem(base);
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) return 0;
    // All lookups below go through the opened folder's descriptor rather than its path.
    const int dir_fd = dirfd(listing);
    std::size_t removed = 0;
    while (const dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        if (!is_update_file_name(name, stem)) continue;
        struct stat named {};
        // Only regular files owned by the effective user go on; links and anything else are
        // skipped.
        if (fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            named.st_uid != geteuid()) {
            continue;
        }
        // A running download holds its file under a lock; one that ended with its program does
        // not. The name must still stand for the file that was examined and locked.
        const int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // The open above uses O_NONBLOCK so a name swapped for a FIFO cannot make it wait, and
        // O_NOFOLLOW so a swapped-in link fails.
        if (fd < 0) continue;
        struct stat opened {};
        // Each step must hold in turn: the opened file is the one examined, its lock is free (a
        // running download makes LOCK_NB fail), the name still leads to it after locking, then the
        // unlink; any failure leaves the file.
        if (fstat(fd, &opened) == 0 && same_file(opened, named) &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, named) &&
            unlinkat(dir_fd, name, 0) == 0) {
            // Counts only files actually unlinked.
            ++removed;
        }
        // Closing also drops the lock taken above.
        close(fd);
    }
    closedir(listing);
    return removed;
}

// --- StagedInstaller -------------------------------------------------------------------------

StagedInstaller::StagedInstaller(StagedInstaller&& o) noexcept
    : dir_fd_(std::exchange(o.dir_fd_, -1)),
      fd_(std::exchange(o.fd_, -1)),
      name_(std::move(o.name_)),
      target_name_(std::move(o.target_name_)),
      size_(o.size_) {}

// The current file is discarded first, so assigning over a staged file removes it; the source
// keeps -1 descriptors, whose discard does nothing.
StagedInstaller& StagedInstaller::operator=(StagedInstaller&& o) noexcept {
    if (this != &o) {
        discard();
        dir_fd_ = std::exchange(o.dir_fd_, -1);
        fd_ = std::exchange(o.fd_, -1);
        name_ = std::move(o.name_);
        target_name_ = std::move(o.target_name_);
        size_ = o.size_;
    }
    return *this;
}

StagedInstaller::~StagedInstaller() {
    discard();
}

// Removes the temporary file, when its name still stands for it, and closes everything.
void StagedInstaller::discard() {
    // Needs a name and both descriptors; install clears the name after its rename, so the
    // installed program is never unlinked here.
    if (fd_ >= 0 && dir_fd_ >= 0 && !name_.empty()) {
        struct stat mine {
        }, named{};
        // Unlinks only when the name still leads to the file this object wrote, so another file
        // put under that name is left alone.
        if (fstat(fd_, &mine) == 0 &&
            fstatat(dir_fd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(mine, named)) {
            unlinkat(dir_fd_, name_.c_str(), 0);
        }
    }
    // Closing the file also releases its flock.
    if (fd_ >= 0) close(fd_);
    if (dir_fd_ >= 0) close(dir_fd_);
    fd_ = dir_fd_ = -1;
    name_.clear();
}

// --- Updater ---------------------------------------------------------------------------------

Updater::Updater(UpdaterSettings settings, UpdaterEnvironment environment, SemVer current)
    : settings_(std::move(settings)), env_(std::move(environment)), current_(std::move(current)) {}

// The running version is parsed once here for every later comparison; a version that fails to
// parse stops creation.
Result<Updater> Updater::create(UpdaterSettings settings, UpdaterEnvironment environment) {
    auto current = parse_semver(environment.current_version);
    if (!current) {
        return err("the running version `" + environment.current_version +
                   "` is not a semantic version: " + current.error());
    }
    return Updater(std::move(settings), std::move(environment), std::move(current).value());
}

Result<std::optional<Release>> Updater::check() const {
    // Kept only when no endpoint is configured; each failing endpoint overwrites it.
    std::string last_error = "no update feed is configured";
    for (const std::string& endpoint : settings_.endpoints) {
        std::string body;
        FetchSink sink;
        // A fresh buffer per endpoint; on_body passes on only the bytes of a 200 answer.
        sink.body = [&body](const char* data, std::size_t size, std::string*) {
            body.append(data, size);
            return true;
        };
        auto status = https_get(endpoint, env_,
                                FetchOptions{env_.limits.manifest_timeout,
                                             env_.limits.manifest_max_bytes, "the update manifest"},
                                sink);
        if (!status) {
            last_error = std::move(status).error();
            continue;
        }
        // A 204 ends the search with no release, without asking later endpoints.
        if (*status == 204) return std::optional<Release>();
        // Any other status, a transport error or an unreadable manifest moves on to the next
        // endpoint, keeping only the latest error.
        if (*status != 200) {
            last_error = "the update feed answered with status " + std::to_string(*status);
            continue;
        }
        auto release = parse_manifest(body, current_platform());
        if (!release) {
            last_error = std::move(release).error();
            continue;
        }
        // A release that is not newer also ends the search; later endpoints are not asked.
        if (compare_precedence(release->version, current_) <= 0) return std::optional<Release>();
        return std::optional<Release>(std::move(release).value());
    }
    return err(std::move(last_error));
}

Result<Unit> Updater::check_release_rule(const Release& release) const {
    const auto refused = [](const std::string& why) {
        return err("the update's signature is refused: " + why);
    };
    // The trusted comment is checked against the configured key before its content is parsed.
    if (auto genuine = minisign::verify_trusted_comment(settings_.key, release.signature);
        !genuine) {
        return refused(genuine.error());
    }
    auto signed_release = parse_release_comment(release.signature.trusted_comment);
    if (!signed_release) return refused(signed_release.error());
    // Both texts are semantic versions here, which hold nothing but [0-9A-Za-z.+-].
    if (signed_release->version_text != release.version_text) {
        return refused("it is for version " + signed_release->version_text +
                       ", not for the offered version " + release.version_text);
    }
    // The signed file name must match the product, so a signature made for another file cannot
    // approve this one.
    if (signed_release->file != env_.product_file) {
        return refused("it is for another file than " + env_.product_file);
    }
    // Compares the signed version, whose text has just been shown equal to the offered one.
    if (compare_precedence(signed_release->version, current_) <= 0) {
        return err("the offered version " + release.version_text +
                   " is not newer than the running version " + env_.current_version);
    }
    return Unit{};
}

Result<StagedInstaller> Updater::download(const Release& release,
                                          const DownloadProgress& progress) const {
    // The address, the signature rule and the program path are all checked before any temporary
    // file exists, so a refused release leaves no file.
    if (auto ok = check_update_url(release.url); !ok) return err("the new version: " + ok.error());
    if (auto ok = check_release_rule(release); !ok) return err(std::move(ok).error());
    if (env_.executable.empty()) return err(std::string("the program's own file is unknown"));
    auto [dir, base] = split_path(env_.executable);
    if (base.empty()) return err(std::string("the program's own file is unknown"));

    StagedInstaller staged;
    // The folder stays open in the StagedInstaller, and every later step names files relative to
    // it.
    staged.dir_fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (staged.dir_fd_ < 0)
        return err("the program's folder cannot be opened: " + errno_text(errno));
    // The program's file must be a regular file before anything is written beside it.
    if (auto t = target_status(staged.dir_fd_, base); !t) return err(std::move(t).error());
    staged.target_name_ = base;

    // A private temporary file beside the program, so that the final rename stays on one file
    // system: a fresh random name, created exclusively, readable and writable by us alone.
    // It is locked at once; should a clean-up of another start have locked it first (it is
    // about to remove it), another name is taken.
    const std::string stem = update_file_stem(base);
    // At most 16 names are tried; the loop ends as soon as a file is held.
    for (int attempt = 0; attempt < 16 && staged.fd_ < 0; ++attempt) {
        // 8 random bytes give the 16 hex digits of the name; hex also holds the terminating NUL.
        std::uint8_t random[kUpdateFileRandomDigits / 2];
        randombytes_buf(random, sizeof random);
        char hex[sizeof random * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, random, sizeof random);
        const std::string name = stem + hex;
        const int fd = openat(staged.dir_fd_, name.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            // (A file system without locks gives another error: the file is used unlocked.)
            if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
                close(fd);
                continue;
            }
            staged.fd_ = fd;
            staged.name_ = name;
        } else if (errno != EEXIST) {
            return err("no temporary file can be made in the program's folder: " +
                       errno_text(errno));
        }
    }
    if (staged.fd_ < 0)
        return err(std::string("no temporary file can be made in the program's folder"));
    // Sets exactly 0600 whatever the umask removed at creation.
    if (fchmod(staged.fd_, 0600) != 0) {
        return err("the temporary file's permissions cannot be set: " + errno_text(errno));
    }

    FetchSink sink;
    bool started = false;
    sink.head = [&](long status, std::optional<std::uint64_t> length) {
        // Progress starts only for a 200 answer; an error page gives none.
        if (status != 200) return;
        started = true;
        if (progress.started) progress.started(length);
    };
    sink.body = [&](const char* data, std::size_t size, std::string* failure) {
        if (auto w = write_all(staged.fd_, data, size); !w) {
            *failure = std::move(w).error();
            return false;
        }
        // Counts bytes written, used below to refuse an empty download.
        staged.size_ += size;
        if (progress.received) progress.received(size);
        return true;
    };
    auto status = https_get(release.url, env_,
                            FetchOptions{env_.limits.installer_timeout,
                                         env_.limits.installer_max_bytes, "the new version"},
                            sink);
    // On any error return from here on, the staged object's destructor removes the partial file.
    if (!status) return err(std::move(status).error());
    if (*status != 200) {
        return err("the download of the new version answered with status " +
                   std::to_string(*status));
    }
    if (staged.size_ == 0) return err(std::string("the downloaded file is empty"));
    if (!started && progress.started) progress.started(staged.size_);
    if (progress.finished) progress.finished();

    // Nothing of the file is used before its signature holds.
    if (auto v = minisign::verify_file(settings_.key, release.signature, staged.fd_,
                                       env_.limits.installer_max_bytes);
        !v) {
        return err("the downloaded file failed its signature check: " + v.error());
    }
    // The file is handed over still open and locked; install renames it later.
    return staged;
}

Result<Unit> Updater::install(StagedInstaller staged) const {
    // A moved-from or default StagedInstaller has no descriptor and is refused.
    if (!staged) return err(std::string("nothing has been downloaded to install"));
    // The program is examined again, since it may have changed after the download.
    auto target = target_status(staged.dir_fd_, staged.target_name_);
    if (!target) return err(std::move(target).error());
    // Only the program's permission bits are copied, masked to 0777, so setuid, setgid and sticky
    // bits are dropped.
    if (fchmod(staged.fd_, target->st_mode & 0777) != 0) {
        return err("the new version's permissions cannot be set: " + errno_text(errno));
    }
    // Data is flushed before the rename, so the program's name never points at a file whose
    // content is not yet on disk.
    if (fsync(staged.fd_) != 0) return err("the new version cannot be saved: " + errno_text(errno));
    struct stat mine {
    }, named{};
    // The temporary name must still lead to the file that was written, or the rename would install
    // some other file.
    if (fstat(staged.fd_, &mine) != 0 ||
        fstatat(staged.dir_fd_, staged.name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(mine, named)) {
        return err(
            std::string("the downloaded file was moved or replaced before it was installed"));
    }
    // Both names are in the one opened folder, so the rename replaces the program in a single
    // step.
    if (renameat(staged.dir_fd_, staged.name_.c_str(), staged.dir_fd_,
                 staged.target_name_.c_str()) != 0) {
        return err("the new version cannot take the program's place: " + errno_text(errno));
    }
    // The rename has happened: the name is the program's now, and must not be removed.
    staged.name_.clear();
    // Flushes the folder so the rename itself is kept; its result is not reported, since the
    // program is already replaced.
    fsync(staged.dir_fd_);
    // staged's destructor now closes both descriptors, with no name left to unlink.
    return Unit{};
}

}  // namespace vorn::shell
