/*
 * Builds the finish page's summary from the wizard's data and carries out the setup. Finish tests
 * the store's connection string and then runs the private steps in order; they hand their outcome
 * on as a bool, except StartInstallation, which reports only to the log. Programs, the task and
 * logging go through m_services, while folders and registry values are made directly here.
 */
#include "Components/Configurator/FirstRunConsole/RedundancySetup.h"

#include "Components/Configurator/FirstRunConsole/ConsoleText.h"
#include "Components/Configurator/FirstRunConsole/FirstRunConsoleStrings.h"  // generated
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Registry/Key.h"

#include <sys/stat.h>

namespace KELvo::FirstRun {
namespace {

namespace fs = std::filesystem;
namespace Reg = Platform::Registry;

std::string Utf8(const std::u16string& text)
{
    return Platform::Utf16ToUtf8(text);
}

} // namespace

// The separator goes in only once there is text, so {"/a", "/b"} becomes "/a|/b" and an empty list
// an empty string. Nothing is escaped: a name holding "|" would read back as two folders, and
// CAddFolderDialog keeps OK off for such a name.
std::u16string JoinFolders(const std::vector<std::u16string>& folders)
{
    std::u16string joined;
    for (const auto& folder : folders) {
        if (!joined.empty())
            joined += u'|';
        joined += folder;
    }
    return joined;
}

std::u16string RedundancySummary(const RedundancyData& data, Platform::EventLog::LANGID language)
{
    const std::u16string notification =
        data.notify ? FormatConsoleText(ConsoleText(IDS_REDUNDANCY_NOTIFY_SUMMARY, language),
                                        {data.notifyTo, data.notifyFrom, data.smtpServer})
                    : std::u16string();
    const std::u16string start =
        FormatConsoleText(u"%d:%d", {static_cast<long long>(data.start.hour), static_cast<long long>(data.start.minute)});
    // The arguments must keep the order of the placeholders in the text. Without notification an
    // empty string still takes its place, so the folders, task name and time after it do not
    // shift.
    return FormatConsoleText(ConsoleText(IDS_REDUNDANCY_SUMMARY, language),
                             {data.primaryServer, data.reserveServer, data.dataServer, notification, data.folders,
                              data.taskName, start});
}

fs::path CRedundancySetup::LogFolder()
{
    return Platform::LogDir() / "redundancy";
}

// Searching with rfind from position 0 is a case-sensitive prefix test: "postgresql:x" passes,
// "sqlite:x" is refused.
bool CRedundancySetup::Finish(const RedundancyData& data)
{
    // Both telephony servers must reach the store: a SQLite file is this computer's alone.
    if (m_services.StoreConnectString().rfind("postgresql:", 0) != 0) {
        m_messages.Show(ConsoleText(IDS_REDUNDANCY_NEEDS_POSTGRESQL), MessageIcon::Error,
                        ConsoleText(IDS_REDUNDANCY_CAPTION));
        return false;
    }
    fs::path folder;
    if (!MakeProgramFolder(folder))
        return false;
    StartInstallation(folder);
    return AddTask(data) && WriteSettings(data);
}

bool CRedundancySetup::MakeProgramFolder(fs::path& folder)
{
    std::error_code error;
    folder = fs::absolute(m_services.SuiteFolder() / "Utils" / "Redundancy", error);
    if (error)
        return false;
    // An existing folder is no error for create_directories, so a repeated Finish passes here. The
    // error_code overloads do not throw for file system errors; such a failure becomes false.
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder, error))
        return false;
    // Only the server's own users may read what the daily run starts.
    return ::chmod(folder.c_str(), 0750) == 0;
}

void CRedundancySetup::StartInstallation(const fs::path& folder)
{
    const fs::path program = folder / "kelvo-redundancy";
    std::error_code error;
    // The log folder has to exist before StartProgram is given install.log inside it. Being void,
    // this method cannot stop Finish from going on to the task.
    fs::create_directories(LogFolder(), error);
    if (error) {
        m_services.Log("The redundancy log folder " + LogFolder().string() + " cannot be made: " + error.message());
        return;
    }
    if (!fs::exists(program, error)) {
        m_services.Log("The redundancy program " + program.string() + " is not installed; nothing was set up by it");
        return;
    }
    if (!m_services.StartProgram({program.string(), "--install"}, LogFolder() / "install.log"))
        m_services.Log("The redundancy program " + program.string() + " could not be started");
}

bool CRedundancySetup::AddTask(const RedundancyData& data)
{
    // The text doubles as the outcome: it stays empty when the task was added, and anything in it
    // is shown as a warning and makes the result false.
    std::u16string text;
    try {
        if (data.taskName.empty())
            text = ConsoleText(IDS_TASK_NAME_INCORRECT);
        else
            m_services.AddDailyTask(data.taskName, data.start);
    } catch (const Platform::ComError& e) {
        if (e.Error() == kTaskExistsError)
            text = ConsoleText(IDS_TASK_EXISTS);
        else if (e.Error() == Platform::E_INVALIDARG)
            text = ConsoleText(IDS_TASK_NAME_INCORRECT);
        else
            text = std::u16string(e.Description().View());
        // An error outside the two known codes may come without a description; what() then keeps
        // it from passing as success.
        if (text.empty())
            text = Platform::Utf8ToUtf16(e.what());
    }
    if (text.empty())
        return true;
    m_messages.Show(text, MessageIcon::Warning, ConsoleText(IDS_TASK_CAPTION));
    return false;
}

// The registry calls answer 0 for success. The first value that fails ends the method, and those
// written before it stay.
bool CRedundancySetup::WriteSettings(const RedundancyData& data)
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kRedundancyKeyPath, key) != 0)
        return false;
    const std::pair<const char*, std::string> texts[] = {
        {"peerserver1", Utf8(data.primaryServer)},
        {"peerserver2", Utf8(data.reserveServer)},
        {"dataserver", Utf8(data.dataServer)},
        {"TallyDBName", "KELVO"},
        {"StatisticsDBName", "DOVAZOVO"},
    };
    for (const auto& [name, value] : texts)
        if (key.SetString(name, value) != 0)
            return false;
    if (key.SetDword("StatisticsPeriod", 30) != 0)
        return false;
    // The mail fields are written with notify off too, so texts kept from an earlier pass through
    // the notification page can stand beside "no".
    const std::pair<const char*, std::string> rest[] = {
        {"logs_file_folder", LogFolder().string()},
        {"notify_by_email", data.notify ? "yes" : "no"},
        {"notifyTo", Utf8(data.notifyTo)},
        {"notifyFrom", Utf8(data.notifyFrom)},
        {"SMTPServer", Utf8(data.smtpServer)},
        {"errorNotifySubject", Utf8(data.errorSubject)},
        {"successNotifySubject", Utf8(data.successSubject)},
        {"copyFolders", Utf8(data.folders)},
    };
    for (const auto& [name, value] : rest)
        if (key.SetString(name, value) != 0)
            return false;
    return true;
}

} // namespace KELvo::FirstRun
