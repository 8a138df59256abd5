/*
 * Parses a call's argument text and looks up keys in it for the binding templates.
 * parse_argument_object runs first; bind_one then calls find_argument for each key and turns an
 * absent or undecodable value into a failure through the two throwing helpers. Failures detected
 * here leave as BindingError.
 */
#include "desktop/src/commands/arguments.hpp"

#include "packages/base/src/error.hpp"

namespace zantrove::desktop {

json::Value parse_argument_object(std::string_view command, std::string_view text) {
    json::Value object;
    try {
        object = json::parse(text);
    } catch (const DecodeError& fault) {
        throw BindingError("invalid args for command " + std::string(command) + ": " + render_chain(fault));
    }
    if (!object.is_object()) {
        throw BindingError("invalid args for command " + std::string(command) +
                           ": the arguments must be a JSON object");
    }
    return object;
}

namespace detail {

// The result points into the given object, which must outlive it. The scan continues past a match
// so that a repeated key throws instead of one value silently winning.
const json::Value* find_argument(std::string_view command, const json::Value& object, std::string_view key) {
    const json::Value* found = nullptr;
    for (const auto& [name, value] : object.as_object()) {
        if (name != key) continue;
        if (found != nullptr) {
            throw BindingError(framework::invalid_args_text(command, key, render_chain(json::duplicate_field(key))));
        }
        found = &value;
    }
    return found;
}

void missing_argument(std::string_view command, std::string_view key) {
    throw BindingError(framework::invalid_args_text(command, key, "missing required key " + std::string(key)));
}

void invalid_argument(std::string_view command, std::string_view key, const std::exception& fault) {
    throw BindingError(framework::invalid_args_text(command, key, render_chain(fault)));
}

}  // namespace detail

}  // namespace zantrove::desktop
