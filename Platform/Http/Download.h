// Fetching one document, or only its modification time, from a URL through libcurl. The
// caller names the protocols it allows and the limits of the transfer: every transfer has a
// time-out and a size limit, and a caller's abort test is asked while it runs (also while
// the peer sends nothing), so another thread can end it at once.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

namespace Platform::Http {

struct TransferLimits {
    // libcurl's protocol list ("http,https,file"); redirects are held to the same list.
    std::string protocols = "http,https";
    std::uint32_t timeoutMs = 30000;        // the whole transfer
    std::uint32_t connectTimeoutMs = 10000; // reaching the peer
    std::uint64_t maxBytes = 1u << 20;      // the body, whatever the peer announces
    std::string userAgent;                  // none when empty
    // An HTTP status of 400 or above is a failure unless the caller wants the answer anyway
    // (a HEAD whose headers it reads whatever the status).
    bool acceptErrorStatus = false;
};

enum class Method { Get, Head };

struct TransferResult {
    std::string body;                   // the bytes as received (empty for Head)
    long status = 0;                    // the HTTP status; 0 for other protocols
    std::optional<std::time_t> fileTime; // Last-Modified (or the file's time), when known
};

using AbortTest = std::function<bool()>;

// A failure throws a Platform::ComError with libcurl's words for it and the URL, and one of
// the codes below.
constexpr HRESULT kTransferTimedOut = static_cast<HRESULT>(0x800705B4);  // HRESULT_FROM_WIN32(ERROR_TIMEOUT)
constexpr HRESULT kTransferTooLarge = static_cast<HRESULT>(0x800700DF);  // HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)
constexpr HRESULT kTransferNotFound = static_cast<HRESULT>(0x80070002);  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
// E_ABORT when the abort test said so, E_ACCESSDENIED for a protocol not allowed, E_FAIL
// for the rest.
TransferResult Transfer(const std::string& url, Method method, const TransferLimits& limits,
                        const AbortTest& aborted = {});

// The scheme of a URL in lower case ("" when it has none); the host, the port and the
// decoded path as libcurl reads them. False when the URL does not parse.
struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
};
bool ParseUrl(const std::string& url, UrlParts* parts);

} // namespace Platform::Http
