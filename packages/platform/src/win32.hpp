#pragma once

// Helpers of the Windows sources of this package: text between UTF-8 and the system's UTF-16, and errors from the
// system's error codes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/unique_fd.hpp"
#include "packages/platform/src/unique_handle.hpp"

namespace zantrove::win32 {

// UTF-8 to UTF-16 and back; bytes that are not valid UTF-8 (or unpaired surrogates) become U+FFFD.
std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);
// UTF-16 to UTF-8, nothing when the text is not valid UTF-16 (an unpaired surrogate).
std::optional<std::string> narrow_exact(std::wstring_view text);
// The strings of a list in which each ends with a NUL (a REG_MULTI_SZ or a language list), in order: the empty ones
// and those that are not valid UTF-16 are left out.
std::vector<std::string> split_string_list(std::wstring_view list);
// A path as UTF-8 text (path::string() would give the ANSI code page's bytes).
std::string text(const std::filesystem::path& path);

// The system's handle under a C runtime descriptor (it stays the descriptor's).
void* handle_of(int fd);
// A second handle of ours to the descriptor's object, not inherited by children. Throws IoError.
UniqueHandle duplicate_handle(int fd);
// Hands a handle over to a new C runtime descriptor (opened with `flags` and binary), which closes it from then on.
// Throws IoError, and the handle is closed then.
UniqueFd into_fd(UniqueHandle handle, int flags);

// The system's error (a GetLastError code) as an IoError: the system's description, then "(os error {code})".
IoError error(unsigned long code);
IoError last_error();

// Throws Error(message) with the system's error as its cause.
[[noreturn]] void fail(std::string message, unsigned long code);

}  // namespace zantrove::win32
