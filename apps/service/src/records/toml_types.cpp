/*
 * Words toml++ source positions and value types for the messages of read faults.
 */
#include "apps/service/src/records/toml_types.hpp"

#include "packages/base/src/text.hpp"

namespace zantrove {

// Takes the region's start, so a value spanning several lines is reported where it begins.
std::string toml_position(const toml::source_region& source) {
    return at_line_column(source.begin.line, source.begin.column);
}

// The names are string literals, so the returned view never dangles.
std::string_view toml_type_name(toml::node_type type) {
    switch (type) {
        case toml::node_type::string:
            return "string";
        case toml::node_type::integer:
            return "integer";
        case toml::node_type::floating_point:
            return "float";
        case toml::node_type::boolean:
            return "boolean";
        case toml::node_type::table:
            return "table";
        case toml::node_type::array:
            return "array";
        case toml::node_type::date:
            return "date";
        case toml::node_type::time:
            return "time";
        case toml::node_type::date_time:
            return "datetime";
        // Catches toml++'s none, the type of a missing node.
        default:
            return "nothing";
    }
}

}  // namespace zantrove
