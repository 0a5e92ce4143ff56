// The notice mail of a fatal error: to SMTPAddress (one recipient, or several separated by
// "," or ";"), from SMTPFrom or the built-in sender, through SMTPServer ("host[:port]",
// localhost:25 without it).
#pragma once
#include "Components/CrashReporter/ReportSettings.h"

#include <string>

namespace KELvo::Report {

// "Kelvo Crash Reporter <crashreporter@<this host>>".
std::string BuiltInSender();

// The message as it is sent; the report's path, when there is one, closes the text.
std::string NoticeText(const std::string& message, const std::string& reportPath);

// Sends the notice when SMTPAddress is set; throws the mail's error.
void SendNotice(const ReportSettings& settings, const std::string& subject, const std::string& message,
                const std::string& reportPath);

} // namespace KELvo::Report
