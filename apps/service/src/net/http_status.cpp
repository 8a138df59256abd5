/*
 * Turns a numeric HTTP status into one line of readable text, the number followed by its reason
 * phrase. A single switch picks a fixed phrase, and one return statement after it joins number and
 * phrase, so known and unknown codes leave by the same path. The phrases come from this table and
 * not from the server's reply, so the text for a given code is the same whichever server sent it.
 * Nothing is kept between calls.
 */
#include "apps/service/src/net/http_status.hpp"

namespace zantrove {

// Accepts the full 16-bit range without checking it: 404 gives "404 Not Found", while 0, the
// status of a default-built HttpResponse, gives "0 <unknown status code>". The number stays in the
// text in both cases, so an unlisted code can still be identified.
std::string status_text(std::uint16_t status) {
    // Null means that no case matched; the return statement relies on this. The cases assign only
    // string literals, which live as long as the program, so the pointer needs no freeing.
    const char* reason = nullptr;
    // Each case must end in its break: without one, control would run on into the next case and
    // its phrase would replace the right one.
    switch (status) {
        case 100:
            reason = "Continue";
            break;
        case 101:
            reason = "Switching Protocols";
            break;
        case 102:
            reason = "Processing";
            break;
        case 103:
            reason = "Early Hints";
            break;
        case 200:
            reason = "OK";
            break;
        case 201:
            reason = "Created";
            break;
        case 202:
            reason = "Accepted";
            break;
        case 203:
            reason = "Non Authoritative Information";
            break;
        case 204:
            reason = "No Content";
            break;
        case 205:
            reason = "Reset Content";
            break;
        case 206:
            reason = "Partial Content";
            break;
        case 207:
            reason = "Multi-Status";
            break;
        case 208:
            reason = "Already Reported";
            break;
        case 226:
            reason = "IM Used";
            break;
        case 300:
            reason = "Multiple Choices";
            break;
        case 301:
            reason = "Moved Permanently";
            break;
        case 302:
            reason = "Found";
            break;
        case 303:
            reason = "See Other";
            break;
        case 304:
            reason = "Not Modified";
            break;
        case 305:
            reason = "Use Proxy";
            break;
        // The case labels are not contiguous: 306 has none between 305 and 307, so it takes the
        // default branch.
        case 307:
            reason = "Temporary Redirect";
            break;
        case 308:
            reason = "Permanent Redirect";
            break;
        case 400:
            reason = "Bad Request";
            break;
        case 401:
            reason = "Unauthorized";
            break;
        case 402:
            reason = "Payment Required";
            break;
        case 403:
            reason = "Forbidden";
            break;
        case 404:
            reason = "Not Found";
            break;
        case 405:
            reason = "Method Not Allowed";
            break;
        case 406:
            reason = "Not Acceptable";
            break;
        case 407:
            reason = "Proxy Authentication Required";
            break;
        case 408:
            reason = "Request Timeout";
            break;
        case 409:
            reason = "Conflict";
            break;
        case 410:
            reason = "Gone";
            break;
        case 411:
            reason = "Length Required";
            break;
        case 412:
            reason = "Precondition Failed";
            break;
        case 413:
            reason = "Payload Too Large";
            break;
        case 414:
            reason = "URI Too Long";
            break;
        case 415:
            reason = "Unsupported Media Type";
            break;
        case 416:
            reason = "Range Not Satisfiable";
            break;
        case 417:
            reason = "Expectation Failed";
            break;
        case 418:
            reason = "I'm a teapot";
            break;
        case 421:
            reason = "Misdirected Request";
            break;
        case 422:
            reason = "Unprocessable Entity";
            break;
        case 423:
            reason = "Locked";
            break;
        case 424:
            reason = "Failed Dependency";
            break;
        case 426:
            reason = "Upgrade Required";
            break;
        case 428:
            reason = "Precondition Required";
            break;
        case 429:
            reason = "Too Many Requests";
            break;
        case 431:
            reason = "Request Header Fields Too Large";
            break;
        case 451:
            reason = "Unavailable For Legal Reasons";
            break;
        case 500:
            reason = "Internal Server Error";
            break;
        case 501:
            reason = "Not Implemented";
            break;
        case 502:
            reason = "Bad Gateway";
            break;
        case 503:
            reason = "Service Unavailable";
            break;
        case 504:
            reason = "Gateway Timeout";
            break;
        case 505:
            reason = "HTTP Version Not Supported";
            break;
        case 506:
            reason = "Variant Also Negotiates";
            break;
        case 507:
            reason = "Insufficient Storage";
            break;
        case 508:
            reason = "Loop Detected";
            break;
        case 510:
            reason = "Not Extended";
            break;
        case 511:
            reason = "Network Authentication Required";
            break;
        // Leaves the phrase null for every number without a case, for example 299 or 600, instead
        // of failing.
        default:
            break;
    }
    // The number becomes a std::string first, which lets the space and the C-string phrase be
    // appended with +. The parentheses are needed because + binds tighter than ?:. The fallback
    // also keeps a null pointer from reaching the string concatenation, where it would be
    // undefined behaviour.
    return std::to_string(status) + " " + (reason ? reason : "<unknown status code>");
}

}  // namespace zantrove
