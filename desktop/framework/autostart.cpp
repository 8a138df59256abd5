/*
 * Turns starting at login on and off by writing or removing one desktop entry file, whose path
 * comes from the identifier. The entry's text takes two passes: the executable and arguments are
 * each quoted for the Exec key, then the joined line is escaped as a desktop entry string. Nothing
 * is cached, so the file on disk is the only record of whether the entry is enabled.
 */
#include "desktop/framework/autostart.hpp"

#include <system_error>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/fs.hpp"

namespace zantrove::framework {

namespace {

namespace fs = std::filesystem;

// One argument of the Exec key: quoted when it holds a reserved character, with % doubled.
std::string exec_argument(const std::string& argument) {
    static const std::string reserved = " \t\"'\\><~|&;$*?#()`";
    // An empty argument needs quotes, or it would vanish between the spaces of the Exec line.
    bool quote = argument.empty();
    std::string quoted;
    for (char c : argument) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            throw Error("The start-at-login entry cannot hold a control character.");
        }
        if (reserved.find(c) != std::string::npos) quote = true;
        // These four are also in the reserved set, so a backslash is only ever added to text that
        // ends up quoted: a$b becomes "a\$b", which escape_value later writes as "a\\$b". A %
        // needs no quotes, so 50% becomes 50%%.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quote ? "\"" + quoted + "\"" : quoted;
}

// The desktop entry's string escaping: a backslash is written as two.
std::string escape_value(const std::string& value) {
    std::string escaped;
    for (char c : value) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}  // namespace

Autostart::Autostart(Paths paths, std::string identifier, std::string name, fs::path executable,
                     std::vector<std::string> args)
    : paths_(std::move(paths)),
      identifier_(std::move(identifier)),
      name_(std::move(name)),
      executable_(std::move(executable)),
      args_(std::move(args)) {}

fs::path Autostart::entry_path() const {
    return paths_.config() / "autostart" / (identifier_ + ".desktop");
}

std::string Autostart::entry_text() const {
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

bool Autostart::is_enabled() const {
    std::error_code error;
    bool exists = fs::is_regular_file(entry_path(), error);
    // A missing file can set the error code too, but it just means not enabled.
    if (error && error != std::errc::no_such_file_or_directory) {
        throw Error("Could not read the start-at-login entry.", std::make_exception_ptr(IoError(error)));
    }
    return exists;
}

void Autostart::enable() const {
    // Built outside with_context, so an argument that cannot be written throws its own message
    // before the file is touched.
    const std::string text = entry_text();
    // Written beside the entry and renamed, so a half-written entry never starts anything.
    with_context("Could not write the start-at-login entry.", [&] { write_atomically(entry_path(), text); });
}

void Autostart::disable() const {
    const fs::path path = entry_path();
    with_context("Could not remove the start-at-login entry.", [&] { remove_file(path); });
}

}  // namespace zantrove::framework
