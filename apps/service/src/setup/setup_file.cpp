/*
 * Detects whether a file changed between reading and replacing it, without a lock.
 * read_file_version records size, modification time and content; replace_if_current and
 * remove_if_current compare them again just before acting and answer false on a difference.
 * repeat_while_changing turns that answer into a bounded number of new attempts, so its callback
 * must read the file afresh.
 */
#include "apps/service/src/setup/setup_file.hpp"

#include <cerrno>
#include <system_error>

#include "packages/base/src/error.hpp"
#include "packages/base/src/text.hpp"
#include "packages/platform/src/fs.hpp"

namespace zantrove::setup {

namespace fs = std::filesystem;

namespace {

struct Stamp {
    std::optional<std::uintmax_t> size;
    std::optional<fs::file_time_type> modified;
};

// A value that cannot be read stays empty instead of failing. A missing file therefore has two
// empty fields, which compare equal as long as it stays missing.
Stamp stamp_of(const fs::path& path) {
    Stamp stamp;
    std::error_code error;
    std::uintmax_t size = fs::file_size(path, error);
    if (!error) stamp.size = size;
    fs::file_time_type modified = fs::last_write_time(path, error);
    if (!error) stamp.modified = modified;
    return stamp;
}

}  // namespace

// Size and time are compared first because that needs no reading. The content decides in the end,
// since a write of the same length within the clock's resolution leaves both unchanged. A read
// that fails counts as a change.
bool FileVersion::is_current() const {
    Stamp now = stamp_of(path);
    if (now.size != size || now.modified != modified) return false;
    try {
        return read_file_if_exists(path) == content;
    } catch (const std::exception&) {
        return false;
    }
}

FileVersion read_file_version(const fs::path& path,
                              const std::function<std::optional<std::string>(const fs::path&)>& read) {
    FileVersion version;
    version.path = path;
    // Taken before the content: a write that lands in between leaves an older stamp beside newer
    // text, which is_current then rejects.
    Stamp stamp = stamp_of(path);
    version.size = stamp.size;
    version.modified = stamp.modified;
    version.content = read(path);
    return version;
}

std::optional<std::string> read_text_file(const fs::path& path) {
    std::optional<std::string> content = read_file_if_exists(path);
    if (content && !is_utf8_text(*content)) {
        throw IoError("stream did not contain valid UTF-8", std::error_code(EILSEQ, std::system_category()));
    }
    return content;
}

std::optional<std::string> read_setup_file(const fs::path& path) {
    return with_context("Failed to read setup file " + path.string() + ".", [&] { return read_text_file(path); });
}

bool replace_if_current(const FileVersion& version, std::string_view text) {
    return write_setup_file_if(version.path, text, [&] { return version.is_current(); });
}

bool remove_if_current(const FileVersion& version) {
    std::error_code error;
    // The link itself is asked about, so a link whose target is gone does not count as already
    // deleted.
    if (fs::symlink_status(version.path, error).type() == fs::file_type::not_found) return true;
    if (!version.is_current()) return false;
    remove_file(version.path);
    return true;
}

void repeat_while_changing(const fs::path& path, const std::function<bool()>& attempt) {
    // An exception from the attempt ends the loop at once; only the answer false leads to another
    // round.
    for (int i = 0; i < kSetupEditAttempts; ++i) {
        if (attempt()) return;
    }
    throw Error(path.string() + " kept changing while zantrove was editing it; try again in a moment.");
}

}  // namespace zantrove::setup
