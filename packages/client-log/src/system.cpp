/*
 * Collects the start-up fields from three sources: the caller's product and version, constants
 * fixed when compiling, and queries to the platform layer. A query without an answer becomes a
 * JSON null, so each key is present in every result.
 */
#include "packages/client-log/src/system.hpp"

#include "packages/client-log/src/json_text.hpp"
#include "packages/platform/src/system_info.hpp"

namespace zantrove {
namespace {

// Any build that is not for Windows reports "linux".
constexpr std::string_view kPlatform =
#ifdef _WIN32
    "windows";
#else
    "linux";
#endif

constexpr std::string_view kArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#else
        "unknown";
#endif

}  // namespace

std::optional<std::string> preferred_ui_language() {
    auto languages = preferred_ui_languages();
    if (languages.empty()) return std::nullopt;
    return std::move(languages.front());
}

FieldMap system_fields(std::string_view product, std::string_view version) {
    const auto or_null = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
    FieldMap fields;
    fields.insert("product", std::string(product));
    // The commit is what follows the first plus sign: "1.4.0+ab12" gives "ab12", "1.4.0" gives
    // null and "1.4.0+" an empty string.
    const std::size_t plus = version.find('+');
    fields.insert("commit",
                  plus == std::string_view::npos ? Json(nullptr) : Json(std::string(version.substr(plus + 1))));
    fields.insert("platform", std::string(kPlatform));
    fields.insert("osVersion", or_null(os_version()));
    fields.insert("deviceModel", or_null(device_model()));
    fields.insert("arch", std::string(kArch));
    fields.insert("locale", or_null(preferred_ui_language()));
    fields.insert("pid", static_cast<std::uint32_t>(this_process_id()));
    return fields;
}

}  // namespace zantrove
