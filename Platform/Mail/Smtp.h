// Submission of a finished message to a mail server over SMTP (through libcurl): STARTTLS,
// AUTH PLAIN or LOGIN with an optional authorisation identity, time-outs and a size limit.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Platform::Mail {

struct MailServer {
    std::string host = "localhost";
    std::uint16_t port = 0;
    // Who logs on, as whom (the authorisation identity; empty: the same), and the password.
    std::string user;
    std::string authorizeAs;
    std::string password;
    // TLS is required for a server that is not on loopback, whatever this says. The server's
    // certificate must chain to these authorities (a PEM file; empty: the system's) and name
    // the host.
    bool requireTls = false;
    std::string caFile;
    int timeoutMs = 30000;
    std::size_t maxMessageBytes = 32u * 1024 * 1024;
};

// Whether the connection must be encrypted: asked for, or the host is not this machine.
bool NeedsTls(const MailServer& server);

struct SmtpEnvelope {
    std::string from;                    // bare address
    std::vector<std::string> recipients; // bare addresses
    // Ask for notices of delivery and failure (where the server offers them).
    bool deliveryReceipt = false;
};

// Sends the message; throws MailError with the server's reply: MAIL_E_LOGON_FAILED when the
// logon is refused, MAIL_E_NETWORK_ERROR when the server cannot be reached, MAIL_E_TOO_BIG
// over the size limit, E_FAIL for anything else the server refuses.
void SendSmtp(const MailServer& server, const SmtpEnvelope& envelope, const std::string& message);

} // namespace Platform::Mail
