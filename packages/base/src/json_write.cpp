/*
 * Serializes both nlohmann value types through one template, so output forms differ only in indent
 * and final line feed.
 */
#include "packages/base/src/json_write.hpp"

namespace zantrove::json {

namespace {

template <typename Json>
std::string dump(const Json& value, int indent) {
    // With the default strict handler, dump would throw on invalid UTF-8.
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string write_compact(const nlohmann::ordered_json& value) {
    // Negative selects the single-line form; 0 would still break lines.
    return dump(value, -1);
}

std::string write_compact(const nlohmann::json& value) {
    return dump(value, -1);
}

std::string write_pretty(const nlohmann::ordered_json& value) {
    // dump ends without a line feed, so it is added here.
    return dump(value, 2) + "\n";
}

std::string write_pretty(const nlohmann::json& value) {
    return dump(value, 2) + "\n";
}

}  // namespace zantrove::json
