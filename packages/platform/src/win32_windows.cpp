/*
 * Converts text between UTF-8 and UTF-16, moves handles between the system and C runtime
 * descriptors, and turns system error codes into IoError. The conversions call the system twice,
 * first for the length and then to fill a string of that size. last_error() and fail() build on
 * error(), which reads the system's message through narrow().
 */
#include <algorithm>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "packages/platform/src/win32.hpp"

namespace zantrove::win32 {

std::wstring wide(std::string_view text) {
    // The system call reports a length of 0 as an error, so empty text is answered here.
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                          nullptr);
    return result;
}

std::optional<std::string> narrow_exact(std::wstring_view text) {
    if (text.empty()) return std::string();
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    // Empty text has returned already, so a size of 0 can only mean that the conversion failed.
    if (size == 0) return std::nullopt;
    std::string result(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), result.data(),
                          size, nullptr, nullptr);
    return result;
}

std::vector<std::string> split_string_list(std::wstring_view list) {
    std::vector<std::string> strings;
    while (!list.empty()) {
        // Without a final NUL, find() gives npos, which min() cuts to the rest of the list.
        const std::size_t end = std::min(list.find(L'\0'), list.size());
        if (end > 0) {
            if (auto text = narrow_exact(list.substr(0, end))) strings.push_back(std::move(*text));
        }
        // Skips the string and its NUL. The cap is for a last string without a NUL, where end + 1
        // would pass the end of the list.
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    return strings;
}

std::string text(const std::filesystem::path& path) {
    return narrow(path.native());
}

void* handle_of(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

UniqueHandle duplicate_handle(int fd) {
    const HANDLE handle = handle_of(fd);
    HANDLE copy = nullptr;
    // INVALID_HANDLE_VALUE would name this process itself.
    if (handle == INVALID_HANDLE_VALUE || !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(),
                                                             &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        throw last_error();
    }
    return UniqueHandle(copy);
}

UniqueFd into_fd(UniqueHandle handle, int flags) {
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags | _O_BINARY);
    // On this throw `handle` still owns the system handle and its destructor closes it; release()
    // may come only once the descriptor has taken over.
    if (fd < 0) throw IoError::last();
    handle.release();
    return UniqueFd(fd);
}

IoError error(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system writes the address of its own allocation into
    // `buffer`, hence the cast here and the LocalFree below.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length > 0 ? narrow(std::wstring_view(buffer, length)) : "Unknown error";
    if (buffer != nullptr) ::LocalFree(buffer);
    // System messages end with a line break, which would separate the text from the code appended
    // next.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return IoError(text + " (os error " + std::to_string(code) + ")",
                   std::error_code(static_cast<int>(code), std::system_category()));
}

IoError last_error() {
    return error(::GetLastError());
}

void fail(std::string message, unsigned long code) {
    throw Error(std::move(message), std::make_exception_ptr(error(code)));
}

}  // namespace zantrove::win32
