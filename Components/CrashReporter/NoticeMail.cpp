#include "Components/CrashReporter/NoticeMail.h"

#include "Platform/Mail/MailError.h"
#include "Platform/Mail/Mime.h"
#include "Platform/Mail/Smtp.h"

#include <cstdlib>
#include <vector>
#include <unistd.h>

namespace KELvo::Report {

namespace {

namespace Mail = Platform::Mail;

// The bare address of "Name <address>", or the text itself.
std::string BareAddress(const std::string& mailbox)
{
    const auto open = mailbox.rfind('<');
    const auto close = mailbox.rfind('>');
    if (open != std::string::npos && close != std::string::npos && close > open)
        return mailbox.substr(open + 1, close - open - 1);
    return mailbox;
}

Mail::MailServer ServerOf(const ReportSettings& settings)
{
    Mail::MailServer server;
    server.host = "localhost";
    server.port = 25;
    if (!settings.smtpServer || settings.smtpServer->empty()) return server;
    const std::string& text = *settings.smtpServer;
    const auto colon = text.rfind(':');
    server.host = text.substr(0, colon);
    if (colon != std::string::npos) {
        char* end = nullptr;
        const long port = std::strtol(text.c_str() + colon + 1, &end, 10);
        if (port <= 0 || port > 65535 || *end != '\0')
            throw Mail::MailError(Platform::E_INVALIDARG, "The mail server's port is not valid");
        server.port = static_cast<std::uint16_t>(port);
    }
    return server;
}

// The recipients of a list separated by "," or ";", each trimmed.
std::vector<std::string> Recipients(const std::string& list)
{
    std::vector<std::string> recipients;
    std::string::size_type at = 0;
    while (at <= list.size()) {
        const auto end = list.find_first_of(",;", at);
        std::string one = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const auto first = one.find_first_not_of(" \t");
        const auto last = one.find_last_not_of(" \t");
        if (first != std::string::npos) recipients.push_back(one.substr(first, last - first + 1));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return recipients;
}

} // namespace

std::string BuiltInSender()
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0]) return "Kelvo Crash Reporter <crashreporter@localhost>";
    return std::string("Kelvo Crash Reporter <crashreporter@") + host + ">";
}

std::string NoticeText(const std::string& message, const std::string& reportPath)
{
    return reportPath.empty() ? message : message + "\n\nDump written to: " + reportPath;
}

void SendNotice(const ReportSettings& settings, const std::string& subject, const std::string& message,
                const std::string& reportPath)
{
    if (!settings.smtpAddress) return;
    const std::string from = settings.smtpFrom && !settings.smtpFrom->empty() ? *settings.smtpFrom : BuiltInSender();
    // A line break in a header would let the setting or the caller write headers of its own.
    Mail::CheckHeaderText("To", *settings.smtpAddress);
    Mail::CheckHeaderText("From", from);
    Mail::CheckHeaderText("Subject", subject);
    // Several recipients may be given, separated by "," or ";".
    const std::vector<std::string> recipients = Recipients(*settings.smtpAddress);
    if (recipients.empty()) throw Mail::MailError(Platform::E_INVALIDARG, "The notice has no recipient");
    std::string to;
    std::vector<std::string> envelope;
    for (const std::string& r : recipients) {
        to += (to.empty() ? "" : ", ") + r;
        envelope.push_back(BareAddress(r));
    }
    Mail::MailMessage notice;
    notice.headers = {{"From", from}, {"To", to}, {"Subject", subject}};
    notice.text = NoticeText(message, reportPath);
    Mail::SendSmtp(ServerOf(settings), {BareAddress(from), envelope}, Mail::ComposeMime(notice));
}

} // namespace KELvo::Report
