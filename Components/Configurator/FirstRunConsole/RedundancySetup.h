// Setting the two-server redundancy up from the redundancy wizard's data: the summary the
// finish page shows and the finish sequence.
//
// On Linux the solution needs the configuration store on the data server's PostgreSQL
// database, which both telephony servers reach; a store in a SQLite file is refused before
// anything is written. The sequence then
//   1. makes sure the redundancy program's folder Utils/Redundancy exists below the suite's
//      folder (mode 0750); no folder is shared: a share open to everyone without a password
//      would let anyone change what the daily run starts;
//   2. starts "Utils/Redundancy/kelvo-redundancy --install" without waiting for it, its
//      output going to the log folder var/log/kelvo/redundancy of the state root (made
//      here); a program that is missing is logged and the step still succeeds;
//   3. adds the daily task to the suite's task scheduler;
//   4. writes the Redundancy settings.
// Each step runs only when the one before succeeded; what an earlier step did stays when a
// later one fails.
#pragma once
#include "Components/Configurator/FirstRunConsole/AccountOperations.h"

#include <filesystem>
#include <string>
#include <vector>

namespace KELvo::FirstRun {

struct RedundancyStart {
    int year = 0, month = 0, day = 0;  // the first day
    int hour = 0, minute = 0;          // every day's time
};

struct RedundancyData {
    std::u16string primaryServer;
    std::u16string reserveServer;
    std::u16string dataServer;
    bool notify = false;
    std::u16string notifyTo;
    std::u16string notifyFrom;
    std::u16string smtpServer;
    std::u16string errorSubject;
    std::u16string successSubject;
    std::u16string folders;  // joined by "|"
    std::u16string taskName;
    RedundancyStart start;
};

// The folders as the folders page stores them.
std::u16string JoinFolders(const std::vector<std::u16string>& folders);

// The finish page's text.
std::u16string RedundancySummary(const RedundancyData& data, Platform::EventLog::LANGID language = 0);

// The machine the sequence works on.
class IRedundancyServices {
public:
    virtual ~IRedundancyServices() = default;
    // The configuration store's connection string.
    virtual std::string StoreConnectString() = 0;
    // The suite's folder: KELVODIR, else the folder above the program's.
    virtual std::filesystem::path SuiteFolder() = 0;
    // Starts the program with its arguments, output to the file, without waiting; false
    // when it could not be started.
    virtual bool StartProgram(const std::vector<std::string>& argv, const std::filesystem::path& output) = 0;
    virtual void Log(const std::string& text) = 0;
    // Adds the daily task under the name; raises ComError (kTaskExistsError for a name in
    // use, E_INVALIDARG for a name the scheduler refuses).
    virtual void AddDailyTask(const std::u16string& name, const RedundancyStart& start) = 0;
};

// A task of that name exists (ERROR_FILE_EXISTS).
constexpr Platform::HRESULT kTaskExistsError = static_cast<Platform::HRESULT>(0x80070050);

// The settings key the values go to, below HKEY_LOCAL_MACHINE.
constexpr char kRedundancyKeyPath[] = "SOFTWARE\\VORQUEN\\Kelvo Call Center Solutions\\Redundancy";

class CRedundancySetup {
public:
    CRedundancySetup(IRedundancyServices& services, IMessageSink& messages) : m_services(services), m_messages(messages) {}
    // True when every step succeeded; the wizard stays open on false.
    bool Finish(const RedundancyData& data);

    // The log folder of the daily run and the installation.
    static std::filesystem::path LogFolder();

private:
    bool MakeProgramFolder(std::filesystem::path& folder);
    void StartInstallation(const std::filesystem::path& folder);
    bool AddTask(const RedundancyData& data);
    bool WriteSettings(const RedundancyData& data);

    IRedundancyServices& m_services;
    IMessageSink& m_messages;
};

} // namespace KELvo::FirstRun
