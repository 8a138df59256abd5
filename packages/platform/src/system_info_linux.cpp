/*
 * Describes the machine, the process and the user's languages on Linux. The two descriptions come
 * from linux_system, which is given the standard paths, and the languages from environment
 * variables, where an empty variable counts as unset and each locale name is turned into a tag or
 * dropped.
 */
#include <algorithm>
#include <string_view>

#include <unistd.h>

#include "packages/base/src/text.hpp"
#include "packages/platform/src/environment.hpp"
#include "packages/platform/src/system_files.hpp"
#include "packages/platform/src/system_info.hpp"

namespace zantrove {

namespace {

// "de_CH.UTF-8@euro" to "de-CH"; nothing for the C and POSIX locales.
std::optional<std::string> language_tag(std::string_view locale) {
    const std::size_t end = locale.find_first_of(".@");
    // Without a '.' or '@', `end` is npos and substr takes the whole name.
    std::string tag(locale.substr(0, end));
    if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
    for (char& c : tag) {
        if (c == '_') c = '-';
    }
    if (!is_utf8_text(tag)) return std::nullopt;
    return tag;
}

std::optional<std::string> non_empty_variable(std::string_view name) {
    auto value = environment_variable(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> os_version() {
    return linux_system::read_os_version("/etc/os-release", linux_system::kernel_release());
}

std::optional<std::string> device_model() {
    return linux_system::read_device_model("/sys/class/dmi/id");
}

ProcessId this_process_id() {
    return static_cast<ProcessId>(::getpid());
}

std::vector<std::string> preferred_ui_languages() {
    std::vector<std::string> languages;
    if (const auto list = non_empty_variable("LANGUAGE")) {
        std::size_t start = 0;
        // For "de:en", `start` goes 0, 3, 6 and the loop ends, as 6 is past the size of 5. Empty
        // entries, as in "de::en", are dropped by language_tag.
        while (start <= list->size()) {
            const std::size_t end = std::min(list->find(':', start), list->size());
            if (auto tag = language_tag(std::string_view(*list).substr(start, end - start))) {
                languages.push_back(std::move(*tag));
            }
            start = end + 1;
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const auto value = non_empty_variable(name)) {
            if (auto tag = language_tag(*value)) languages.push_back(std::move(*tag));
            // The first variable set decides even if it names no language: with LC_ALL=C, LANG is
            // not looked at.
            break;
        }
    }
    return languages;
}

}  // namespace zantrove
