/*
 * Installs a CLI image in stages: the bytes are written under a random name beside the
 * destination, the staged copy is asked for its version, and only then is the installation lock
 * taken and the copy renamed over the destination. A StagedCli owns the temporary file throughout
 * and deletes it unless ownership is released. Sweeps of the folder clear staged and retired files
 * that earlier runs left behind.
 */
#include "apps/service/src/installation/cli_install.hpp"

#include <algorithm>
#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include "apps/service/src/diagnostics/log.hpp"
#include "apps/service/src/installation/cli_version.hpp"
#include "packages/base/src/blocking_step.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"
#include "packages/base/src/text.hpp"
#include "packages/platform/src/file_io.hpp"
#include "packages/platform/src/fs.hpp"
#include "packages/platform/src/paths.hpp"
#include "packages/platform/src/process.hpp"

namespace zantrove {

namespace fs = std::filesystem;

namespace {

// Bounds the search for a free staged name, so that repeated clashes end in an error instead of an
// endless loop.
constexpr int kStagingAttempts = 1000;

[[noreturn]] void fail_with_errno(std::string message, int error_number) {
    throw Error(std::move(message), std::make_exception_ptr(IoError::from_errno(error_number)));
}

std::string random_alphanumeric(std::size_t length) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread needs no locking. A repeated name does no harm, since stage_cli
    // draws again when the file exists.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // The array holds 62 characters and a terminating zero, so sizeof is 63 and the highest index
    // drawn is 61, the last digit.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += kAlphabet[pick(generator)];
    return text;
}

// An empty text passes, so callers must fix the length first.
bool all_hex(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// Groups of 8, 4, 4, 4 and 12 digits and four hyphens make 36 characters. The version and variant
// digits are not checked.
bool is_hyphenated_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t at : {8u, 13u, 18u, 23u}) {
        if (text[at] != '-') return false;
    }
    return all_hex(text.substr(0, 8)) && all_hex(text.substr(9, 4)) && all_hex(text.substr(14, 4)) &&
           all_hex(text.substr(19, 4)) && all_hex(text.substr(24, 12));
}

// A UUID in any of its usual spellings: 32 digits, hyphenated, hyphenated in braces, or as a URN.
bool is_uuid_text(std::string_view text) {
    if (text.size() == 32) return all_hex(text);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') return is_hyphenated_uuid(text.substr(1, 36));
    // The prefix is 9 characters and is matched in lower case only, so an accepted URN is 45
    // characters long.
    if (text.starts_with("urn:uuid:")) return is_hyphenated_uuid(text.substr(9));
    return is_hyphenated_uuid(text);
}

// A staged copy: the prefix, 6 letters or digits, the executable suffix.
bool is_staged_name(std::string_view name) {
    std::string_view prefix = kStagedPrefix;
    std::string_view suffix = kExeSuffix;
    // The exact length comes first: it leaves 6 characters for the middle and keeps prefix and
    // suffix from overlapping.
    if (name.size() != prefix.size() + 6 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                       name.end() - static_cast<std::ptrdiff_t>(suffix.size()), [](char c) {
                           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
                       });
}

// The sweep deletes files on the strength of this match, so loosening it would put unrelated files
// in the folder at risk.
bool is_retired_image_name(std::string_view name) {
    std::string_view prefix = kRetiredPrefix;
    std::string_view suffix = kExeSuffix;
    // The minimum length also keeps the subtraction below from wrapping around.
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
        return false;
    }
    return is_uuid_text(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

}  // namespace

fs::path default_cli_path(const Paths& paths) {
    return paths.tool() / (std::string(kCliFileName) + kExeSuffix);
}

// The source is left with an empty path, so its destructor removes nothing and the file has one
// owner.
StagedCli::StagedCli(StagedCli&& other) noexcept : path_(other.release()) {}

StagedCli& StagedCli::operator=(StagedCli&& other) noexcept {
    // The file held so far is deleted before the new one is taken. Without the self-check,
    // assigning an object to itself would delete its own file.
    if (this != &other) {
        discard();
        path_ = other.release();
    }
    return *this;
}

StagedCli::~StagedCli() {
    discard();
}

// Runs in the destructor and in move assignment, so a failed removal is ignored rather than
// thrown.
void StagedCli::discard() noexcept {
    std::error_code ignored;
    if (!path_.empty()) fs::remove(path_, ignored);
}

// The file stays on disk and becomes the caller's concern; the emptied path leaves the destructor
// nothing to delete.
fs::path StagedCli::release() {
    return std::exchange(path_, fs::path());
}

asio::awaitable<std::string> read_bundled_cli(fs::path path) {
    auto read = [path] {
        try {
            std::optional<std::string> bytes = read_file_if_exists(path);
            // A missing file is turned into an error here so that it gets the same message below
            // as other read failures.
            if (!bytes) throw IoError::from_errno(ENOENT);
            return std::move(*bytes);
        } catch (...) {
            rethrow_with("Could not read bundled CLI " + path.string() + ".");
        }
    };
    auto reading = blocking_step(std::move(read), "Bundled CLI read task failed.");
    co_return co_await std::move(reading);
}

asio::awaitable<CliInstallOutcome> install_cli_release(std::string bytes, fs::path destination,
                                                       SemanticVersion requested) {
    auto stage = [bytes = std::move(bytes), destination] { return stage_cli(bytes, destination); };
    auto staging = blocking_step(std::move(stage), "The update staging task ended abnormally.");
    // From here on the staged file goes with `staged` whenever the routine fails.
    StagedCli staged = co_await std::move(staging);

    std::optional<SemanticVersion> staged_version;
    try {
        auto health_check = cli_version(staged.path());
        staged_version = co_await std::move(health_check);
    } catch (...) {
        rethrow_with("The downloaded update failed its health check.");
    }
    // A mismatch in either direction is refused: an image reporting 1.3.0 does not pass for a
    // requested 1.2.0.
    if (*staged_version != requested) {
        throw Error("The downloaded update reports version " + staged_version->to_string() + ", but release " +
                    requested.to_string() + " was requested.");
    }

    // Staging and the health check are done before the lock is taken, so they do not hold up other
    // installers. The installed version is read under the lock, so no installer using the same
    // lock can change the image between the comparison and the rename.
    auto take_lock = [destination] { return acquire_install_lock(destination); };
    auto locking = blocking_step(std::move(take_lock), "CLI installation lock task failed.");
    InstallLock lock = co_await std::move(locking);
    std::optional<SemanticVersion> installed;
    try {
        auto probe = cli_version(destination);
        installed = co_await std::move(probe);
    } catch (...) {
        // No tool, a broken one or one that does not answer: replaced like an older one.
    }
    // An equal version counts as current: with 1.2.0 installed, requests for 1.2.0 and 1.1.0 stop
    // here, and 1.3.0 goes on.
    if (installed && *installed >= requested) {
        // Released first so that a failed removal is reported, where the destructor would ignore
        // it.
        fs::path superseded = staged.release();
        with_context("Could not remove a superseded staged CLI.", [&] { remove_file(superseded); });
        co_return CliAlreadyCurrent{destination, *installed};
    }
    replace_cli_image(lock, staged);
    co_return CliInstalled{destination};
}

// Staging in the destination's own folder lets the later rename stay within one directory. The
// file behind the returned owner is complete, executable, flushed and closed.
StagedCli stage_cli(std::string_view bytes, const fs::path& destination) {
    fs::path folder = destination.parent_path();
    if (folder.empty()) throw Error("The CLI destination has no parent directory.");
    std::error_code created;
    fs::create_directories(folder, created);
    // A folder that already exists leaves the code clear.
    if (created) {
        throw Error("Could not create CLI directory " + folder.string() + ".",
                    std::make_exception_ptr(IoError(created)));
    }

    // Copies staged by installers that were killed before they could delete them.
    sweep_stale_files(folder, is_staged_name);

    std::optional<UniqueFd> file;
    fs::path path;
    for (int attempt = 0; !file; ++attempt) {
        path = folder / (kStagedPrefix + random_alphanumeric(6) + kExeSuffix);
        try {
            file = create_new_file(path);
        } catch (const IoError& failure) {
            // A name in use is never reused: another random part is drawn.
            if (failure.code() != std::errc::file_exists || attempt + 1 >= kStagingAttempts) {
                // Reached at once for any other error, and for a name clash when attempt is 999,
                // the 1000th try.
                rethrow_with("Could not create a unique staged CLI.");
            }
        }
    }
    // Ownership starts only after this call has created the file, so a failure below deletes it,
    // while a clash above cannot delete someone else's.
    StagedCli staged(path);
    if (int error = write_all(file->get(), bytes)) fail_with_errno("Could not write the staged CLI.", error);
    with_context("Could not write the staged CLI.", [&] { make_executable(*file); });
    with_context("Could not flush the staged CLI.", [&] { flush_file(*file); });
    // Closed before the version check, because Unix systems can refuse to execute a file that is
    // still open for writing.
    file.reset();
    return staged;
}

InstallLock acquire_install_lock(const fs::path& destination) {
    fs::path folder = destination.parent_path();
    if (folder.empty()) throw Error("The CLI installation has no parent directory.");
    // The lock sits on a file of its own because the image is replaced by rename: a lock on the
    // old image would not keep out a process that opens the new one.
    fs::path lock_path = folder / kInstallLockName;
    std::optional<FileLock> lock;
    try {
        lock.emplace(FileLock::open(lock_path));
    } catch (const Error& failure) {
        // The installation names this step itself, over the system's error.
        throw Error("Could not open the CLI installation lock.", failure.cause());
    }
    with_context("Could not acquire the CLI installation lock.", [&] { lock->lock(); });
    return InstallLock{destination, std::move(*lock)};
}

void replace_cli_image(InstallLock& lock, StagedCli& staged) {
    // Taking the target from the lock ensures that the path replaced is the one that was locked.
    const fs::path& destination = lock.destination;
    fs::path folder = destination.parent_path();
    if (folder.empty()) throw Error("CLI destination has no parent.");
    sweep_retired_images(folder);
    // One rename replaces the name; a process running the old image keeps it, so there is never a moment without
    // a tool at the destination and no image needs to be moved aside.
    std::error_code moved;
    fs::rename(staged.path(), destination, moved);
    if (moved) {
        throw Error("Could not install the staged CLI; the previous image was restored.",
                    std::make_exception_ptr(IoError(moved)));
    }
    // The staged name is gone after the rename, so the owner must forget it. On failure the throw
    // above skips this, and the owner still deletes the copy.
    staged.release();
    sweep_retired_images(folder);
}

void sweep_retired_images(const fs::path& folder) {
    std::error_code listed;
    // A folder that cannot be listed ends the loop quietly, leaving its files to a later sweep.
    for (fs::directory_iterator entry(folder, listed), end; !listed && entry != end; entry.increment(listed)) {
        if (!is_retired_image_name(to_utf8_text(entry->path().filename().native()))) continue;
        std::error_code read;
        // The entry itself is examined, not what it links to, so a link with a matching name is
        // left alone, as is an entry whose status cannot be read.
        const fs::file_type type = entry->symlink_status(read).type();
        if (read || type == fs::file_type::directory || type == fs::file_type::symlink) continue;
        try {
            remove_file(entry->path());
        } catch (const IoError& failure) {
            // One file that cannot be removed does not stop the sweep or fail the installation
            // around it.
            log::info("zantrove::installation",
                      "Retired CLI image is still in use; cleanup will retry at the next launch or installation.",
                      {{"path", to_utf8_text(entry->path().native())}, {"error", failure.message()}});
        }
    }
}

bool remove_cli_binary(const fs::path& path) {
    // The name must match exactly, so a path to some other executable is refused before anything
    // is removed; the folder plays no part.
    if (path.filename().native() != std::string(kCliFileName) + kExeSuffix) {
        throw Error("Refusing to remove unexpected executable " + path.string() + ".");
    }
    return with_context("Could not remove CLI binary " + path.string() + ".", [&] { return remove_file(path); });
}

}  // namespace zantrove
