#include "Platform/Mail/Smtp.h"

#include "Platform/Mail/MailError.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace Platform::Mail {
namespace {

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Upload {
    const std::string* data;
    std::size_t offset = 0;
};

std::size_t ReadUpload(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto* upload = static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, upload->data->size() - upload->offset);
    std::memcpy(buffer, upload->data->data() + upload->offset, n);
    upload->offset += n;
    return n;
}

// Only what the server says is kept (never what we send: it carries the credentials): its
// first refusal, so that it can be reported in the server's own words.
int KeepReply(CURL*, curl_infotype type, char* data, std::size_t size, void* user)
{
    auto* refusal = static_cast<std::string*>(user);
    if (type == CURLINFO_HEADER_IN && refusal->empty() && size > 0 && (data[0] == '4' || data[0] == '5')) {
        std::string line(data, size);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        *refusal = line;
    }
    return 0;
}

bool IsLoopback(const std::string& host)
{
    if (host == "localhost" || host.empty())
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

void CheckAddress(const std::string& address)
{
    if (address.empty() || address.find_first_of("\r\n<> ") != std::string::npos)
        throw MailError(E_INVALIDARG, "not a mail address: " + address);
}

} // namespace

bool NeedsTls(const MailServer& server)
{
    return server.requireTls || !IsLoopback(server.host);
}

void SendSmtp(const MailServer& server, const SmtpEnvelope& envelope, const std::string& message)
{
    if (message.size() > server.maxMessageBytes)
        throw MailError(MAIL_E_TOO_BIG, "the message is larger than " + std::to_string(server.maxMessageBytes) + " bytes");
    CheckAddress(envelope.from);
    if (envelope.recipients.empty())
        throw MailError(E_INVALIDARG, "the message has no recipient");
    for (const std::string& r : envelope.recipients)
        CheckAddress(r);

    GlobalInit();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        throw MailError(E_OUTOFMEMORY, "no SMTP handle");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcpts(nullptr, curl_slist_free_all);
    for (const std::string& r : envelope.recipients) {
        curl_slist* grown = curl_slist_append(rcpts.get(), ("<" + r + ">").c_str());
        if (!grown)
            throw MailError(E_OUTOFMEMORY, "no recipient list");
        rcpts.release();
        rcpts.reset(grown);
    }

    const std::string host = server.host.empty() ? "localhost" : server.host;
    const bool ipv6 = host.find(':') != std::string::npos;
    const std::string url = "smtp://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(server.port ? server.port : 25);
    const std::string from = "<" + envelope.from + ">";
    Upload upload{&message};
    std::string lastReply;
    char errorText[CURL_ERROR_SIZE] = {};

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpts.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(server.timeoutMs));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(server.timeoutMs));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, KeepReply);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &lastReply);
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(NeedsTls(server) ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    if (!server.caFile.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, server.caFile.c_str());
    if (!server.user.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, server.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, server.password.c_str());
        // Only PLAIN carries an authorisation identity; otherwise the server's choice.
        if (!server.authorizeAs.empty()) {
            curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
            curl_easy_setopt(c, CURLOPT_SASL_AUTHZID, server.authorizeAs.c_str());
        }
    }

    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK)
        return;
    const std::string said = lastReply.empty() ? std::string(*errorText ? errorText : curl_easy_strerror(rc)) : lastReply;
    if (rc == CURLE_LOGIN_DENIED)
        throw MailError(MAIL_E_LOGON_FAILED, said);
    // libcurl reports a refused command as a send error: the server's reply tells them apart.
    if (!lastReply.empty())
        throw MailError(lastReply.rfind("552", 0) == 0 ? MAIL_E_TOO_BIG : E_FAIL, said);
    switch (rc) {
    case CURLE_LOGIN_DENIED:
        throw MailError(MAIL_E_LOGON_FAILED, said);
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        throw MailError(MAIL_E_NETWORK_ERROR, said);
    default:
        if (said.rfind("552", 0) == 0)
            throw MailError(MAIL_E_TOO_BIG, said);
        throw MailError(E_FAIL, said);
    }
}

} // namespace Platform::Mail
