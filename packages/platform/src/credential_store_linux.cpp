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

// A call on a kept connection whose store process has gone: the calls go to that process's bus name, which nobody
// owns any more (the keyring restarted or ended).
struct ServiceGone {
    std::string detail;
};

[[noreturn]] void fail(ErrorPtr error) {
    std::string detail = error && error->message ? error->message : "unknown error";
    if (error && error->domain == G_DBUS_ERROR &&
        (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
        throw ServiceGone{std::move(detail)};
    }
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

// The connection to the Secret Service, opened once and kept: opening one takes several round trips on the bus and
// a key exchange, and the signed-in dashboard reads the store every few seconds. A closed bus connection makes the
// next call open a new one, and so does a store process that has gone (with_service).
class SharedService {
public:
    Service get() {
        std::lock_guard lock(mutex_);
        if (!service_ || !open()) service_ = open_service();
        return Service(static_cast<SecretService*>(g_object_ref(service_.get())));
    }

    // Drops the kept connection when it is still `stale`.
    void forget(SecretService* stale) {
        std::lock_guard lock(mutex_);
        if (service_.get() == stale) service_.reset();
    }

private:
    bool open() const {
        GDBusConnection* connection = g_dbus_proxy_get_connection(G_DBUS_PROXY(service_.get()));
        return connection != nullptr && !g_dbus_connection_is_closed(connection);
    }

    std::mutex mutex_;
    Service service_;
};

SharedService& shared_service() {
    // Never destroyed: the bus connection may outlive every other static of the process.
    static SharedService* const shared = new SharedService();
    return *shared;
}

// Runs `fn` with the kept connection. A connection calls on the store process it was opened with (its bus name
// recorded then), so after a keyring restart its calls reach nobody: `fn` then runs once more on a new connection.
template <typename Fn>
auto with_service(Fn fn) {
    Service service = shared_service().get();
    try {
        return fn(service.get());
    } catch (const ServiceGone&) {
        shared_service().forget(service.get());
    }
    service = shared_service().get();
    try {
        return fn(service.get());
    } catch (const ServiceGone& gone) {
        throw SecretStoreError::no_storage_access(gone.detail);
    }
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
    shared_service().get();
}

std::optional<std::string> read_secret(const SecretEntry& entry) {
    check_entry(entry);
    return with_service([&entry](SecretService* service) -> std::optional<std::string> {
        const FoundItems found = search_items(service, entry);
        if (has_paths(found.unlocked)) {
            if (auto secret = first_secret(service, found.unlocked.get())) return secret;
            // The store gives no secret for an item that was removed or locked since the search. When none of the items
            // found is listed any more, the entry was removed beside the read: nothing was stored at that moment (an
            // item stored since is a later write). Items still listed cannot be read.
            if (!any_listed(search_items(service, entry), found.unlocked.get())) return std::nullopt;
            throw SecretStoreError::no_storage_access(kLocked);
        }
        // An entry in a locked keyring is stored all the same: it cannot be read, which is not the same as absent.
        if (has_paths(found.locked)) throw SecretStoreError::no_storage_access(kLocked);
        return std::nullopt;
    });
}

void write_secret(const SecretEntry& entry, std::string_view secret) {
    check_entry(entry);
    return with_service([&entry, secret](SecretService* service) {
        if (any_locked(find_items(service, entry).get())) throw SecretStoreError::no_storage_access(kLocked);
        GError* raw = nullptr;
        Collection collection(secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                               SECRET_COLLECTION_NONE, nullptr, &raw));
        ErrorPtr error(raw);
        if (error) fail(std::move(error));
        if (!collection) throw SecretStoreError::no_storage_access("there is no default keyring");
        if (secret_collection_get_locked(collection.get())) throw SecretStoreError::no_storage_access(kLocked);

        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        gboolean stored =
            secret_service_store_sync(service, schema(), attributes_of(entry).get(), SECRET_COLLECTION_DEFAULT,
                                      entry.label.c_str(), value, nullptr, &raw);
        secret_value_unref(value);
        error.reset(raw);
        if (error || !stored) fail(std::move(error));
    });
}

bool delete_secret(const SecretEntry& entry) {
    check_entry(entry);
    return with_service([&entry](SecretService* service) {
        const ItemList items = find_items(service, entry);
        // A locked item cannot be removed without the user: the entry stays, so the removal fails.
        if (any_locked(items.get())) throw SecretStoreError::no_storage_access(kLocked);
        for (GList* item = items.get(); item != nullptr; item = item->next) {
            GError* raw = nullptr;
            gboolean removed = secret_item_delete_sync(SECRET_ITEM(item->data), nullptr, &raw);
            ErrorPtr error(raw);
            if (error || !removed) fail(std::move(error));
        }
        return items != nullptr;
    });
}

}  // namespace zantrove
