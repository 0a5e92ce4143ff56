#include "Components/CrashReporter/NoticeMail.h"

#include "Platform/Mail/MailError.h"
#include "Platform/Mail/Mime.h"
#include "Platform/Mail/Smtp.h"

#include <cstdlib>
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
    Mail::MailMessage notice;
    notice.headers = {{"From", from}, {"To", *settings.smtpAddress}, {"Subject", subject}};
    notice.text = NoticeText(message, reportPath);
    Mail::SendSmtp(ServerOf(settings), {BareAddress(from), {BareAddress(*settings.smtpAddress)}},
                   Mail::ComposeMime(notice));
}

} // namespace KELvo::Report
