/*
 * Keeps a start-at-login entry as a desktop file whose mere presence means enabled. enable builds
 * the whole text and then writes it, disable removes the file, and is_enabled looks only for the
 * file, not at its content. All three get the location from entry_path, so they agree on one file
 * per identifier.
 */
#include <system_error>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/fs.hpp"
#include "packages/platform/src/login_item.hpp"

namespace zantrove {

namespace {

namespace fs = std::filesystem;

// One argument of the Exec key: quoted when it holds a reserved character, with % doubled.
std::string exec_argument(const std::string& argument) {
    static const std::string reserved = " \t\"'\\><~|&;$*?#()`";
    // An empty argument needs quotes, or it would vanish from the command line.
    bool quote = argument.empty();
    std::string quoted;
    for (char c : argument) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            throw Error("The start-at-login entry cannot hold a control character.");
        }
        if (reserved.find(c) != std::string::npos) quote = true;
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        // A single % would start a field code in Exec, so 50% becomes 50%%; that alone needs no
        // quotes.
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quote ? "\"" + quoted + "\"" : quoted;
}

// The desktop entry's string escaping: a backslash is written as two.
std::string escape_value(const std::string& value) {
    // Applied to Exec after exec_argument, so backslashes are escaped twice: the argument a$b
    // becomes "a\$b" there and "a\\$b" in the file.
    std::string escaped;
    for (char c : value) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

fs::path entry_path(const Paths& paths, const std::string& identifier) {
    return paths.config() / "autostart" / (identifier + ".desktop");
}

}  // namespace

std::string LoginItem::entry_text() const {
    std::string exec = exec_argument(executable_.string());
    for (const auto& arg : args_)
        exec += " " + exec_argument(arg);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" +
           escape_value(name_) +
           "\n"
           "Exec=" +
           escape_value(exec) +
           "\n"
           "Terminal=false\n"
           "StartupNotify=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool LoginItem::is_enabled() const {
    std::error_code error;
    bool exists = fs::is_regular_file(entry_path(paths_, identifier_), error);
    // A missing file simply means disabled; other errors leave the answer unknown and are thrown.
    if (error && error != std::errc::no_such_file_or_directory) {
        throw Error("Could not read the start-at-login entry.", std::make_exception_ptr(IoError(error)));
    }
    return exists;
}

void LoginItem::enable() const {
    // Built before anything is written, so an argument that cannot be held throws its own error
    // and leaves an existing entry as it was.
    const std::string text = entry_text();
    // Written beside the entry and renamed, so a half-written entry never starts anything.
    with_context("Could not write the start-at-login entry.",
                 [&] { write_atomically(entry_path(paths_, identifier_), text); });
}

void LoginItem::disable() const {
    const fs::path path = entry_path(paths_, identifier_);
    with_context("Could not remove the start-at-login entry.", [&] { remove_file(path); });
}

}  // namespace zantrove
