/*
 * Turns the failures of a process into "Panic." records. The terminate handler, fatal and the task
 * failure observer go through panic_hook to write_record. The signal handler cannot allocate, so
 * it builds its line in fixed buffers from a SignalContext prepared by install_panic_hook, which
 * therefore has to run after the logger exists. g_reported lets only the first process-ending
 * failure be recorded, and t_panic_path makes LogWriter::append try its locks instead of waiting
 * for them.
 */
#include "packages/client-log/src/panic.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <variant>

#include <boost/stacktrace.hpp>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "packages/base/src/error.hpp"
#include "packages/base/src/task.hpp"
#include "packages/client-log/src/lib.hpp"
#include "packages/platform/src/fs.hpp"

namespace zantrove {
namespace panic_detail {

// Symbols of frames that belong to the machinery reporting a failure, not to the code that failed.
constexpr std::array<std::string_view, 6> kPanicFrameMarkers = {
    "boost::stacktrace::", "zantrove::panic_detail::", "__cxxabiv1::", "std::terminate", "zantrove::fatal", "__cxa_"};

std::terminate_handler g_previous_terminate = nullptr;
thread_local bool t_panic_path = false;
std::atomic<bool> g_reported{false};

constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
// Indexed like kFatalSignals: each entry is the disposition its signal had before
// install_panic_hook.
struct sigaction g_previous_actions[kFatalSignals.size()];

// What the signal path needs, prepared while allocating is still allowed.
struct SignalContext {
    std::string source_prefix;  // `,"level":0,"msg":"Panic.","scope":"app","source":"{source} `
    std::string identity;       // `"version":"…","session":"…"`
    std::string log_path;
    int lock_fd = -1;
    std::string reports_dir;
    std::string session;
    ReportQueue* reports = nullptr;
};
// Null until install_panic_hook runs with a logger; while it is null, a fatal signal leaves no
// record.
SignalContext* g_signal_context = nullptr;

// Escapes text for a JSON string: a line feed becomes \n, other control characters become a space.
// The cast keeps bytes from 0x80 up, which may be negative as char, from counting as control
// characters.
void append_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += c == '\n' ? "\\n" : " ";
        } else {
            out.push_back(c);
        }
    }
}

// --- the async-signal-safe path: fixed buffers, system calls only ---

struct Buffer {
    char data[32768];
    std::size_t size = 0;

    void add(const char* text, std::size_t length) {
        // Text that does not fit is cut off without a sign, so size never passes the capacity and
        // nothing is written behind data.
        const std::size_t room = sizeof(data) - size;
        if (length > room) length = room;
        std::memcpy(data + size, text, length);
        size += length;
    }
    void add(const char* text) { add(text, std::strlen(text)); }
    void add(const std::string& text) { add(text.data(), text.size()); }
    // Digits are collected from the lowest up and put out in reverse: 7 with width 3 collects "7",
    // "0", "0" and adds "007". The do loop gives 0 its one digit. The width must not exceed the 32
    // characters of digits.
    void add_number(unsigned long long value, int width = 0, int base = 10) {
        char digits[32];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0 && count < 32);
        while (count < width)
            digits[count++] = '0';
        while (count > 0)
            add(&digits[--count], 1);
    }
};

// Static, because as locals the two buffers of over 32 KiB each would not fit the 64 KiB alternate
// stack on which the handler may run.
Buffer g_signal_line;
Buffer g_signal_path;

const char* signal_name(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGABRT:
            return "SIGABRT";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
    }
    return "signal";
}

// Adds the UTC time as a quoted JSON string. The date is worked out by hand because gmtime and
// strftime are not async-signal-safe.
void add_timestamp(Buffer& out) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    long long seconds = now.tv_sec < 0 ? 0 : now.tv_sec;
    const unsigned millis = now.tv_sec < 0 ? 0 : static_cast<unsigned>(now.tv_nsec / 1'000'000);
    long long days = seconds / 86400;
    const auto second_of_day = static_cast<unsigned>(seconds % 86400);
    // Days are now counted from 1 March of year 0, which puts the leap day at the end of a year.
    // For 1970-01-01, day 0 becomes 719468: era 4, day 135080 of it, year 369 of the era, day 306
    // of a year that starts in March, mp 10. That gives day 1, month 1 and year 1969, which the
    // last step raises to 1970.
    days += 719468;
    const long long era = days / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long year = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2) ++year;
    out.add("\"");
    out.add_number(static_cast<unsigned long long>(year), 4);
    out.add("-");
    out.add_number(month, 2);
    out.add("-");
    out.add_number(day, 2);
    out.add("T");
    out.add_number(second_of_day / 3600, 2);
    out.add(":");
    out.add_number(second_of_day / 60 % 60, 2);
    out.add(":");
    out.add_number(second_of_day % 60, 2);
    out.add(".");
    out.add_number(millis, 3);
    out.add("Z\"");
}

// Reads a comm file of /proc into `name` without its line feed; false when it cannot be read.
bool read_comm(const char* path, char (&name)[64]) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t got = ::read(fd, name, sizeof(name) - 1);
    ::close(fd);
    if (got <= 0) return false;
    name[got] = '\0';
    if (char* end = std::strchr(name, '\n')) *end = '\0';
    return true;
}

void add_thread_field(Buffer& out) {
    char name[64] = {};
    if (::getpid() == static_cast<pid_t>(::syscall(SYS_gettid))) {
        std::strcpy(name, "main");
    } else {
        if (!read_comm("/proc/thread-self/comm", name)) return;
        // A thread still carrying the process's name was never named: like current_thread_name, no field.
        char process_name[64] = {};
        if (name[0] == '\0' || (read_comm("/proc/self/comm", process_name) && std::strcmp(name, process_name) == 0)) {
            return;
        }
    }
    out.add(",\"thread\":\"");
    for (const char* c = name; *c != '\0'; ++c) {
        // Dropped instead of escaped, so that the name cannot end the JSON string early: a"b
        // becomes ab.
        if (*c == '"' || *c == '\\' || static_cast<unsigned char>(*c) < 0x20) continue;
        out.add(c, 1);
    }
    out.add("\"");
}

void save_signal_report(const Buffer& line) {
    SignalContext* context = g_signal_context;
    if (context == nullptr || context->reports == nullptr || context->reports_dir.empty()) return;
    const std::deque<std::string>* history = nullptr;
    std::size_t reported = 0;
    if (!context->reports->try_snapshot_for_signal(history, reported)) return;
    if (reported >= kReportsPerProcess || is_upload_thread()) return;

    g_signal_path.size = 0;
    g_signal_path.add(context->reports_dir);
    g_signal_path.add("/");
    g_signal_path.add(context->session);
    g_signal_path.add("-");
    g_signal_path.add_number(reported + 1);
    // Both paths share this stem: folder "r", session "s" and 2 earlier reports give "r/s-3.tmp"
    // and "r/s-3.jsonl".
    const std::size_t stem = g_signal_path.size;
    g_signal_path.add(".tmp");
    g_signal_path.add("\0", 1);
    char final_path[sizeof(g_signal_path.data)];
    std::memcpy(final_path, g_signal_path.data, stem);
    std::memcpy(final_path + stem, ".jsonl", 7);

    ::mkdir(context->reports_dir.c_str(), 0700);
    const int fd = ::open(g_signal_path.data, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // The panic line is counted first, then the history from the newest back while it fits. With a
    // limit of 100, a line of 40 and a history of 30, 30 and 20, the total goes to 60 and 90 and
    // stops before 120; the last two are written, oldest first.
    std::size_t total = line.size;
    std::size_t first = history->size();
    while (first > 0 && total + (*history)[first - 1].size() <= kReportBodyLimit) {
        total += (*history)[first - 1].size();
        --first;
    }
    for (std::size_t i = first; i < history->size(); ++i)
        write_all(fd, (*history)[i]);
    // The panic line goes last, and the rename follows all writes, so the final name does not
    // appear while the report is still being written.
    write_all(fd, std::string_view(line.data, line.size));
    ::close(fd);
    ::rename(g_signal_path.data, final_path);
}

void on_fatal_signal(int signal, siginfo_t* info, void*) {
    std::size_t index = 0;
    while (index < kFatalSignals.size() && kFatalSignals[index] != signal)
        ++index;

    // Only the first failure is recorded. The abort() that ends fatal or on_terminate arrives here
    // as SIGABRT with the flag already set and goes straight on to the previous disposition.
    if (!g_reported.exchange(true) && g_signal_context != nullptr) {
        SignalContext& prepared = *g_signal_context;
        Buffer& line = g_signal_line;
        line.size = 0;
        line.add("{\"t\":");
        add_timestamp(line);
        line.add(prepared.source_prefix);
        line.add(signal_name(signal));
        // Closes the source text, which then reads like "main SIGSEGV:0": the signal name stands
        // in place of a file and 0 in place of a line.
        line.add(":0\",");
        line.add(prepared.identity);
        add_thread_field(line);
        line.add(",\"error\":{\"name\":\"Panic\",\"message\":\"Fatal signal ");
        line.add(signal_name(signal));
        line.add(".\",\"stack\":\"");
        // Only addresses are written, as looking up symbols would allocate. The dump ends in a
        // null frame, at which the loop stops.
        void* frames[30];
        const std::size_t count = boost::stacktrace::safe_dump_to(frames, sizeof(frames));
        for (std::size_t i = 0; i < count && frames[i] != nullptr; ++i) {
            line.add(i == 0 ? "  " : "\\n  ");
            line.add_number(i);
            line.add(": 0x");
            line.add_number(reinterpret_cast<std::uintptr_t>(frames[i]), 0, 16);
        }
        line.add("\"}}\n");

        if (!prepared.log_path.empty()) {
            const int fd = ::open(prepared.log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) {
                // Only try the lock: its holder may be the thread that failed.
                const bool locked = prepared.lock_fd >= 0 && ::flock(prepared.lock_fd, LOCK_EX | LOCK_NB) == 0;
                ::write(fd, line.data, line.size);
                if (locked) ::flock(prepared.lock_fd, LOCK_UN);
                ::close(fd);
            }
        }
        save_signal_report(line);
    }

    // Take the ordinary course: the previous disposition gets the signal once this handler returns.
    if (index < kFatalSignals.size()) ::sigaction(signal, &g_previous_actions[index], nullptr);
    // A fault re-executes the faulting instruction on return and reaches the previous disposition; a signal sent
    // by kill(), raise() or abort() is sent again (it stays pending until this handler returns).
    if (info == nullptr || info->si_code <= 0) ::raise(signal);
}

void prepare_signal_context() {
    Logger* state = logger();
    if (state == nullptr) return;
    auto* context = new SignalContext();  // lives for the process
    std::string prefix = ",\"level\":0,\"msg\":\"Panic.\",\"scope\":\"app\",\"source\":\"";
    append_escaped(prefix, state->source_name());
    prefix += " ";
    std::string rest = "\"version\":\"";
    append_escaped(rest, state->version());
    rest += "\",\"session\":\"";
    append_escaped(rest, state->session());
    rest += "\"";
    context->source_prefix = std::move(prefix);
    context->identity = std::move(rest);
    if (state->writer() != nullptr) {
        context->log_path = state->writer()->path().string();
        auto lock_path = state->writer()->path();
        lock_path.replace_extension("lock");
        context->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
    }
    if (state->reports() != nullptr && state->reports()->reports_dir()) {
        context->reports_dir = state->reports()->reports_dir()->string();
        context->reports = state->reports();
        context->session = state->session();
    }
    g_signal_context = context;
}

// A programming error escaping a task of the runtime is a panic of that task: reported, and the process goes on
// (the failure still reaches the task's handle). Expected failures (Error, system errors) are not panics.
void on_task_failure(const std::exception_ptr& failure) {
    if (!is_programming_error(failure)) return;
    // Neither g_reported nor t_panic_path is set here: the process goes on, so later task failures
    // and a final crash still get records of their own.
    panic_hook(PanicInfo{panic_message(failure), "<task>", 0});
}

void on_terminate() {
    const std::exception_ptr error = std::current_exception();
    PanicInfo info;
    info.message = error ? panic_message(error) : "terminate called without an active exception";
    info.file = "<unknown>";
    // Set before panic_hook, whose record may reach LogWriter::append on this thread; that would
    // otherwise wait for locks the thread may already hold.
    t_panic_path = true;
    if (!g_reported.exchange(true)) panic_hook(info);
    // A terminate handler must not return, so abort covers a previous handler that does.
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

// trim_backtrace reads this form: a frame line starts with its number and ": ", and the optional
// "at" line below belongs to that frame. Change both together.
std::string render_frames(const boost::stacktrace::stacktrace& trace) {
    std::string text;
    std::size_t index = 0;
    for (const auto& frame : trace) {
        text += "  ";
        text += std::to_string(index++);
        text += ": ";
        std::string name = frame.name();
        text += name.empty() ? "<unknown>" : name;
        text += "\n";
        const std::string file = frame.source_file();
        if (!file.empty()) {
            text += "             at ";
            text += file;
            text += ":";
            text += std::to_string(frame.source_line());
            text += "\n";
        }
    }
    return text;
}

}  // namespace panic_detail

std::string capture_backtrace() {
    return panic_detail::render_frames(boost::stacktrace::stacktrace());
}

// Cuts away what comes before the last frame that directly follows a machinery frame. With
// boost::stacktrace:: in frame 0, zantrove::panic_detail:: in frame 1 and other code from frame 2
// on, the cut moves to frame 1, then to frame 2. Without a machinery frame the text stays whole.
std::string trim_backtrace(std::string_view rendered) {
    std::size_t cut = 0;
    std::size_t frames = 0;
    bool previous_was_machinery = false;
    std::size_t offset = 0;
    while (offset < rendered.size()) {
        std::size_t end = rendered.find('\n', offset);
        if (end == std::string_view::npos) end = rendered.size();
        std::string_view line = rendered.substr(offset, end - offset);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
            line.remove_prefix(1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.remove_suffix(1);
        const std::size_t split = line.find(": ");
        // Only digits before ": " make a frame line, so the "at" lines are passed over.
        bool header = split != std::string_view::npos && split > 0;
        for (std::size_t i = 0; header && i < split; ++i) {
            if (line[i] < '0' || line[i] > '9') header = false;
        }
        if (header) {
            // The search ends at the 31st frame, so markers are looked for in the first 30; later
            // frames stay in the result.
            if (++frames == 31) break;
            if (previous_was_machinery) cut = offset;
            previous_was_machinery = false;
            for (const auto marker : panic_detail::kPanicFrameMarkers) {
                if (line.find(marker) != std::string_view::npos) previous_was_machinery = true;
            }
        }
        offset = end + 1;
    }
    return std::string(rendered.substr(std::min(cut, rendered.size())));
}

std::optional<std::string> current_thread_name() {
    if (::getpid() == static_cast<pid_t>(::syscall(SYS_gettid))) return std::string("main");
    char name[32] = {};
    if (::pthread_getname_np(::pthread_self(), name, sizeof(name)) != 0) return std::nullopt;
    // Threads inherit the process's name until they are given one of their own.
    char process_name[32] = {};
    const int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t got = ::read(fd, process_name, sizeof(process_name) - 1);
        ::close(fd);
        if (got > 0 && process_name[got - 1] == '\n') process_name[got - 1] = '\0';
    }
    if (name[0] == '\0' || std::strcmp(name, process_name) == 0) return std::nullopt;
    return std::string(name);
}

bool is_programming_error(const std::exception_ptr& error) {
    if (!error) return false;
    // Clauses are tried in order, so std::exception must stay behind the classes derived from it.
    // std::logic_error takes in std::invalid_argument, so a failed std::stoi in a task counts as a
    // programming error; std::runtime_error and JSON parse errors do not.
    try {
        std::rethrow_exception(error);
    } catch (const std::logic_error&) {
        return true;
    } catch (const std::bad_cast&) {
        return true;
    } catch (const std::bad_variant_access&) {
        return true;
    } catch (const std::bad_optional_access&) {
        return true;
    } catch (const std::bad_function_call&) {
        return true;
    } catch (const std::bad_weak_ptr&) {
        return true;
    } catch (const nlohmann::json::type_error&) {
        return true;
    } catch (const nlohmann::json::invalid_iterator&) {
        return true;
    } catch (const nlohmann::json::out_of_range&) {
        return true;
    } catch (const std::exception&) {
        return false;
    } catch (...) {
        return true;  // not even an exception class
    }
}

// The pointer must not be null: on_terminate tests it first, and on_task_failure relies on
// is_programming_error answering false for null.
std::string panic_message(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception&) {
        return render_chain(error);
    } catch (...) {
        return std::string(kNonTextPanicPayload);
    }
}

bool on_panic_path() {
    return panic_detail::t_panic_path;
}

// No exception leaves this function, because its callers still have to abort or, after a task
// failure, let the process go on.
void panic_hook(const PanicInfo& info) {
    try {
        const std::string location = info.file + ":" + std::to_string(info.line);
        const std::string stack = trim_backtrace(capture_backtrace());
        const auto thread = current_thread_name();
        Json error = Json::object();
        error["name"] = "Panic";
        error["message"] = info.message;
        error["stack"] = stack;
        FieldMap fields;
        fields.insert("thread", thread ? Json(*thread) : Json(nullptr));
        fields.insert("error", std::move(error));
        write_record(kCritical, "app", "Panic.", location, std::move(fields));
        // A caller that aborts next would otherwise end the process with the report's upload still
        // running.
        if (Logger* state = logger(); state != nullptr && state->reports() != nullptr) {
            state->reports()->wait_for_uploads();
        }
    } catch (...) {
    }
}

void fatal(std::string_view message, std::source_location location) {
    panic_detail::t_panic_path = true;
    if (!panic_detail::g_reported.exchange(true)) {
        panic_hook(PanicInfo{std::string(message), location.file_name(), location.line()});
    }
    std::abort();
}

void install_panic_hook() {
    static std::once_flag once;
    std::call_once(once, [] {
        panic_detail::prepare_signal_context();
        panic_detail::g_previous_terminate = std::set_terminate(panic_detail::on_terminate);
        set_task_failure_observer(panic_detail::on_task_failure);
        // An alternate stack lets the handler run when the main thread's stack overflowed.
        static std::array<char, 65536> alternate_stack;
        // sigaltstack holds for the calling thread alone, so this has to run on the main thread to
        // cover its overflow.
        stack_t stack{};
        stack.ss_sp = alternate_stack.data();
        stack.ss_size = alternate_stack.size();
        ::sigaltstack(&stack, nullptr);
        for (std::size_t i = 0; i < panic_detail::kFatalSignals.size(); ++i) {
            struct sigaction action {};
            action.sa_sigaction = panic_detail::on_fatal_signal;
            // SA_SIGINFO passes the si_code that the handler's last step reads; SA_ONSTACK is what
            // moves the handler to the alternate stack.
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            // A different fatal signal raised inside the handler is not blocked; it finds
            // g_reported set and goes on to its previous disposition.
            sigemptyset(&action.sa_mask);
            ::sigaction(panic_detail::kFatalSignals[i], &action, &panic_detail::g_previous_actions[i]);
        }
    });
}

}  // namespace zantrove
