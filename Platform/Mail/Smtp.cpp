/*
 * Submits one finished message to an SMTP server through libcurl, in one of two ways. SendSmtp
 * checks the size and the addresses, sets up a handle for this one call and runs it. Without a
 * delivery receipt libcurl does the whole submission and pulls the message through ReadUpload.
 * With one, libcurl stops after the logon and Conversation writes the envelope and the message
 * over the same connection. On both ways KeepReply watches the server's lines and fills Replies,
 * which later decides the delivery status parameters and which MailError is thrown.
 */
#include "Platform/Mail/Smtp.h"

#include "Platform/Mail/MailError.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <poll.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace Platform::Mail {
namespace {

void GlobalInit()
{
    static std::once_flag once;
    // Must run before the first handle is made; call_once lets several threads send at once while
    // the process-wide set-up happens a single time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A read position in a message it does not own: the string must outlive the transfer.
struct Upload {
    const std::string* data;
    std::size_t offset = 0;
};

// Hands libcurl the next piece of the message. With a 65536-byte buffer and a message of 100000
// bytes the first call copies 65536 and the second 34464; a further call would return 0, which
// libcurl takes as the end of the data. The offset never passes the size, so the subtraction
// cannot wrap.
std::size_t ReadUpload(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto* upload = static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, upload->data->size() - upload->offset);
    std::memcpy(buffer, upload->data->data() + upload->offset, n);
    upload->offset += n;
    return n;
}

// Only what the server says is kept (never what we send: it carries the credentials): its
// first refusal, so that it can be reported in the server's own words, and whether it offers
// delivery status notifications.
struct Replies {
    std::string refusal;
    bool dsn = false;
};

int KeepReply(CURL*, curl_infotype type, char* data, std::size_t size, void* user)
{
    auto* replies = static_cast<Replies*>(user);
    if (type != CURLINFO_HEADER_IN || size == 0)
        return 0;
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // The first refusal stays, because later ones are often mere consequences of it. For a bare
    // line end the string is empty by now and line[0] is the terminator, which matches neither
    // digit.
    if (replies->refusal.empty() && (line[0] == '4' || line[0] == '5'))
        replies->refusal = line;
    // Position 3 is "-" or a space, so "250-DSN" and "250 DSN" both match; the check on the eighth
    // character keeps a longer keyword such as "250-DSNX" out.
    if (line.size() >= 7 && line.compare(0, 3, "250") == 0 && line.compare(4, 3, "DSN") == 0 && (line.size() == 7 || line[7] == ' '))
        replies->dsn = true;
    return 0;
}

// The envelope and the message on a connection libcurl has opened and logged on: libcurl
// cannot add the parameters that ask for delivery status notifications, so these commands
// are written here.
class Conversation {
public:
    Conversation(CURL* curl, int timeoutMs) : curl_(curl), timeoutMs_(timeoutMs)
    {
        // curl_easy_send and curl_easy_recv do not block, so the socket itself is needed to wait
        // on between attempts.
        curl_socket_t socket = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD)
            throw MailError(MAIL_E_NETWORK_ERROR, "the connection to the mail server is gone");
        socket_ = socket;
    }

    // Sends a command and reads the reply; a reply outside `accepted` (its first digit) fails.
    void Command(const std::string& text, char accepted, HRESULT refused = E_FAIL)
    {
        Send(text);
        const std::string reply = Reply();
        // 552 is the server's reply for a message over its size limit and gets its own code; other
        // replies fail with the caller's.
        if (reply.empty() || reply[0] != accepted)
            throw MailError(reply.rfind("552", 0) == 0 ? MAIL_E_TOO_BIG : refused, reply);
    }

    void Send(const std::string& text)
    {
        std::size_t done = 0;
        while (done < text.size()) {
            std::size_t n = 0;
            // libcurl may take just part of the text; the loop goes on from what it took.
            const CURLcode rc = curl_easy_send(curl_, text.data() + done, text.size() - done, &n);
            if (rc == CURLE_AGAIN) {
                Wait(POLLOUT);
                continue;
            }
            if (rc != CURLE_OK)
                throw MailError(MAIL_E_NETWORK_ERROR, "the mail server closed the connection");
            done += n;
        }
    }

private:
    // The whole reply, which may span lines ("250-...", then "250 ...").
    std::string Reply()
    {
        for (;;) {
            std::size_t eol;
            while ((eol = buffer_.find("\r\n")) != std::string::npos) {
                std::string line = buffer_.substr(0, eol);
                buffer_.erase(0, eol + 2);
                // "250-" announces another line, so it is dropped and reading goes on; "250 ok" or
                // a bare "250" ends the reply, and that last line is what the caller gets.
                if (line.size() < 4 || line[3] != '-')
                    return line;
            }
            char chunk[1024];
            std::size_t n = 0;
            const CURLcode rc = curl_easy_recv(curl_, chunk, sizeof chunk, &n);
            if (rc == CURLE_AGAIN) {
                Wait(POLLIN);
                continue;
            }
            if (rc != CURLE_OK || n == 0)
                throw MailError(MAIL_E_NETWORK_ERROR, "the mail server closed the connection");
            buffer_.append(chunk, n);
        }
    }

    void Wait(short events)
    {
        pollfd p{static_cast<int>(socket_), events, 0};
        // 0 is a time-out and -1 a poll error; both end the conversation. The full time-out
        // applies to each wait, not to the conversation as a whole.
        if (::poll(&p, 1, timeoutMs_) <= 0)
            throw MailError(MAIL_E_NETWORK_ERROR, "the mail server did not answer in time");
    }

    CURL* curl_;
    int timeoutMs_;
    curl_socket_t socket_ = CURL_SOCKET_BAD;
    // Bytes received but not yet consumed: a half line, or the start of the next reply, waits here
    // for the next call of Reply.
    std::string buffer_;
};

// A line that begins with "." would end the message early: it gets a second one.
std::string DotStuffed(const std::string& message)
{
    std::string out;
    out.reserve(message.size() + 64);
    // Starts true so that a dot on the very first line is doubled as well. "a\r\n.b" becomes
    // "a\r\n..b\r\n".
    bool lineStart = true;
    for (char c : message) {
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = c == '\n';
    }
    // The caller appends ".\r\n", which ends the message just when it stands on a line of its own.
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0)
        out += "\r\n";
    return out;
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

// The address is placed between "<" and ">" in an SMTP command, so a bracket or a line end in it
// would change the command or begin another.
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
        // The append returns the head of the list, which from the second recipient on is the
        // pointer already held. Without the release, reset would free the list it is about to
        // keep.
        rcpts.release();
        rcpts.reset(grown);
    }

    const std::string host = server.host.empty() ? "localhost" : server.host;
    const bool ipv6 = host.find(':') != std::string::npos;
    const std::string url = "smtp://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(server.port ? server.port : 25);
    const std::string from = "<" + envelope.from + ">";
    Upload upload{&message};
    Replies replies;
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
    // libcurl calls the debug function in verbose mode only; without this line Replies would stay
    // empty.
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, KeepReply);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &replies);
    // CURLUSESSL_ALL makes the transfer fail when the server will not encrypt, instead of going on
    // in clear text.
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

    // Ends curl_easy_perform once connected and logged on; the upload options above then go
    // unused.
    if (envelope.deliveryReceipt)
        curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
    const CURLcode rc = curl_easy_perform(c);
    const std::string& lastReply = replies.refusal;
    if (rc == CURLE_OK && !envelope.deliveryReceipt)
        return;
    if (rc == CURLE_OK) {
        // Logged on: the envelope asks for notices of delivery and failure where the server
        // offers them; where it does not the message still goes.
        Conversation smtp(c, server.timeoutMs);
        smtp.Command("MAIL FROM:<" + envelope.from + ">" + (replies.dsn ? " RET=HDRS" : "") + "\r\n", '2');
        // One refused recipient throws here, before DATA, so nobody gets the message.
        for (const std::string& r : envelope.recipients)
            smtp.Command("RCPT TO:<" + r + ">" + (replies.dsn ? " NOTIFY=SUCCESS,FAILURE" : "") + "\r\n", '2');
        smtp.Command("DATA\r\n", '3');
        smtp.Command(DotStuffed(message) + ".\r\n", '2');
        smtp.Send("QUIT\r\n");
        return;
    }
    const std::string said = lastReply.empty() ? std::string(*errorText ? errorText : curl_easy_strerror(rc)) : lastReply;
    // Tested before the general refusal, or a reply such as "535 ..." would come out as E_FAIL.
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
