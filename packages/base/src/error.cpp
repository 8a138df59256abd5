/*
 * Builds errors that carry a cause and walks the resulting chains. Wrapping stores the exception
 * being handled as the cause of a new Error; the readers rethrow each link to inspect it and ask
 * cause_of for the next one, until there is none. Message text is cleaned once, on construction,
 * so later readers use it as stored.
 */
#include "packages/base/src/error.hpp"

#include <cerrno>

#include "packages/base/src/text.hpp"

namespace zantrove {

namespace {

// Messages name paths and other bytes from outside. They are kept text that every page, log and reply can carry
// whole: valid UTF-8 without NUL (which would end the message early wherever it is read as a C string).
std::string message_text(std::string message) {
    if (is_utf8_text(message) && message.find('\0') == std::string::npos) return message;
    std::string text;
    // Going byte by byte is enough: in UTF-8 a zero byte is NUL itself and does not occur inside a
    // longer sequence.
    for (char c : to_utf8_text(message)) {
        if (c == '\0') {
            text += "\xEF\xBF\xBD";
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace

Error::Error(std::string message, std::exception_ptr cause)
    : message_(message_text(std::move(message))), cause_(std::move(cause)) {}

const char* Error::what() const noexcept {
    return message_.c_str();
}

const std::string& Error::message() const noexcept {
    return message_;
}

const std::exception_ptr& Error::cause() const noexcept {
    return cause_;
}

namespace {

std::string describe(const std::error_code& code) {
    // The number is added for these two categories alone; in another category the value would not
    // be an operating-system error number.
    if (code.category() == std::system_category() || code.category() == std::generic_category()) {
        return code.message() + " (os error " + std::to_string(code.value()) + ")";
    }
    return code.message();
}

}  // namespace

IoError::IoError(std::error_code code, std::exception_ptr cause)
    : Error(describe(code), std::move(cause)), code_(code) {}

IoError::IoError(std::string message, std::error_code code, std::exception_ptr cause)
    : Error(std::move(message), std::move(cause)), code_(code) {}

IoError IoError::from_errno(int error_number) {
#ifdef _WIN32
    // There the system's category holds the system's own error codes; errno values are the generic ones.
    return IoError(std::error_code(error_number, std::generic_category()));
#else
    return IoError(std::error_code(error_number, std::system_category()));
#endif
}

// Call this directly after the failed operation, since a library call in between may overwrite
// errno.
IoError IoError::last() {
    return from_errno(errno);
}

const std::error_code& IoError::code() const noexcept {
    return code_;
}

// An Error answers with its own cause, even a null one, before std::nested_exception is tried.
// Null ends the chain.
std::exception_ptr cause_of(const std::exception& error) {
    if (const auto* ours = dynamic_cast<const Error*>(&error)) return ours->cause();
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error)) return nested->nested_ptr();
    return nullptr;
}

std::string render_chain(const std::exception_ptr& error) {
    std::string text;
    // A flag, not a test for empty text, so that an outermost failure with an empty message still
    // gets its separator. A null pointer skips the loop and gives an empty string.
    bool first = true;
    std::exception_ptr current = error;
    while (current) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            if (!first) text += ": ";
            text += e.what();
            first = false;
            // The handled exception stays alive until the handler ends, so `e` remains usable
            // while `current` moves on to the cause.
            current = cause_of(e);
        } catch (...) {
            if (!first) text += ": ";
            text += "unknown error";
            current = nullptr;
        }
    }
    return text;
}

std::string render_chain(const std::exception& error) {
    std::string text = error.what();
    for (std::exception_ptr cause = cause_of(error); cause;) {
        try {
            std::rethrow_exception(cause);
        } catch (const std::exception& e) {
            text += ": ";
            text += e.what();
            cause = cause_of(e);
        } catch (...) {
            text += ": unknown error";
            cause = nullptr;
        }
    }
    return text;
}

const std::error_code* find_io_error(const std::exception_ptr& error) {
    const std::error_code* found = nullptr;
    // Returning true stops the walk at the outermost match. Both casts are needed because IoError
    // derives from Error and not from std::system_error.
    any_in_chain(error, [&](const std::exception& e) {
        if (const auto* io = dynamic_cast<const IoError*>(&e))
            found = &io->code();
        else if (const auto* system = dynamic_cast<const std::system_error*>(&e))
            found = &system->code();
        return found != nullptr;
    });
    return found;
}

// Outside a handler std::current_exception() is null, and the new Error would have no cause.
void rethrow_with(std::string message) {
    throw Error(std::move(message), std::current_exception());
}

}  // namespace zantrove
