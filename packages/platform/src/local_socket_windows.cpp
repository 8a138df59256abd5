/*
 * Implements the client side of a named pipe: building its name, opening it, finding the server's
 * user, and moving bytes. Connecting, writing and reading whole replies are coroutines that
 * suspend on the executor, while receive_now takes bytes for LineReader without going through it.
 * The peer's identity is found in two steps: local_peer gets the server's process id, and
 * peer_user opens that process and reads the user from its token. this_user takes the same token
 * path for the current process, so the two texts can be compared.
 */
#include <algorithm>
#include <cstdint>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
// sddl.h needs the types of windows.h.
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include "packages/platform/src/local_socket.hpp"
#include "packages/platform/src/local_socket_io.hpp"
#include "packages/platform/src/os_path.hpp"
#include "packages/platform/src/unique_handle.hpp"
#include "packages/platform/src/win32.hpp"

// Local endpoints on Windows: named pipes. The client end is opened for overlapped I/O so that reads and writes go
// through the I/O completion port of the caller's executor.

namespace zantrove {

namespace asio = boost::asio;

namespace {

using local_socket_io::kAwaitTuple;
using local_socket_io::throw_io;

// The user of a process's token as a SID text ("S-1-5-21-...").
std::string process_user_sid(HANDLE process) {
    HANDLE raw_token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw_token)) {
        win32::fail("Could not open the pipe process's access token.", ::GetLastError());
    }
    const UniqueHandle token(raw_token);
    // The first call has no buffer and is expected to fail; it serves only to report the size
    // needed, so a length still 0 is the real sign of failure.
    DWORD length = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &length);
    if (length == 0) win32::fail("Could not determine the Windows token user size.", ::GetLastError());
    // The size is rounded up to whole 8-byte words, because the buffer is read as a TOKEN_USER
    // holding a pointer: a length of 44 gives 6 words, or 48 bytes. The SID it points to lies in
    // this same buffer, which must therefore outlive the conversion below.
    std::vector<std::uint64_t> buffer((length + 7) / 8, 0);  // zero-filled, aligned to 8
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size() * 8), &length)) {
        win32::fail("Could not read the Windows token user.", ::GetLastError());
    }
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        win32::fail("Could not encode the Windows user SID.", ::GetLastError());
    }
    // Copied first, because the system allocated the text and it has to be given back with
    // LocalFree.
    std::string sid = win32::narrow(text);
    ::LocalFree(text);
    return sid;
}

}  // namespace

const std::string_view kLocalEndpointKind = "named pipe";
const std::string_view kSystemUserKind = "Windows user";

// Only the name goes into the pipe's path; the folders in Paths play no part here.
std::filesystem::path local_endpoint_path(const Paths&, std::string_view name) {
    return std::filesystem::path(L"\\\\.\\pipe\\" + win32::wide(name));
}

asio::awaitable<LocalSocket> connect_local_socket(std::filesystem::path path,
                                                  std::chrono::milliseconds retry_interval) {
    auto executor = co_await asio::this_coro::executor;
    const wchar_t* name = os_path(path);
    for (;;) {
        // Identification level: the server may learn who the client is, never act as the client.
        HANDLE pipe = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            LocalSocket socket(executor);
            boost::system::error_code code;
            socket.assign(pipe, code);
            // A failed assign has not taken the handle over, so it is closed by hand before the
            // throw.
            if (code) {
                ::CloseHandle(pipe);
                throw IoError(std::error_code(code));
            }
            co_return socket;
        }
        const DWORD error = ::GetLastError();
        // Only a busy pipe is tried again; a missing one, for example, fails at once.
        if (error != ERROR_PIPE_BUSY) throw win32::error(error);
        asio::steady_timer pause(executor, retry_interval);
        auto [waited] = co_await pause.async_wait(kAwaitTuple);
        // A cancelled pause arrives here as an error, which is how the endless loop is left from
        // outside.
        if (waited) throw IoError(std::error_code(waited));
    }
}

LocalPeer local_peer(const LocalSocket& socket) {
    ULONG id = 0;
    if (!::GetNamedPipeServerProcessId(const_cast<LocalSocket&>(socket).native_handle(), &id)) {
        throw win32::last_error();
    }
    // The user stays empty, which tells peer_user to look it up from the process id.
    return LocalPeer{static_cast<ProcessId>(id), {}};
}

std::string peer_user(const LocalPeer& peer) {
    if (!peer.user.empty()) return peer.user;
    // Limited query access is enough to open the process's token, and asks for less than full
    // query access would.
    const UniqueHandle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(peer.process_id)));
    if (!process) win32::fail("Could not authenticate the named pipe peer process.", ::GetLastError());
    return process_user_sid(process.get());
}

std::string this_user() {
    return process_user_sid(::GetCurrentProcess());
}

asio::awaitable<void> write_all(LocalSocket& socket, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        auto [code, count] =
            co_await socket.async_write_some(asio::buffer(bytes.data() + written, bytes.size() - written), kAwaitTuple);
        if (code) throw_io(code);
        if (count == 0) throw IoError("failed to write whole buffer", std::make_error_code(std::errc::io_error));
        // A write may accept only part of the bytes: if 4 of 10 are taken, the next round starts
        // at offset 4 with 6 left.
        written += count;
    }
}

asio::awaitable<std::string> read_to_end(LocalSocket& socket, std::size_t limit) {
    std::string bytes;
    constexpr std::size_t kChunk = 64 * 1024;
    while (bytes.size() < limit) {
        const std::size_t before = bytes.size();
        // The last chunk shrinks to what the limit still allows: with a limit of 100 KiB and full
        // reads, the chunks are 64 and then 36 KiB. A limit of 0 reads nothing.
        bytes.resize(before + std::min(kChunk, limit - before));
        auto [code, count] =
            co_await socket.async_read_some(asio::buffer(bytes.data() + before, bytes.size() - before), kAwaitTuple);
        // Trimmed before the end and error checks, so the returned text never holds the zero bytes
        // that resize added.
        bytes.resize(before + count);
        // A pipe whose server has closed its end reports a broken pipe: that is the end of the reply.
        if (local_socket_io::end_of_stream(code)) break;
        if (code) throw_io(code);
    }
    co_return bytes;
}

std::size_t LineReader::receive_now(char* data, std::size_t size) {
    const HANDLE pipe = socket_.native_handle();
    DWORD available = 0;
    // Peeking tells how much has arrived without taking it or waiting for more. Only a broken pipe
    // marks the end; other failures look like no data.
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
        if (::GetLastError() == ERROR_BROKEN_PIPE) ended_ = true;
        return 0;
    }
    if (available == 0) return 0;
    const UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return 0;
    OVERLAPPED overlapped{};
    // The low bit keeps this read's completion off the executor's completion port; the bytes are there already.
    overlapped.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(event.get()) | 1);
    // Asking for no more than the peek reported lets the read finish from bytes already in the
    // pipe.
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, available));
    if (!::ReadFile(pipe, data, wanted, nullptr, &overlapped) && ::GetLastError() != ERROR_IO_PENDING) return 0;
    DWORD count = 0;
    // Waits for a read that was still pending, since data, overlapped and the event must stay
    // alive until the system is done with them.
    if (!::GetOverlappedResult(pipe, &overlapped, &count, TRUE)) return 0;
    return count;
}

}  // namespace zantrove
