#include "Components/MediaServer/sipstack/reason_phrases.h"

namespace sip {

std::string_view reason_phrase(int code) noexcept
{
    switch (code) {
    case 100: return "Trying";
    case 180: return "Ringing";
    case 181: return "Call Is Being Forwarded";
    case 182: return "Queued";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Timeout";
    case 416: return "Unsupported URI Scheme";
    case 480: return "Temporarily Unavailable";
    case 481: return "Call/Transaction Doesn't Exist";
    case 486: return "Busy Here";
    case 487: return "Request Terminated";
    case 488: return "Not Acceptable Here";
    case 491: return "Request Pending";
    case 503: return "Service Unavailable";
    case 513: return "Message Too Large";
    default: break;
    }
    if (code > 100 && code < 200) {
        return "Session Progress";
    }
    if (code >= 200 && code < 300) {
        return "Ok";
    }
    if (code >= 300 && code < 400) {
        return "Redirected";
    }
    if (code >= 400 && code < 500) {
        return "Bad Request";
    }
    if (code >= 500 && code < 600) {
        return "Server Internal Failure";
    }
    return "Global Failure";
}

} // namespace sip
