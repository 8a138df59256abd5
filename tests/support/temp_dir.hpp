#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace zantrove::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

// Sets (or, with no value, unsets) one environment variable for the scope and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_value_ = false;
    std::string old_value_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Writes an executable (0755) shell script "#!/bin/sh\n" + `body` at `path` and returns the path.
std::filesystem::path write_shell_script(const std::filesystem::path& path, const std::string& body);

// The permission bits and the inode of the path itself (a symbolic link is not followed); 0 when it is missing.
mode_t mode_of(const std::filesystem::path& path);
ino_t inode_of(const std::filesystem::path& path);

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);

}  // namespace zantrove::testing
