// credential_probe SERVICE get | set VALUE | delete
// Prints "none", "value:<secret>", "ok" or "error:<chain>".
#include <cstdio>
#include <cstring>
#include <iostream>

#include "apps/service/src/auth/storage.hpp"
#include "packages/base/src/error.hpp"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    zantrove::OsCredentialStore store(argv[1]);
    try {
        if (std::strcmp(argv[2], "get") == 0) {
            auto value = store.get();
            std::cout << (value ? "value:" + *value : std::string("none"));
        } else if (std::strcmp(argv[2], "set") == 0 && argc == 4) {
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
