#pragma once

#include <exception>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace zantrove {

// A failure: its own message (always UTF-8 text: ill-formed bytes and NUL, as in a path, become U+FFFD) and,
// optionally, the failure that caused it. Kinds that callers tell apart are subclasses; context is added by wrapping
// (rethrow_with, with_context), never by editing text.
class Error : public std::exception {
public:
    explicit Error(std::string message, std::exception_ptr cause = nullptr);

    const char* what() const noexcept override;
    const std::string& message() const noexcept;
    const std::exception_ptr& cause() const noexcept;

private:
    std::string message_;
    std::exception_ptr cause_;
};

// An operating-system input/output failure. Its message is the system's text with the error number,
// such as "No such file or directory (os error 2)".
class IoError : public Error {
public:
    explicit IoError(std::error_code code, std::exception_ptr cause = nullptr);
    IoError(std::string message, std::error_code code, std::exception_ptr cause = nullptr);

    static IoError from_errno(int error_number);
    static IoError last();  // from the current errno

    const std::error_code& code() const noexcept;

private:
    std::error_code code_;
};

// A time limit passed; the message names the limit.
class TimeoutError : public Error {
public:
    using Error::Error;
};

// A wait that its caller gave up (a time limit passed, its task was aborted) and that can say why it had not
// ended: its cause is that reason. with_timeout puts the cause below its TimeoutError, so the time-out says why.
class AbandonedError : public Error {
public:
    using Error::Error;
};

// Input that does not have the expected shape. Messages never quote the input.
class DecodeError : public Error {
public:
    using Error::Error;
};

// A value that cannot be written in the form asked for, such as a path without a UTF-8 form as JSON text.
class EncodeError : public Error {
public:
    using Error::Error;
};

// The chain of an error rendered on one line, outermost first, joined by ": ".
std::string render_chain(const std::exception& error);
std::string render_chain(const std::exception_ptr& error);

// The cause of an exception in the chain, or null when it has none (a foreign exception has none).
std::exception_ptr cause_of(const std::exception& error);

// Calls visit(const std::exception&) for each failure of the chain, outermost first, until it returns true.
template <typename Visit>
bool any_in_chain(const std::exception_ptr& error, Visit&& visit);

// The first failure of type T in the chain, or null. The pointer lives as long as `error` does.
template <typename T>
const T* find_in_chain(const std::exception_ptr& error);

// The first input/output error code in the chain (our IoError or a std::system_error), if any.
const std::error_code* find_io_error(const std::exception_ptr& error);

// Inside a catch block: throws an Error with this message whose cause is the exception being handled.
[[noreturn]] void rethrow_with(std::string message);

// Runs fn; a failure leaves as an Error with this message and the failure as its cause.
template <typename Fn>
auto with_context(std::string message, Fn&& fn) -> std::invoke_result_t<Fn>;

// -- implementation of the templates --

template <typename Visit>
bool any_in_chain(const std::exception_ptr& error, Visit&& visit) {
    std::exception_ptr current = error;
    while (current) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            if (visit(e)) return true;
            current = cause_of(e);
        } catch (...) {
            return false;
        }
    }
    return false;
}

template <typename T>
const T* find_in_chain(const std::exception_ptr& error) {
    const T* found = nullptr;
    any_in_chain(error, [&](const std::exception& e) {
        found = dynamic_cast<const T*>(&e);
        return found != nullptr;
    });
    return found;
}

template <typename Fn>
auto with_context(std::string message, Fn&& fn) -> std::invoke_result_t<Fn> {
    try {
        return std::forward<Fn>(fn)();
    } catch (...) {
        rethrow_with(std::move(message));
    }
}

}  // namespace zantrove
