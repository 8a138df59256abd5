#include <memory>
#include <mutex>
#include <string>

// The calls on item paths (search, load secrets) read an entry in two round trips on the bus, without building an
// object for every item found.
#define SECRET_API_SUBJECT_TO_CHANGE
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

struct StrvFree {
    void operator()(gchar** strings) const { g_strfreev(strings); }
};
using ItemPaths = std::unique_ptr<gchar*, StrvFree>;

struct CharFree {
    void operator()(gchar* text) const { g_free(text); }
};
using OwnedText = std::unique_ptr<gchar, CharFree>;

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

// The unique bus name that owns the Secret Service's name now, as the bus tells it; empty when nobody owns it.
// (A proxy's own record of the owner follows changes only where the default main context runs, and calls go to the
// owner it recorded when it was made.)
std::string current_owner(GDBusConnection* connection, const gchar* name) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
    const ErrorPtr error(raw);
    if (!reply) return {};
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string text(owner);
    g_variant_unref(reply);
    return text;
}

// The connection to the Secret Service, opened once and kept while the store process it was opened with still
// serves the name: opening one takes several round trips on the bus and a key exchange, and the signed-in dashboard
// reads the store every few seconds. A closed bus connection or another store process (the keyring restarted)
// makes the call open a new one, so a call never uses a session that its store no longer knows.
class SharedService {
public:
    Service get() {
        std::lock_guard lock(mutex_);
        if (!service_ || !usable()) service_ = open_service();
        return Service(static_cast<SecretService*>(g_object_ref(service_.get())));
    }

private:
    bool usable() const {
        GDBusProxy* proxy = G_DBUS_PROXY(service_.get());
        GDBusConnection* connection = g_dbus_proxy_get_connection(proxy);
        if (connection == nullptr || g_dbus_connection_is_closed(connection)) return false;
        const OwnedText opened_with(g_dbus_proxy_get_name_owner(proxy));
        return opened_with && current_owner(connection, g_dbus_proxy_get_name(proxy)) == opened_with.get();
    }

    std::mutex mutex_;
    Service service_;
};

Service shared_service() {
    // Never destroyed: the bus connection may outlive every other static of the process.
    static SharedService* const shared = new SharedService();
    return shared->get();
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

bool has_paths(const ItemPaths& paths) {
    return paths && *paths != nullptr;
}

// The paths of the entry's items, locked ones apart (nothing is unlocked on the way).
struct FoundItems {
    ItemPaths unlocked;
    ItemPaths locked;
};

bool listed_in(const ItemPaths& list, const gchar* path) {
    for (gchar** entry = list.get(); entry != nullptr && *entry != nullptr; ++entry) {
        if (g_strcmp0(*entry, path) == 0) return true;
    }
    return false;
}

// Whether any of `paths` is among the items found, locked or not.
bool any_listed(const FoundItems& found, gchar** paths) {
    for (gchar** path = paths; *path != nullptr; ++path) {
        if (listed_in(found.unlocked, *path) || listed_in(found.locked, *path)) return true;
    }
    return false;
}

FoundItems search_items(SecretService* service, const SecretEntry& entry) {
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    GError* raw = nullptr;
    secret_service_search_for_dbus_paths_sync(service, schema(), attributes_of(entry).get(), nullptr, &unlocked,
                                              &locked, &raw);
    FoundItems found{ItemPaths(unlocked), ItemPaths(locked)};
    ErrorPtr error(raw);
    if (error) fail(std::move(error));
    return found;
}

// The secret of the first of the unlocked `paths` that the store hands out, in one round trip.
std::optional<std::string> first_secret(SecretService* service, gchar** paths) {
    GError* raw = nullptr;
    const std::unique_ptr<GHashTable, TableUnref> secrets(
        secret_service_get_secrets_for_dbus_paths_sync(service, const_cast<const gchar**>(paths), nullptr, &raw));
    ErrorPtr error(raw);
    if (error) fail(std::move(error));
    for (gchar** path = paths; *path != nullptr && secrets; ++path) {
        auto* value = static_cast<SecretValue*>(g_hash_table_lookup(secrets.get(), *path));
        if (!value) continue;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        return std::string(bytes ? bytes : "", bytes ? length : 0);
    }
    return std::nullopt;
}

}  // namespace

void open_secret_store() {
    shared_service();
}

std::optional<std::string> read_secret(const SecretEntry& entry) {
    check_entry(entry);
    const Service service = shared_service();
    const FoundItems found = search_items(service.get(), entry);
    if (has_paths(found.unlocked)) {
        if (auto secret = first_secret(service.get(), found.unlocked.get())) return secret;
        // The store gives no secret for an item that was removed or locked since the search. When none of the items
        // found is listed any more, the entry was removed beside the read: nothing was stored at that moment (an item
        // stored since is a later write). Items still listed cannot be read.
        if (!any_listed(search_items(service.get(), entry), found.unlocked.get())) return std::nullopt;
        throw SecretStoreError::no_storage_access(kLocked);
    }
    // An entry in a locked keyring is stored all the same: it cannot be read, which is not the same as absent.
    if (has_paths(found.locked)) throw SecretStoreError::no_storage_access(kLocked);
    return std::nullopt;
}

void write_secret(const SecretEntry& entry, std::string_view secret) {
    check_entry(entry);
    const Service service = shared_service();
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
    const Service service = shared_service();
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
