#pragma once

#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace zantrove {

// The name of a TOML value's type as read faults name it ("string", "integer", "datetime", ...).
std::string_view toml_type_name(toml::node_type type);

// Where a read fault lies, appended to its text: " at line L column C".
std::string toml_position(const toml::source_region& source);

}  // namespace zantrove
