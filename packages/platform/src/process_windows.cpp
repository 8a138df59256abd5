#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/command_line.hpp"
#include "packages/platform/src/os_path.hpp"
#include "packages/platform/src/process.hpp"
#include "packages/platform/src/win32.hpp"

// Child processes on Windows: CreateProcessW without a console window, inheriting only the handles of their
// standard streams (PROC_THREAD_ATTRIBUTE_HANDLE_LIST); a child in a group of its own is started suspended and put
// in a job object of its own before it runs, so that ending the job ends everything it started.

namespace zantrove {

namespace {

// The exit code of a process ended by terminate() or kill().
constexpr UINT kKilledExitCode = 1;

// A copy of a handle that a child may inherit: the only kind of handle of ours a child can get.
UniqueHandle inheritable_copy(HANDLE handle) {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        throw win32::last_error();
    }
    return UniqueHandle(copy);
}

// The handles one child stream needs while the child is being started.
struct StreamPlan {
    UniqueHandle child_end;  // inherited by the child, closed in the parent afterwards
    UniqueFd our_end;        // kept by the parent (pipes only)
};

// Anonymous pipes have no overlapped I/O, so a child's pipe is a named pipe of one instance under a name of its
// own: our end overlapped (for the executor's completion port), the child's end synchronous, as programs expect.
StreamPlan make_pipe(bool child_reads) {
    static std::atomic<unsigned long> counter{0};
    const std::wstring name =
        L"\\\\.\\pipe\\zantrove-child-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    UniqueHandle ours(::CreateNamedPipeW(name.c_str(),
                                         (child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) |
                                             FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                         1, 65536, 65536, 0, nullptr));
    if (!ours) throw win32::last_error();
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle theirs(::CreateFileW(name.c_str(), child_reads ? GENERIC_READ : GENERIC_WRITE, 0, &inherited,
                                      OPEN_EXISTING, 0, nullptr));
    if (!theirs) throw win32::last_error();
    return {std::move(theirs), win32::into_fd(std::move(ours), child_reads ? 0 : _O_RDONLY)};
}

StreamPlan plan_stream(const Stdio& stdio, DWORD standard, bool child_reads) {
    StreamPlan plan;
    switch (stdio.mode) {
        case Stdio::Mode::inherit: {
            const HANDLE ours = ::GetStdHandle(standard);
            if (ours != nullptr && ours != INVALID_HANDLE_VALUE) plan.child_end = inheritable_copy(ours);
            break;
        }
        case Stdio::Mode::null: {
            SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
            plan.child_end.reset(::CreateFileW(L"NUL", child_reads ? GENERIC_READ : GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
                                               nullptr));
            if (!plan.child_end) throw win32::last_error();
            break;
        }
        case Stdio::Mode::pipe:
            plan = make_pipe(child_reads);
            break;
        case Stdio::Mode::file:
            plan.child_end = inheritable_copy(win32::handle_of(stdio.file->get()));
            break;
    }
    return plan;
}

// The command line CreateProcessW hands the child. What it cannot carry unchanged (a NUL, a quote in the
// program's path) is refused before the start as an invalid argument, as a path holding a NUL is.
std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
    try {
        return win32::wide(windows_command_line(win32::text(program), args));
    } catch (const Error& refused) {
        throw IoError(refused.message(), std::error_code(EINVAL, std::system_category()));
    }
}

// "NAME=value" entries as an environment block: each ends with a NUL, and the block with one more.
std::wstring environment_block(const std::vector<std::string>& entries) {
    std::wstring block;
    for (const std::string& entry : entries) {
        block += win32::wide(entry);
        block += L'\0';
    }
    if (block.empty()) block += L'\0';
    block += L'\0';
    return block;
}

// Lets the child inherit exactly these handles.
class HandleList {
public:
    explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) throw win32::last_error();
        initialized_ = true;
        if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            throw win32::last_error();
        }
    }
    ~HandleList() {
        if (initialized_) ::DeleteProcThreadAttributeList(list());
    }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

private:
    std::vector<HANDLE> handles_;
    std::vector<std::byte> storage_;
    bool initialized_ = false;
};

bool has_exited(HANDLE process) {
    const DWORD result = ::WaitForSingleObject(process, 0);
    if (result == WAIT_FAILED) throw win32::last_error();
    return result == WAIT_OBJECT_0;
}

ExitStatus exit_status(HANDLE process) {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) throw win32::last_error();
    return {ExitStatus::Kind::exited, static_cast<int>(code)};
}

// Ends the process unless it has exited already: false then.
bool end_process(HANDLE process) {
    if (has_exited(process)) return false;
    if (::TerminateProcess(process, kKilledExitCode)) return true;
    const DWORD error = ::GetLastError();
    if (has_exited(process)) return false;  // it exited on its own meanwhile
    throw win32::error(error);
}

}  // namespace

std::string ExitStatus::describe() const {
    if (kind == Kind::exited) return "exit code: " + std::to_string(value);
    return "signal: " + std::to_string(value);
}

bool ProcessHandle::terminate() {
    return end_process(handle_.get());
}

bool ProcessHandle::kill() {
    return end_process(handle_.get());
}

bool ProcessHandle::wait(std::chrono::milliseconds limit) const {
    const auto millis = std::max<std::chrono::milliseconds::rep>(limit.count(), 0);
    const DWORD result =
        ::WaitForSingleObject(handle_.get(), millis >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(millis));
    if (result == WAIT_OBJECT_0) return true;
    if (result == WAIT_TIMEOUT) return false;
    throw win32::last_error();
}

ProcessHandle Child::handle() const {
    return ProcessHandle(id_, handle_.duplicate());
}

std::optional<ExitStatus> Child::try_wait() {
    if (status_ || id_ <= 0) return status_;
    if (!has_exited(handle_.get())) return std::nullopt;
    status_ = exit_status(handle_.get());
    return status_;
}

ExitStatus Child::wait() {
    if (status_) return *status_;
    if (::WaitForSingleObject(handle_.get(), INFINITE) == WAIT_FAILED) throw win32::last_error();
    status_ = exit_status(handle_.get());
    return *status_;
}

void Child::kill() {
    if (!running()) return;
    // The job ends whatever the child started, even once the child itself has exited.
    if (job_) ::TerminateJobObject(job_.get(), kKilledExitCode);
    ::TerminateProcess(handle_.get(), kKilledExitCode);
}

Child spawn_process(const SpawnOptions& options) {
    const wchar_t* program = os_path(options.program);
    const wchar_t* working_dir = options.working_dir ? os_path(*options.working_dir) : nullptr;
    StreamPlan streams[3] = {plan_stream(options.in, STD_INPUT_HANDLE, true),
                             plan_stream(options.out, STD_OUTPUT_HANDLE, false),
                             plan_stream(options.err, STD_ERROR_HANDLE, false)};
    std::vector<HANDLE> inherited;
    for (const StreamPlan& stream : streams) {
        if (stream.child_end) inherited.push_back(stream.child_end.get());
    }
    std::optional<HandleList> handle_list;
    if (!inherited.empty()) handle_list.emplace(inherited);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = streams[0].child_end.get();
    startup.StartupInfo.hStdOutput = streams[1].child_end.get();
    startup.StartupInfo.hStdError = streams[2].child_end.get();
    if (handle_list) startup.lpAttributeList = handle_list->list();

    const bool in_job = options.new_process_group && !options.new_session;
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (options.new_session) flags |= CREATE_NEW_PROCESS_GROUP;
    if (in_job) flags |= CREATE_SUSPENDED;

    std::wstring line = command_line(options.program, options.args);
    std::wstring environment;
    if (options.env) environment = environment_block(*options.env);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program, line.data(), nullptr, nullptr, handle_list ? TRUE : FALSE, flags,
                          options.env ? environment.data() : nullptr, working_dir, &startup.StartupInfo, &started)) {
        throw win32::last_error();
    }
    const UniqueHandle thread(started.hThread);
    Child child(started.dwProcessId, UniqueHandle(started.hProcess), options.new_session || options.new_process_group);
    if (in_job) {
        // Until it runs, the child has started nothing that could escape the job.
        child.job_.reset(::CreateJobObjectW(nullptr, nullptr));
        if (!child.job_ || !::AssignProcessToJobObject(child.job_.get(), child.handle_.get())) {
            throw win32::last_error();  // the child is killed
        }
        if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) throw win32::last_error();
    }
    child.stdin_pipe = std::move(streams[0].our_end);
    child.stdout_pipe = std::move(streams[1].our_end);
    child.stderr_pipe = std::move(streams[2].our_end);
    return child;
}

}  // namespace zantrove
