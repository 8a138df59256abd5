#pragma once

#include <string_view>

namespace zantrove {

// The expiry of an access token, read only to time the token cache: the `exp` claim of its payload (the second
// piece of the token, unpadded base64url, a JSON object) times 1000, in Unix milliseconds; 0 when that cannot be
// read. The signature is not checked.
double access_token_expiry(std::string_view token);

}  // namespace zantrove
