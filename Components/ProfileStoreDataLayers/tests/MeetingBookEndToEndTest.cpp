// The road of one scheduled conference on a machine as the set-up leaves it: MeetingBook,
// made as a client makes it, adds a conference during its running occurrence; Schedule
// (VARIANT_TRUE) gives the real task scheduler (the LoomScheduler program) a task due at
// once; the scheduler runs the conference service, loaded by the manager (the ORB program)
// from the configuration object the task names, with "Data" = the conference number.
#if defined(KELVO_END_TO_END) && defined(KELVO_FAKE_LOCATOR)
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Components/Loom/Recurrence/DescriptionText.h"
#include "Components/Orb/KernelObjects.h"
#include "Components/ProfileStoreDataLayers/MeetingBook/ConferenceObject.h"
#include "Components/ProfileStoreDataLayers/MeetingBook/ConferenceStore.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Connection.h"
#include "Platform/Registry/Key.h"
#include "Platform/Sync/KernelObjects.h"
#include "Testing/ChildProcess.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/RunProgram.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace KELvo::Conferences::Tests {
namespace {

using namespace Platform;

// Shared with the conference service's stand-in (MeetingBookTestServiceBlock.cpp).
constexpr char kRanEvent[] = "Global\\KelvoTestConferenceServiceRan";
constexpr char kReportKey[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Tests\\ConferenceService";
constexpr char16_t kServiceProgId[] = u"KELvo.Tests.ConferenceService.1";
constexpr char16_t kDatabaseSettingsId[] = u"{AA77E403-199E-431e-897A-36C8D92B7CEC}";
constexpr char16_t kConferenceServiceId[] = u"{3361B80E-D28C-4438-8D28-6F100CB42FEF}";

void WriteSuiteKey(std::string_view subKey, const std::vector<std::pair<std::string, std::string>>& values)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath(subKey), key), 0);
    for (const auto& [name, value] : values) ASSERT_EQ(key.SetString(name, value), 0);
}

pid_t ServerPid(const char* name)
{
    std::shared_ptr<Ipc::Connection> connection;
    if (FAILED(Ipc::Connect(name, &connection))) return -1;
    return connection->Peer().Pid();
}

class MeetingBookEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_ = std::make_unique<Testing::ConfigStoreFixture>();
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        for (const char* module : {KELVO_SETTINGS_STORE_MODULE, KELVO_PROFILE_STORE_MODULE, KELVO_PROPERTY_SET_MODULE,
                                   KELVO_LOOM_MODULE, KELVO_MEETING_BOOK_MODULE, KELVO_TEST_SERVICE_MODULE})
            ASSERT_EQ(RegisterModule(module), S_OK) << module;
        for (const char* program : {KELVO_ORB_PROGRAM, KELVO_LOOM_SCHEDULER_PROGRAM}) {
            const Testing::ProgramRun run = Testing::RunProgram(program, {"-RegServer"});
            ASSERT_EQ(run.exitCode, 0) << program << ": " << run.err;
        }
        // This process's user is the server, as the desktop gateway's account is on a machine.
        const std::string self = "S-1-22-1-" + std::to_string(::getuid());
        ASSERT_NO_FATAL_FAILURE(WriteSuiteKey(
            "Identities", {{"KelvoUsers", "S-1-22-2-5001"}, {"KelvoAdmins", "S-1-22-2-5002"}, {"LineBridge", self}}));
        ASSERT_NO_FATAL_FAILURE(WriteSuiteKey(
            "Roles", {{"KelvoUsers", "KelvoUsers"}, {"KelvoAdmins", "KelvoAdmins"}, {"LineBridge", "LineBridge"}}));
        ASSERT_NO_FATAL_FAILURE(StoreConfiguration());
        ASSERT_EQ(Sync::Event::Create(true, false, kRanEvent, ran_), S_OK);
        ASSERT_EQ(Sync::Event::Create(true, false, std::string(Orb::kServerUpEventName), serverUp_), S_OK);
        locator_ = std::make_unique<Testing::FakeLocator>();
        locator_->AddUser(u"{A1}", u"Ann Lee", u"201", u"5001");
    }
    void TearDown() override
    {
        locator_.reset();
        configuration_ = nullptr;
        for (const char* name : {"LoomScheduler", "ORB"}) {
            const pid_t pid = ServerPid(name);
            if (pid > 0 && pid != ::getpid()) { EXPECT_TRUE(Testing::StopProcess(pid)) << name; }
        }
    }

    // The database's settings object, and the conference service's configuration object.
    void StoreConfiguration()
    {
        ASSERT_EQ(CoCreateInstance(CLSID_Configuration, nullptr, CLSCTX_ALL, IID_IConfiguration,
                                   configuration_.PutVoid()),
                  S_OK);
        ComPtr<IConfigConnection> connection;
        ASSERT_EQ(configuration_->get_Connection(CFG_MODE_READWRITE, Bstr(u"Test"), connection.Put()), S_OK);
        ComPtr<IConfigObject> root, settings, service;
        ASSERT_EQ(connection->get_RootObject(root.Put()), S_OK);
        ASSERT_EQ(root->CreateObject(Bstr(u"User Properties Database"), Bstr(u"Settings"), Bstr(kDatabaseSettingsId),
                                     settings.Put()),
                  S_OK);
        ASSERT_EQ(settings->put_Property(Bstr(u"Connections"), Variant(std::int32_t{0})), S_OK);
        ASSERT_EQ(root->CreateObject(Bstr(u"Conference"), Bstr(u"Item"), Bstr(kConferenceServiceId), service.Put()),
                  S_OK);
        ASSERT_EQ(service->put_Property(Bstr(u"__ProgID"), Variant(Bstr(kServiceProgId))), S_OK);
        ASSERT_EQ(connection->CommitTransaction(), S_OK);
    }

    std::unique_ptr<Testing::ConfigStoreFixture> store_;
    std::unique_ptr<Testing::FakeLocator> locator_;
    // Kept for the whole case, so the ORB serves it from the set-up on, as the ORB of a
    // running machine does: with its last reference gone the ORB ends, and a case that
    // came back to it then would race its end.
    ComPtr<IConfiguration> configuration_;
    Sync::Event ran_, serverUp_;
};

TEST_F(MeetingBookEndToEnd, AConferenceScheduledDuringItsOccurrenceRunsTheConferenceService)
{
    ComPtr<IMeetingBook> book;
    ASSERT_EQ(CoCreateInstance(CLSID_MeetingBook, nullptr, CLSCTX_INPROC_SERVER, IMeetingBook::iid, book.PutVoid()), S_OK)
        << "the components: property manager, task scheduler (the LoomScheduler program), user locator";
    ComPtr<_IConferenceCollection> conferences;
    ASSERT_EQ(book->get_Conferences(Bstr(u"{A1}"), conferences.Put()), S_OK);

    // Every day from ten minutes ago, for an hour: under way now.
    auto set = NewDescriptionSet();
    const DATE started = CurrentLocalDate() - 10.0 / 1440;
    const Bstr daily = WriteDescriptionText({started, 0, TSK_RECURRENCE_DAILY, 0, 1}, set.Get());
    ComPtr<IConference> conference;
    ASSERT_EQ(conferences->Add(Variant(daily), 60, Bstr(u"Stand-up"), Bstr(u"1234"), conference.Put()), S_OK);
    Bstr number;
    ASSERT_EQ(conference->get_DialNumber(&number), S_OK);
    EXPECT_EQ(number.View(), u"000");

    ASSERT_EQ(conference->Schedule(VARIANT_TRUE), S_OK);
    ASSERT_EQ(Sync::Wait(ran_, static_cast<DWORD>(Testing::kPatience.count()) * 3), Sync::WAIT_OBJECT_0)
        << "the conference service did not run";
    namespace Reg = Platform::Registry;
    Reg::Key report;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kReportKey, report, Reg::KEY_READ), 0);
    std::string data;
    ASSERT_EQ(report.QueryString("Data", data), 0);
    EXPECT_EQ(data, "000");

    // The following occurrences stay scheduled: the record names their task.
    Bstr date;
    ASSERT_EQ(conference->get_Date(&date), S_OK);
    EXPECT_EQ(date.View(), daily.View());
}

} // namespace
} // namespace KELvo::Conferences::Tests
#endif
