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

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Service = std::unique_ptr<SecretService, ObjectUnref>;
using Collection = std::unique_ptr<SecretCollection, ObjectUnref>;

struct ItemListFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, TableUnref>;

constexpr const char* kLocked = "the keyring is locked";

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

// A connection to the Secret Service that never shows a prompt: whatever would need the user at the keyring
// (unlocking it, making a new one) fails at once as a locked keyring instead of waiting for an answer. Callers hold
// locks while they use the store, and nobody may be kept waiting behind a dialog.
struct QuietService {
    SecretService parent;
};
struct QuietServiceClass {
    SecretServiceClass parent_class;
};

G_DEFINE_TYPE(QuietService, quiet_service, SECRET_TYPE_SERVICE)

GVariant* refuse_prompt_sync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*, GError** error) {
    g_set_error_literal(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED, kLocked);
    return nullptr;
}

void refuse_prompt_async(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable*,
                         GAsyncReadyCallback callback, gpointer user_data) {
    g_task_report_new_error(self, callback, user_data, reinterpret_cast<gpointer>(&refuse_prompt_async), SECRET_ERROR,
                            SECRET_ERROR_IS_LOCKED, "%s", kLocked);
}

GVariant* refuse_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void quiet_service_class_init(QuietServiceClass* klass) {
    klass->parent_class.prompt_sync = refuse_prompt_sync;
    klass->parent_class.prompt_async = refuse_prompt_async;
    klass->parent_class.prompt_finish = refuse_prompt_finish;
}

void quiet_service_init(QuietService*) {}

Service open_service() {
    GError* raw = nullptr;
    SecretService* service =
        secret_service_open_sync(quiet_service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    if (!service) {
        throw SecretStoreError::no_storage_access(error && error->message ? error->message : "unknown error");
    }
    return Service(service);
}

Attributes attributes_of(const SecretEntry& entry) {
    Attributes attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"), const_cast<char*>(entry.account.c_str()));
    return attributes;
}

// Every item of the entry, locked ones included (nothing is unlocked on the way); the secrets of unlocked items
// are loaded.
ItemList find_items(SecretService* service, const SecretEntry& entry) {
    GError* raw = nullptr;
    GList* items = secret_service_search_sync(
        service, schema(), attributes_of(entry).get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &raw);
    ErrorPtr error(raw);
    if (error) fail(std::move(error));
    return ItemList(items);
}

bool any_locked(GList* items) {
    for (GList* item = items; item != nullptr; item = item->next) {
        if (secret_item_get_locked(SECRET_ITEM(item->data))) return true;
    }
    return false;
}

}  // namespace

void open_secret_store() {
    open_service();
}

std::optional<std::string> read_secret(const SecretEntry& entry) {
    check_entry(entry);
    const Service service = open_service();
    const ItemList items = find_items(service.get(), entry);
    for (GList* item = items.get(); item != nullptr; item = item->next) {
        if (secret_item_get_locked(SECRET_ITEM(item->data))) continue;
        SecretValue* value = secret_item_get_secret(SECRET_ITEM(item->data));
        if (!value) continue;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::string secret(bytes ? bytes : "", bytes ? length : 0);
        secret_value_unref(value);
        return secret;
    }
    // An entry in a locked keyring is stored all the same: it cannot be read, which is not the same as absent.
    if (items) throw SecretStoreError::no_storage_access(kLocked);
    return std::nullopt;
}

void write_secret(const SecretEntry& entry, std::string_view secret) {
    check_entry(entry);
    const Service service = open_service();
    if (any_locked(find_items(service.get(), entry).get())) throw SecretStoreError::no_storage_access(kLocked);
    GError* raw = nullptr;
    Collection collection(secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                           SECRET_COLLECTION_NONE, nullptr, &raw));
    ErrorPtr error(raw);
    if (error) fail(std::move(error));
    if (!collection) throw SecretStoreError::no_storage_access("there is no default keyring");
    if (secret_collection_get_locked(collection.get())) throw SecretStoreError::no_storage_access(kLocked);

    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    gboolean stored = secret_service_store_sync(service.get(), schema(), attributes_of(entry).get(),
                                                SECRET_COLLECTION_DEFAULT, entry.label.c_str(), value, nullptr, &raw);
    secret_value_unref(value);
    error.reset(raw);
    if (error || !stored) fail(std::move(error));
}

bool delete_secret(const SecretEntry& entry) {
    check_entry(entry);
    const Service service = open_service();
    const ItemList items = find_items(service.get(), entry);
    // A locked item cannot be removed without the user: the entry stays, so the removal fails.
    if (any_locked(items.get())) throw SecretStoreError::no_storage_access(kLocked);
    for (GList* item = items.get(); item != nullptr; item = item->next) {
        GError* raw = nullptr;
        gboolean removed = secret_item_delete_sync(SECRET_ITEM(item->data), nullptr, &raw);
        ErrorPtr error(raw);
        if (error || !removed) fail(std::move(error));
    }
    return items != nullptr;
}

}  // namespace zantrove
