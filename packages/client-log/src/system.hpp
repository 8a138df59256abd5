#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "packages/client-log/src/field_map.hpp"

namespace zantrove {

// The start-up fields of the "Session started." record, in this order: product, commit, platform, osVersion,
// deviceModel, arch, locale, pid. Never fails; what cannot be read is null.
FieldMap system_fields(std::string_view product, std::string_view version);

// The user's most preferred interface language (see preferred_ui_languages), if any.
std::optional<std::string> preferred_ui_language();

}  // namespace zantrove
