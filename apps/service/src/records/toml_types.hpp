#pragma once

#include <string_view>

#include <toml++/toml.h>

namespace zantrove {

// The name of a TOML value's type as read faults name it ("string", "integer", "datetime", ...).
std::string_view toml_type_name(toml::node_type type);

}  // namespace zantrove
