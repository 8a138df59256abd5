#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/client-log/src/field_map.hpp"

namespace zantrove {

// The start-up fields of the "Session started." record, in this order: product, commit, platform, osVersion,
// deviceModel, arch, locale, pid. Never fails; what cannot be read is null.
FieldMap system_fields(std::string_view product, std::string_view version);

// Where the description is read from (tests point it at fixtures).
struct SystemSources {
    std::filesystem::path os_release = "/etc/os-release";
    std::filesystem::path dmi_dir = "/sys/class/dmi/id";
    std::optional<std::string> kernel_release;  // nothing: the running kernel's
};
FieldMap system_fields(std::string_view product, std::string_view version, const SystemSources& sources);

// NAME and VERSION_ID of os-release and the kernel release, joined by spaces; nothing when os-release cannot be
// read, the empty text when none of them is known.
std::optional<std::string> read_os_version(const std::filesystem::path& os_release,
                                           const std::optional<std::string>& kernel_release);

// sys_vendor and product_name of the DMI folder, joined by a space; nothing when the folder cannot be opened.
std::optional<std::string> read_device_model(const std::filesystem::path& dmi_dir);

// The user's most preferred interface language (see preferred_ui_languages), if any.
std::optional<std::string> preferred_ui_language();

}  // namespace zantrove
