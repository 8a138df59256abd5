// credential_probe SERVICE get | set VALUE | delete | lock-keyring | count | get-lock-get | get-wait-get
// Prints "none", "value:<secret>", "ok" or "error:<chain>"; for lock-keyring "ok" once the default keyring is
// locked, for count the number of stored items of the entry, locked ones included; get-lock-get reads, locks the
// keyring and reads again in the same process, one line each; get-wait-get reads, waits for a line on standard
// input and reads again.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <libsecret/secret.h>

#include "apps/service/src/auth/storage.hpp"
#include "packages/base/src/error.hpp"

namespace {

// Locks the default keyring, as the desktop does after a while or on request. Locking never asks the user.
bool lock_default_keyring() {
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    if (!service) return false;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
    bool locked = false;
    if (collection) {
        GList* objects = g_list_append(nullptr, collection);
        locked = secret_service_lock_sync(service, objects, nullptr, nullptr, nullptr) == 1;
        g_list_free(objects);
        g_object_unref(collection);
    }
    g_object_unref(service);
    return locked;
}

int count_items(const char* service_name) {
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    if (!service) return -1;
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service_name));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>("workos-refresh-token"));
    GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
    const int count = static_cast<int>(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    return count;
}

std::string read_text(zantrove::OsCredentialStore& store) {
    try {
        auto value = store.get();
        return value ? "value:" + *value : std::string("none");
    } catch (const std::exception& e) {
        return "error:" + zantrove::render_chain(e);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    if (std::strcmp(argv[2], "lock-keyring") == 0) {
        std::cout << (lock_default_keyring() ? "ok" : "failed");
        return 0;
    }
    if (std::strcmp(argv[2], "count") == 0) {
        std::cout << count_items(argv[1]);
        return 0;
    }
    zantrove::OsCredentialStore store(argv[1]);
    if (std::strcmp(argv[2], "get") == 0) {
        std::cout << read_text(store);
        return 0;
    }
    if (std::strcmp(argv[2], "get-lock-get") == 0) {
        std::cout << read_text(store) << "\n";
        std::cout << (lock_default_keyring() ? "ok" : "failed") << "\n";
        std::cout << read_text(store);
        return 0;
    }
    if (std::strcmp(argv[2], "get-wait-get") == 0) {
        std::cout << read_text(store) << std::endl;
        std::string line;
        std::getline(std::cin, line);
        std::cout << read_text(store);
        return 0;
    }
    try {
        if (std::strcmp(argv[2], "set") == 0 && argc == 4) {
            store.set(argv[3]);
            std::cout << "ok";
        } else if (std::strcmp(argv[2], "delete") == 0) {
            store.remove();
            std::cout << "ok";
        } else {
            return 2;
        }
    } catch (const std::exception& e) {
        std::cout << "error:" << zantrove::render_chain(e);
    }
    return 0;
}
