/*
 * Builds the store's failures for the platform code to throw. Each factory pairs a kind, which
 * callers can branch on, with its text, working the given detail into it; the constructor hands
 * the text to Error and keeps the kind beside it. The factories return the exception and leave the
 * throw to the caller.
 */
#include "packages/platform/src/credential_store.hpp"

namespace zantrove {

SecretStoreError::SecretStoreError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}

SecretStoreError SecretStoreError::no_storage_access(std::string_view detail) {
    return SecretStoreError(Kind::no_storage_access, "Couldn't access platform secure storage: " + std::string(detail));
}

SecretStoreError SecretStoreError::platform_failure(std::string_view detail) {
    return SecretStoreError(Kind::platform_failure, "Platform secure storage failure: " + std::string(detail));
}

SecretStoreError SecretStoreError::bad_encoding() {
    return SecretStoreError(Kind::bad_encoding, "Data is not UTF-8 encoded");
}

// For "password encoded as UTF-16" and 5 * 512 the text ends in "platform limit of 2560 chars".
SecretStoreError SecretStoreError::too_long(std::string_view attribute, std::size_t limit) {
    return SecretStoreError(Kind::too_long, "Attribute '" + std::string(attribute) +
                                                "' is longer than platform limit of " + std::to_string(limit) +
                                                " chars");
}

SecretStoreError SecretStoreError::invalid(std::string_view attribute, std::string_view reason) {
    return SecretStoreError(Kind::invalid,
                            "Attribute " + std::string(attribute) + " is invalid: " + std::string(reason));
}

}  // namespace zantrove
