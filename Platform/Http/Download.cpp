/*
 * Fetches a URL into memory with libcurl and splits URLs into their parts. Transfer blocks its
 * caller while curl_easy_perform calls KeepBody and Progress, which share one TransferState on
 * Transfer's stack. Its failures leave as ComError exceptions, whereas ParseUrl returns false.
 * Both set up libcurl's global state through InitOnce first.
 */
#include "Platform/Http/Download.h"

#include "Platform/Com/ErrorInfo.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace Platform::Http {

namespace {

void InitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// aborted is borrowed from Transfer's caller, which works because the transfer ends before
// Transfer returns.
struct TransferState {
    std::string body;
    std::uint64_t maxBytes = 0;
    bool tooLarge = false;
    const AbortTest* aborted = nullptr;
};

// Returning fewer bytes than offered makes libcurl stop with CURLE_WRITE_ERROR; tooLarge then
// tells the limit from other write errors. With maxBytes 100 and 90 bytes kept, a chunk of 20 is
// refused whole.
std::size_t KeepBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<TransferState*>(user);
    const std::size_t n = size * count;
    // A peer that announces no length (or the wrong one) is held to the limit here.
    if (t->body.size() + n > t->maxBytes) {
        t->tooLarge = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

// libcurl asks this often, also while the peer is silent, so an abort ends a stalled
// transfer too.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* t = static_cast<TransferState*>(user);
    // An empty test never aborts; a nonzero result ends the transfer with
    // CURLE_ABORTED_BY_CALLBACK.
    return *t->aborted && (*t->aborted)() ? 1 : 0;
}

[[noreturn]] void Fail(HRESULT hr, const std::string& what, const std::string& url)
{
    throw ComError(hr, what + ": " + url);
}

} // namespace

TransferResult Transfer(const std::string& url, Method method, const TransferLimits& limits, const AbortTest& aborted)
{
    InitOnce();
    if (aborted && aborted()) Fail(E_ABORT, "The transfer was stopped", url);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw ComError(E_OUTOFMEMORY);
    CURL* c = curl.get();
    TransferState t;
    t.maxBytes = limits.maxBytes;
    t.aborted = &aborted;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, limits.protocols.c_str());
    // Redirects have their own list; setting it too keeps a redirect from leaving the allowed
    // protocols.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, limits.protocols.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeoutMs));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeoutMs));
    // Acts on the announced length; KeepBody covers the rest.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    // Keeps libcurl from using signals for its timeouts, which would affect the whole
    // multithreaded process.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FILETIME, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, KeepBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Progress is not called unless this is switched off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    if (!limits.userAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, limits.userAgent.c_str());
    if (method == Method::Head) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);

    const CURLcode rc = curl_easy_perform(c);
    const std::string what = errorText[0] ? errorText : curl_easy_strerror(rc);
    // The failing cases need no break, as Fail never returns.
    switch (rc) {
    case CURLE_OK: break;
    case CURLE_ABORTED_BY_CALLBACK: Fail(E_ABORT, "The transfer was stopped", url);
    case CURLE_OPERATION_TIMEDOUT: Fail(kTransferTimedOut, what, url);
    case CURLE_FILESIZE_EXCEEDED: Fail(kTransferTooLarge, "The document is larger than the limit", url);
    case CURLE_WRITE_ERROR:
        if (t.tooLarge) Fail(kTransferTooLarge, "The document is larger than the limit", url);
        Fail(E_FAIL, what, url);
    case CURLE_UNSUPPORTED_PROTOCOL: Fail(E_ACCESSDENIED, what, url);
    case CURLE_FILE_COULDNT_READ_FILE: Fail(kTransferNotFound, what, url);
    default: Fail(E_FAIL, what, url);
    }
    TransferResult result;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
    // An HTTP error still counts as CURLE_OK above, so the status is tested here: 404 and 410
    // become kTransferNotFound, 500 becomes E_FAIL. With acceptErrorStatus the caller gets the
    // status and body instead.
    if (result.status >= 400 && !limits.acceptErrorStatus) {
        const HRESULT hr = result.status == 404 || result.status == 410 ? kTransferNotFound : E_FAIL;
        Fail(hr, "The server answered " + std::to_string(result.status), url);
    }
    curl_off_t fileTime = -1;
    // A time of -1 means the server gave none, and result.fileTime is then left alone.
    if (curl_easy_getinfo(c, CURLINFO_FILETIME_T, &fileTime) == CURLE_OK && fileTime >= 0)
        result.fileTime = static_cast<std::time_t>(fileTime);
    result.body = std::move(t.body);
    return result;
}

bool ParseUrl(const std::string& url, UrlParts* parts)
{
    InitOnce();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), curl_url_cleanup);
    // The flag lets schemes through that libcurl cannot transfer. On failure parts is left
    // untouched.
    if (!h || curl_url_set(h.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
    // A part the URL lacks comes back as an empty string; curl_free accepts the null pointer left
    // in that case.
    const auto part = [&](CURLUPart which, unsigned flags) {
        char* text = nullptr;
        std::string out;
        if (curl_url_get(h.get(), which, &text, flags) == CURLUE_OK && text) out = text;
        curl_free(text);
        return out;
    };
    parts->scheme = part(CURLUPART_SCHEME, 0);
    for (char& ch : parts->scheme)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 0x20);
    parts->host = part(CURLUPART_HOST, 0);
    parts->port = part(CURLUPART_PORT, 0);
    // Decoded, so "/a%20b" becomes "/a b", and an encoded slash can no longer be told from a
    // separator.
    parts->path = part(CURLUPART_PATH, CURLU_URLDECODE);
    return true;
}

} // namespace Platform::Http
