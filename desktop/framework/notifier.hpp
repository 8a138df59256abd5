#pragma once

#include <string>

namespace zantrove::framework {

// Desktop notifications. show() throws zantrove::Error when the notification service refuses or cannot be reached.
class Notifier {
public:
    virtual ~Notifier() = default;

    virtual void show(const std::string& title, const std::string& body) = 0;
};

}  // namespace zantrove::framework
