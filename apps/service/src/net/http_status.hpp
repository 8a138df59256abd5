#pragma once

#include <cstdint>
#include <string>

namespace zantrove {

// "400 Bad Request"; a number without a standard reason phrase gets "<unknown status code>".
std::string status_text(std::uint16_t status);

}  // namespace zantrove
