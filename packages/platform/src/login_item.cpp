/*
 * Stores by move the values that describe a start-at-login entry; constructing one neither checks
 * them nor touches the system.
 */
#include "packages/platform/src/login_item.hpp"

namespace zantrove {

LoginItem::LoginItem(Paths paths, std::string identifier, std::string name, std::filesystem::path executable,
                     std::vector<std::string> args)
    : paths_(std::move(paths)),
      identifier_(std::move(identifier)),
      name_(std::move(name)),
      executable_(std::move(executable)),
      args_(std::move(args)) {}

}  // namespace zantrove
