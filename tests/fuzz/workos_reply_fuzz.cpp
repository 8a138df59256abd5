// libFuzzer target of WorkOS's replies: any text read as each reply body the sign-in reads (device authorization,
// tokens, error), and described as an error reply with a status taken from the input. A reply record must never read
// from text the strict JSON reader refuses; a rejected saved sign-in is recognised exactly for 400 invalid_grant.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "apps/service/src/auth/workos_reply.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/json_decode.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

using namespace zantrove;

template <typename Reply>
bool reads(std::string_view body) {
    try {
        json::decode_text<Reply>(body);
        return true;
    } catch (const DecodeError&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto body = fuzz::input_text(data, size);
    const bool device = reads<DeviceResponse>(body);
    const bool tokens = reads<Tokens>(body);
    bool error = false;
    std::optional<std::string> code;
    try {
        code = json::decode_text<ErrorResponse>(body).error;
        error = true;
    } catch (const DecodeError&) {
    }
    if (device || tokens || error)
        fuzz::expect(reads<json::Value>(body), "a reply reads from text that the strict JSON reader refuses");

    const std::uint16_t status = size < 2 ? 400 : static_cast<std::uint16_t>(data[0] | (data[1] << 8));
    const WorkosErrorText described = describe_workos_error(status, body);
    fuzz::expect(described.code == code, "an error reply is described with another code");

    const std::exception_ptr failure = workos_refresh_error(status, body);
    const bool expired = find_in_chain<SessionExpired>(failure) != nullptr;
    fuzz::expect(expired == (status == 400 && code == "invalid_grant"),
                 "a refresh failure is taken for a rejected sign-in, or the other way round");
    return 0;
}
