#pragma once

#include <string>

#include "desktop/framework/notifier.hpp"

namespace zantrove::framework {

// Notifications through the freedesktop notification service on the session bus.
class DbusNotifier : public Notifier {
public:
    explicit DbusNotifier(std::string app_name);

    void show(const std::string& title, const std::string& body) override;

private:
    std::string app_name_;
};

}  // namespace zantrove::framework
