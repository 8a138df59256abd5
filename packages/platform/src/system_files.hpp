#pragma once

// The files in which a Linux system describes itself, for the Linux sources of this package (tests point them at
// fixtures).

#include <filesystem>
#include <optional>
#include <string>

namespace zantrove::linux_system {

// The kernel's release ("6.1.0-18-amd64"), none when the system does not say.
std::optional<std::string> kernel_release();

// NAME and VERSION_ID of an os-release file and `kernel_release`, joined by single spaces, leaving out what is
// missing, empty or not UTF-8; nothing when the file cannot be read.
std::optional<std::string> read_os_version(const std::filesystem::path& os_release,
                                           const std::optional<std::string>& kernel_release);

// sys_vendor and product_name of a DMI folder, joined in the same way; nothing when the folder cannot be opened.
std::optional<std::string> read_device_model(const std::filesystem::path& dmi_dir);

}  // namespace zantrove::linux_system
