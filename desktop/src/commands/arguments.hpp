#pragma once

// Binding a command's arguments from the page's argument object (camelCase keys). A command's arguments are a
// struct that lists its keys in order with `arguments()`:
//
//     struct CreateTeamArguments {
//         std::string name;
//         bool convert_individual = false;
//         static auto arguments() {
//             return std::tuple{argument("name", &CreateTeamArguments::name),
//                               argument("convertIndividual", &CreateTeamArguments::convert_individual)};
//         }
//     };
//
// A member's type gives the argument's kind: std::string is text (a JSON string), std::optional<std::string> is
// optional text (absent or null binds none), bool is a boolean, std::vector<std::string> a list of text, and any
// other type is a record decoded by its own strict decoder. Binding stops at the first argument that fails; the
// failure is a BindingError whose text is the framework's, naming the key and the command.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "desktop/framework/invoke.hpp"
#include "packages/base/src/json_decode.hpp"
#include "packages/base/src/json_value.hpp"

namespace zantrove::desktop {

// An argument or a managed state that cannot be bound. The page's call is rejected with what() as a plain text;
// the command's body does not run and nothing is logged.
class BindingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ArgumentKind { text, optional_text, boolean, text_list, record };

// One argument as the command table lists it.
struct ArgumentSpec {
    std::string_view key;
    ArgumentKind kind = ArgumentKind::text;

    friend bool operator==(const ArgumentSpec&, const ArgumentSpec&) = default;
};

template <typename Owner, typename T>
struct Argument {
    using Type = T;
    std::string_view key;
    T Owner::*member;
};

template <typename Owner, typename T>
Argument<Owner, T> argument(std::string_view key, T Owner::*member) {
    return {key, member};
}

// The arguments of a command that takes none.
struct NoArguments {
    static std::tuple<> arguments() { return {}; }
};

// The page's argument object, parsed strictly. A text that is not one JSON object fails with a BindingError.
json::Value parse_argument_object(std::string_view command, std::string_view text);

template <typename T>
constexpr ArgumentKind argument_kind() {
    if constexpr (std::is_same_v<T, std::string>) return ArgumentKind::text;
    if constexpr (std::is_same_v<T, std::optional<std::string>>) return ArgumentKind::optional_text;
    if constexpr (std::is_same_v<T, bool>) return ArgumentKind::boolean;
    if constexpr (std::is_same_v<T, std::vector<std::string>>) return ArgumentKind::text_list;
    return ArgumentKind::record;
}

template <typename Args>
std::vector<ArgumentSpec> argument_specs() {
    return std::apply(
        [](const auto&... each) {
            return std::vector<ArgumentSpec>{
                ArgumentSpec{each.key, argument_kind<typename std::remove_cvref_t<decltype(each)>::Type>()}...};
        },
        Args::arguments());
}

namespace detail {

// The value of `key` in the argument object: null when absent; a BindingError when the key is repeated.
const json::Value* find_argument(std::string_view command, const json::Value& object, std::string_view key);
[[noreturn]] void missing_argument(std::string_view command, std::string_view key);
[[noreturn]] void invalid_argument(std::string_view command, std::string_view key, const std::exception& fault);

template <typename T>
T bind_one(std::string_view command, const json::Value& object, std::string_view key) {
    const json::Value* value = find_argument(command, object, key);
    if (value == nullptr) {
        if constexpr (argument_kind<T>() == ArgumentKind::optional_text) return std::nullopt;
        missing_argument(command, key);
    }
    try {
        return json::decode<T>(*value);
    } catch (const DecodeError& fault) {
        invalid_argument(command, key, fault);
    }
}

}  // namespace detail

// `Args` with every argument bound from the object, in the order `arguments()` lists them.
template <typename Args>
Args bind_arguments(std::string_view command, const json::Value& object) {
    Args args;
    std::apply(
        [&](const auto&... each) {
            ((args.*each.member =
                  detail::bind_one<std::remove_cvref_t<decltype(args.*each.member)>>(command, object, each.key)),
             ...);
        },
        Args::arguments());
    return args;
}

}  // namespace zantrove::desktop
