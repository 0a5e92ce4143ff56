// Writes the event of a server program that the run of the server saw end by a failure, or
// started again, under the starter's source and with its texts:
//   kelvo-server-event ended <program> <process> <status>
//   kelvo-server-event restarted <program> <process>
// Exit status 0 when the event was written, 1 when it could not be, 2 for a wrong command.
#include "Components/Orb/Starter/StarterEvents.h"
#include "Components/Orb/Starter/StarterServiceMessages.h"
#include "Platform/Base/CommandLine.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

namespace Log = Platform::EventLog;

// A program name is a word of its own; a process or status is a number.
bool IsName(std::string_view text)
{
    if (text.empty() || text.size() > 64) return false;
    for (const char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
    return true;
}

bool IsNumber(std::string_view text)
{
    if (text.empty() || text.size() > 10) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

constexpr char kUsage[] = "usage: kelvo-server-event ended <program> <process> <status>\n"
                         "       kelvo-server-event restarted <program> <process>\n";

} // namespace

int main(int argc, char** argv)
{
    const Platform::CommandLine::Tool tool("kelvo-server-event", kUsage, KELVO_VERSION_TEXT);
    if (auto done = tool.AnswerOwnOptions(argc, argv)) return *done;
    if (argc < 4) return tool.UsageError("a command, a program and a process are needed");
    const std::string_view command = argv[1];
    const std::string_view program = argv[2];
    const std::string_view process = argv[3];
    if (!IsName(program)) return tool.UsageError("'" + std::string(program) + "' is no program name");
    if (!IsNumber(process)) return tool.UsageError("'" + std::string(process) + "' is no process number");
    KELvo::Starter::CStarterEventSource source;
    Platform::HRESULT hr = Platform::E_INVALIDARG;
    if (command == "ended" && argc == 5 && IsNumber(argv[4])) {
        hr = Log::ReportEvent(KELvo::Starter::kStarterEventSource, Log::CategoryGeneral, MSG_STARTER_PROCESS_ENDED,
                              {program, process, argv[4]});
    } else if (command == "restarted" && argc == 4) {
        hr = Log::ReportEvent(KELvo::Starter::kStarterEventSource, Log::CategoryStartup, MSG_STARTER_PROCESS_RESTARTED,
                              {program, process});
    } else if (command != "ended" && command != "restarted") {
        return tool.UsageError("unknown command '" + std::string(command) + "'");
    } else {
        return tool.UsageError("wrong arguments for '" + std::string(command) + "'");
    }
    if (Platform::FAILED(hr)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        return tool.Failure(std::string("the event could not be written (") + code + ")");
    }
    return 0;
}
