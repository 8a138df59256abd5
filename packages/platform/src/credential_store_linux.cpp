#include <memory>

#include <libsecret/secret.h>

#include "packages/platform/src/credential_store.hpp"

namespace zantrove {

namespace {

// Entries are found by their attributes alone, whatever schema name another writer used.
const SecretSchema* schema() {
    static const SecretSchema value = {"org.freedesktop.Secret.Generic",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
    return &value;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

bool means_no_access(const GError* error) {
    if (error->domain == SECRET_ERROR) {
        return error->code == SECRET_ERROR_IS_LOCKED || error->code == SECRET_ERROR_NO_SUCH_OBJECT;
    }
    // No session bus, no Secret Service on it, or a connection that broke.
    return error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR;
}

[[noreturn]] void fail(ErrorPtr error) {
    std::string detail = error && error->message ? error->message : "unknown error";
    if (error && means_no_access(error.get())) throw SecretStoreError::no_storage_access(detail);
    throw SecretStoreError::platform_failure(detail);
}

void check_entry(const SecretEntry& entry) {
    if (entry.service.empty()) throw SecretStoreError::invalid("service", "empty");
    if (entry.account.empty()) throw SecretStoreError::invalid("account", "empty");
}

}  // namespace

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

SecretStoreError SecretStoreError::too_long(std::string_view attribute, std::size_t limit) {
    return SecretStoreError(Kind::too_long, "Attribute '" + std::string(attribute) +
                                                "' is longer than platform limit of " + std::to_string(limit) +
                                                " chars");
}

SecretStoreError SecretStoreError::invalid(std::string_view attribute, std::string_view reason) {
    return SecretStoreError(Kind::invalid,
                            "Attribute " + std::string(attribute) + " is invalid: " + std::string(reason));
}

void open_secret_store() {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
    ErrorPtr error(raw);
    if (!service) {
        throw SecretStoreError::no_storage_access(error && error->message ? error->message : "unknown error");
    }
    g_object_unref(service);
}

std::optional<std::string> read_secret(const SecretEntry& entry) {
    check_entry(entry);
    GError* raw = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &raw, "service", entry.service.c_str(),
                                                            "account", entry.account.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) fail(std::move(error));
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string secret(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    return secret;
}

void write_secret(const SecretEntry& entry, std::string_view secret) {
    check_entry(entry);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* raw = nullptr;
    gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, entry.label.c_str(), value,
                                                        nullptr, &raw, "service", entry.service.c_str(), "account",
                                                        entry.account.c_str(), nullptr);
    secret_value_unref(value);
    ErrorPtr error(raw);
    if (error || !stored) fail(std::move(error));
}

bool delete_secret(const SecretEntry& entry) {
    check_entry(entry);
    GError* raw = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &raw, "service", entry.service.c_str(), "account",
                                                  entry.account.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) fail(std::move(error));
    return removed;
}

}  // namespace zantrove
