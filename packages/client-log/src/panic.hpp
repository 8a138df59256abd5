#pragma once

// Fatal errors leave a critical "Panic." record (with a trimmed stack) in the log file and a report, then take
// their ordinary course. They are: an uncaught exception (std::terminate), an explicit fatal(), a fatal signal
// (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL: an async-signal-safe path that writes what it can), and whatever else
// calls report_panic (such as an exception of a programming error escaping a task).

#include <cstdint>
#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace zantrove {

// Stands for a failure that carries no text (an exception not derived from std::exception).
inline constexpr std::string_view kNonTextPanicPayload = "non-text panic payload";

struct PanicInfo {
    std::string message;  // the payload as text, or kNonTextPanicPayload
    std::string file;
    std::uint32_t line = 0;
};

// Whether the calling thread is reporting a failure that ends the process (uncaught exception, fatal()): logging
// locks are then only tried, never waited for, as the failing thread may hold one of them.
bool on_panic_path();

// Installs the terminate handler and the fatal-signal handlers in front of the present ones (which still run
// afterwards). Called once by init_client_log.
void install_panic_hook();

// Writes the panic record and waits (at most 3 s) for report uploads in flight. Does not end the process.
void panic_hook(const PanicInfo& info);

// Whether a failure is a programming error (std::logic_error, bad casts and accesses, JSON type errors, anything
// not derived from std::exception) rather than an expected failure.
bool is_programming_error(const std::exception_ptr& error);

// The panic message of an exception: its chain on one line, or kNonTextPanicPayload.
std::string panic_message(const std::exception_ptr& error);

// Reports a fatal failure and ends the process with abort().
[[noreturn]] void fatal(std::string_view message, std::source_location location = std::source_location::current());

// The backtrace of the calling thread: frames numbered from 0, each a header line "  {n}: {symbol}" and its
// location line.
std::string capture_backtrace();

// The backtrace from the frame after the last panic-machinery frame on (at most 30 frames examined).
std::string trim_backtrace(std::string_view rendered);

// The calling thread's name: "main" for the main thread; nothing for a thread that was never named.
std::optional<std::string> current_thread_name();

}  // namespace zantrove
