/*
 * Implements the file operations with Win32 calls. atomic_write::replace follows one fixed order:
 * create the parent folders, sweep stale leftovers, write and flush a temporary sibling, ask the
 * optional condition, then move the sibling over the target. Folder creation returns system error
 * codes that callers wrap in a message. Links need care throughout, because some calls describe
 * the link and others follow it.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/atomic_write.hpp"
#include "packages/platform/src/fs.hpp"
#include "packages/platform/src/os_path.hpp"
#include "packages/platform/src/win32.hpp"

namespace zantrove {

namespace fs = std::filesystem;

namespace {

// Lets others read, write, rename or delete a file while it is open here. Without
// FILE_SHARE_DELETE, a reader would block the replacement of the file it is reading.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The attributes of a replaced file that its replacement keeps.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A symbolic link or a junction: a reparse point whose tag is a name surrogate.
bool is_link(const fs::path& path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
    // dwReserved0 holds the reparse tag only when the reparse attribute is set, hence the test
    // above. Reparse points that do not stand for another name are not counted as links.
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(os_path(path), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    ::FindClose(search);
    return IsReparseTagNameSurrogate(found.dwReserved0);
}

bool is_folder(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(os_path(path));
    // INVALID_FILE_ATTRIBUTES has every bit set, so it would pass the folder test if it were not
    // ruled out first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_missing(DWORD error) {
    // Windows reports a missing last component and a missing parent folder with different codes;
    // both mean that nothing is there.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Creates the folder with its missing parents: 0 or the system's error of the first failure. New folders take the
// access rights of their parent (below the user's profile, this user's alone).
DWORD create_dir_chain(const fs::path& path) {
    const fs::path& folder = path;
    // The deepest folder is tried first. With only "C:\x" present, "C:\x\y\z" fails with
    // ERROR_PATH_NOT_FOUND, the recursion creates "C:\x\y", and the second attempt creates z.
    if (::CreateDirectoryW(os_path(folder), nullptr)) return 0;
    DWORD error = ::GetLastError();
    // The name may be taken by a file, so only a folder counts as success.
    if (error == ERROR_ALREADY_EXISTS) return is_folder(folder) ? 0 : ERROR_DIRECTORY;
    if (error != ERROR_PATH_NOT_FOUND) return error;
    fs::path parent = folder.parent_path();
    // Ends the recursion at a relative name without a parent, or at a root, which is its own
    // parent.
    if (parent.empty() || parent == folder) return error;
    if (DWORD parent_error = create_dir_chain(parent)) return parent_error;
    if (::CreateDirectoryW(os_path(folder), nullptr)) return 0;
    error = ::GetLastError();
    // Another process may have created the folder between the two attempts.
    if (error == ERROR_ALREADY_EXISTS) return is_folder(folder) ? 0 : ERROR_DIRECTORY;
    return error;
}

// The path without the separators that end it (CreateDirectoryW and FindFirstFileW take no trailing separator).
fs::path without_trailing_separators(const fs::path& path) {
    fs::path::string_type text = path.native();
    // "C:\data\\" becomes "C:\data", but "C:\" keeps its separator, since "C:" alone would mean
    // the current folder of that drive. A lone "\" stays as well.
    while (text.size() > 1 && (text.back() == L'\\' || text.back() == L'/') && text[text.size() - 2] != L':')
        text.pop_back();
    return fs::path(text);
}

}  // namespace

void ensure_private_dir(const fs::path& given) {
    const fs::path path = without_trailing_separators(given);
    // These are the attributes of the entry itself, so a link shows up as a reparse point and is
    // not followed.
    const DWORD attributes = ::GetFileAttributesW(os_path(path));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (DWORD error = create_dir_chain(path)) {
            win32::fail("Failed to create private zantrove directory " + win32::text(given) + ".", error);
        }
        return;
    }
    // Must come before the folder test, because a junction or a link to a folder carries the
    // directory attribute too.
    if (is_link(path, attributes)) {
        throw Error("Refusing to use " + win32::text(given) +
                    " because the private zantrove directory is a symbolic link.");
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        throw Error("Cannot use " + win32::text(given) +
                    " as the private zantrove directory because it is not a directory.");
    }
}

void ensure_user_private_dir(const fs::path& path) {
    // Windows keeps no folder of this program in a place that others share: the private folders lie below the
    // user's profile, whose access rights are this user's alone.
    ensure_private_dir(path);
}

UniqueFd open_lock_file(const fs::path& path) {
    // The link itself is opened (never followed) and then refused, as on the other systems.
    UniqueHandle file(::CreateFileW(os_path(path), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) win32::fail("Failed to open zantrove lock " + win32::text(path) + ".", ::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) {
        win32::fail("Failed to open zantrove lock " + win32::text(path) + ".", ::GetLastError());
    }
    // Stricter than is_link: any reparse point is refused here, whatever its tag.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        win32::fail("Failed to open zantrove lock " + win32::text(path) + ".", ERROR_CANT_ACCESS_FILE);
    }
    return win32::into_fd(std::move(file), _O_RDWR);
}

bool atomic_write::replace(const fs::path& path, std::string_view bytes, const std::function<bool()>& still_current) {
    const wchar_t* target = os_path(path);
    fs::path parent = path.parent_path();
    // A bare "name" has no parent and "dir\" has no file name; both are refused before anything is
    // created.
    if (parent.empty() || !path.has_filename()) {
        throw Error("Cannot securely write " + win32::text(path) + " because it has no parent directory.");
    }
    if (DWORD error = create_dir_chain(without_trailing_separators(parent))) {
        win32::fail("Failed to create directory " + win32::text(parent) + ".", error);
    }
    sweep_stale_files(parent, atomic_write::is_temporary_name);

    // A file being replaced keeps its attributes (hidden, system...); anything else (nothing there, a link) becomes
    // a plain file.
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    const DWORD old_attributes = ::GetFileAttributesW(target);
    // An archive and compressed file passes on only the archive attribute. If none of the kept
    // ones is set, FILE_ATTRIBUTE_NORMAL stays, which is valid only on its own.
    if (old_attributes != INVALID_FILE_ATTRIBUTES &&
        (old_attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        (old_attributes & kKeptAttributes) != 0) {
        attributes = old_attributes & kKeptAttributes;
    }

    // The sibling lies in the target's folder because the move below is not allowed to copy and so
    // fails between volumes.
    const fs::path temporary = parent / atomic_write::temporary_name();
    // Shared for deletion, so that it can be renamed while still open.
    UniqueHandle file(
        ::CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, kShareAll, nullptr, CREATE_NEW, attributes, nullptr));
    // CREATE_NEW fails when the name is already taken, so an existing file is not overwritten.
    if (!file) win32::fail("Failed to create temporary file " + win32::text(temporary) + ".", ::GetLastError());

    // The handle is closed first, because a deleted file keeps its name until its last handle
    // closes. The error comes in as a value, since these calls can replace the last error.
    auto fail = [&](std::string message, DWORD error) {
        file.reset();
        ::DeleteFileW(temporary.c_str());
        win32::fail(std::move(message), error);
    };

    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, and a plain cast would turn 4 GiB into 0. In pieces of
        // at most 1 GiB, 2.5 GiB goes out as 1, 1 and 0.5.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        // A call that succeeds but writes nothing also stops here, since the loop would otherwise
        // make no progress.
        if (!::WriteFile(file.get(), bytes.data(), chunk, &written, nullptr) || written == 0) {
            fail("Failed to write temporary file " + win32::text(temporary) + ".", ::GetLastError());
        }
        bytes.remove_prefix(written);
    }
    // The content has to be on disk before the target's name refers to it, or a crash could expose
    // an incomplete file.
    if (!::FlushFileBuffers(file.get())) {
        fail("Failed to flush temporary file " + win32::text(temporary) + ".", ::GetLastError());
    }
    atomic_write::before_rename(temporary);
    // An empty function means no condition. The question comes right before the move, so that
    // little time passes between the answer and the replacement.
    if (still_current && !still_current()) {
        file.reset();
        ::DeleteFileW(temporary.c_str());
        return false;
    }
    // MOVEFILE_WRITE_THROUGH makes the call return only once the move has reached the disk, so no
    // separate flush of the folder follows.
    if (!::MoveFileExW(temporary.c_str(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        fail("Failed to atomically replace " + win32::text(path) + " with the completed setup file.", ::GetLastError());
    }
    return true;
}

fs::path atomic_write::resolve_links(const fs::path& path) {
    // Opening without FILE_FLAG_OPEN_REPARSE_POINT follows the links. Access 0 is enough to ask
    // for the name, and FILE_FLAG_BACKUP_SEMANTICS lets folders be opened too.
    UniqueHandle file(
        ::CreateFileW(os_path(path), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return path;
    // The final path carries the extended-length prefix ("\\?\C:\...").
    std::wstring resolved(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(file.get(), resolved.data(),
                                                         static_cast<DWORD>(resolved.size()), FILE_NAME_NORMALIZED);
        if (length == 0) return path;
        // On success the length excludes the terminator; if the buffer is too small it is the size
        // needed, terminator included. A path of 300 characters first gives 301 for the 260
        // available, then 300 with a buffer of 301.
        if (length < resolved.size()) {
            resolved.resize(length);
            return fs::path(resolved);
        }
        resolved.resize(length);
    }
}

void make_executable(const UniqueFd&) {
    // Whether a file runs as a program depends on its name (.exe), not on its access rights.
}

void flush_file(const UniqueFd& file) {
    if (!::FlushFileBuffers(win32::handle_of(file.get()))) throw win32::last_error();
}

bool remove_file(const fs::path& path) {
    const wchar_t* name = os_path(path);
    if (::DeleteFileW(name)) return true;
    // Kept because the calls below can replace the last error; if they do not help, the failure of
    // DeleteFileW is the one reported.
    const DWORD error = ::GetLastError();
    if (is_missing(error)) return false;
    // A link to a folder is removed as a folder (the folder it points to stays).
    const DWORD attributes = ::GetFileAttributesW(name);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && ::RemoveDirectoryW(name)) {
        return true;
    }
    throw win32::error(error);
}

std::optional<std::string> read_file_if_exists(const fs::path& path, std::size_t max_bytes) {
    const wchar_t* name = os_path(path);
    UniqueHandle file(
        ::CreateFileW(name, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = ::GetLastError();
        if (is_missing(error)) return std::nullopt;
        // Opening a folder without FILE_FLAG_BACKUP_SEMANTICS fails as access denied, so this
        // lookup tells a folder from a real lack of rights.
        if (error == ERROR_ACCESS_DENIED && is_folder(path)) throw win32::error(ERROR_DIRECTORY);
        throw win32::error(error);
    }
    const auto not_regular = [] {
        return IoError("not a regular file", std::error_code(EINVAL, std::system_category()));
    };
    // Pipes and character devices can be opened by name as well; they are refused before anything
    // is read from them.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) throw not_regular();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) throw win32::last_error();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) throw win32::error(ERROR_DIRECTORY);
    const auto too_large = [max_bytes] {
        return IoError("file is larger than " + std::to_string(max_bytes) + " bytes",
                       std::error_code(EFBIG, std::system_category()));
    };
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4,294,967,301.
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size > max_bytes) throw too_large();
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        DWORD count = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr)) throw win32::last_error();
        // A successful read of 0 bytes marks the end of the file.
        if (count == 0) break;
        // The file may have grown since it was measured.
        if (count > max_bytes - content.size()) throw too_large();
        // content.size() stays within max_bytes, so the subtraction in the check above cannot
        // wrap.
        content.append(buffer, count);
    }
    return content;
}

void sweep_stale_files(const fs::path& folder, const std::function<bool(std::string_view)>& ours) {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((folder / L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    FILETIME now_time{};
    ::GetSystemTimeAsFileTime(&now_time);
    const auto ticks = [](const FILETIME& time) {  // 100 ns since 1601
        // The ratio gives the count its unit, so chrono converts when comparing with kStaleAfter:
        // one minute is 600,000,000 ticks.
        return std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>(
            static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime));
    };
    const auto now = ticks(now_time);
    do {
        // In a do-while loop, continue jumps to the condition, so FindNextFileW still advances.
        // This also skips the "." and ".." entries.
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
        if (!ours(win32::narrow(found.cFileName))) continue;
        // Younger files may belong to a writer still at work. A failed deletion is ignored, and a
        // later sweep can try again.
        if (now - ticks(found.ftLastWriteTime) > kStaleAfter) ::DeleteFileW((folder / found.cFileName).c_str());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

int write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        // _write returns an int, so a piece of at most 1 GiB keeps the returned count within its
        // positive range.
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30));
        const int written = ::_write(fd, bytes.data(), chunk);
        // A result of 0 is reported as EIO, because repeating it could loop forever.
        if (written <= 0) return written < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

}  // namespace zantrove
