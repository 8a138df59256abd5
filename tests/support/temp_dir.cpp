/*
 * Gives tests scratch folders, temporary environment changes and small file helpers. TempDir and
 * ScopedEnv do their work in the constructor and undo it in the destructor, so a test that leaves
 * early still cleans up. The readers and writers throw when a file can't be opened, while mode_of
 * and inode_of answer 0 when the path can't be examined.
 */
#include "tests/support/temp_dir.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

namespace zantrove::testing {

namespace {

// Sets the variable, or removes it when there is no value.
void set_variable(const std::string& name, const char* value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value ? value : "");  // the empty value removes the variable
#else
    if (value)
        setenv(name.c_str(), value, 1);
    else
        unsetenv(name.c_str());
#endif
}

}  // namespace

TempDir::TempDir() {
#ifdef _WIN32
    std::random_device random;
    for (int attempt = 0; path_.empty(); ++attempt) {
        const auto candidate = std::filesystem::temp_directory_path() / ("zantrove-test." + std::to_string(random()));
        // An existing folder makes create_directory answer false, which leaves path_ empty and
        // makes the loop draw another name.
        if (std::filesystem::create_directory(candidate)) path_ = candidate;
        if (attempt == 100) throw std::runtime_error("no fresh temporary folder");
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "zantrove-test.XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so it needs writable memory, and afterwards
    // `pattern` holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::system_category(), "mkdtemp");
    path_ = pattern;
#endif
}

TempDir::~TempDir() {
    // The overload with an error code reports a failed removal there instead of throwing, which
    // would end the program if it left a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    // The old value is copied before the change because setting the variable may invalidate the
    // pointer from getenv. had_value_ tells a variable that was set but empty from one that was
    // not set.
    if (const char* old = std::getenv(name_.c_str())) {
        had_value_ = true;
        old_value_ = old;
    }
    set_variable(name_, value);
}

ScopedEnv::~ScopedEnv() {
    set_variable(name_, had_value_ ? old_value_.c_str() : nullptr);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream content;
    // An empty file sets the fail bit on `content`, yet str() still returns an empty string, so it
    // reads as "".
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out << bytes;
}

#ifndef _WIN32
std::filesystem::path write_shell_script(const std::filesystem::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    // A file made through ofstream has no execute bits, and chmod, unlike creation, is not
    // narrowed by the umask.
    if (::chmod(path.c_str(), 0755) != 0) throw std::system_error(errno, std::system_category(), "chmod");
    return path;
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    // Drops the file type and keeps the permission, set-id and sticky bits: 0100755 becomes 0755.
    return info.st_mode & 07777;
}

ino_t inode_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_ino;
}

#endif

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, so sorting is what lets tests compare the result with
    // a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace zantrove::testing
