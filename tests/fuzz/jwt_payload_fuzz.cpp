// libFuzzer target of the access token's expiry: any text taken as a token must give an expiry without failing, and
// a token made around a payload that states a time stamp, from the input's bytes, must give that time.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "apps/service/src/auth/jwt_payload.hpp"
#include "packages/base/src/base64.hpp"
#include "packages/base/src/json_write.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

// Unpadded base64url.
std::string base64url(const std::string& text) {
    std::string encoded =
        zantrove::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    while (!encoded.empty() && encoded.back() == '=')
        encoded.pop_back();
    std::replace(encoded.begin(), encoded.end(), '+', '-');
    std::replace(encoded.begin(), encoded.end(), '/', '_');
    return encoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zantrove;
    access_token_expiry(fuzz::input_text(data, size));

    double exp = 0;
    std::memcpy(&exp, data, std::min(size, sizeof exp));
    if (!std::isfinite(exp)) return 0;
    // The claims with padding of the input's length, so that every length of payload comes by.
    nlohmann::ordered_json claims = {{"sub", std::string(size % 7, 'x')}, {"exp", exp}};
    const std::string token = "eyJhbGciOiJSUzI1NiJ9." + base64url(json::write_compact(claims)) + ".c2ln";
    fuzz::expect(access_token_expiry(token) == exp * 1000.0, "a token's stated expiry is read as another time");
    return 0;
}
