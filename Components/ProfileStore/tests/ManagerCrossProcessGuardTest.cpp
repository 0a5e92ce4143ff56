// The guard against commits from other processes: while the property database is open in
// this process, a commit made by another process that changes the session limit of the
// database's settings object is refused, since the guard hears every commit of the machine
// through the one configuration event proxy the ORB program serves. Commits of other
// objects from that process go through, and once the database is released the same change
// does too.
#include "Components/ProfileStore/ConfigurationGuard.h"
#include "Components/ProfileStore/DatabaseSettings.h"
#include "Components/ProfileStore/PropertiesManager.h"
#include "Components/ProfileStore/tests/StorageFixture.h"

#if defined(KELVO_SETTINGS_STORE_MODULE) && defined(KELVO_ORB_PROGRAM)
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Connection.h"
#include "Testing/ChildProcess.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/RunProgram.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace KELvo::ProfileStore::Tests {
namespace {

using namespace Platform;

// An object of the store that the guard has no reason to protect.
constexpr char16_t kOtherObjectId[] = u"{5B0C7E61-2F4A-4D3B-9A8E-1C6D2E3F4A5B}";

// Sets one property of the object with the identity given, in a commit of its own; the
// commit's result.
HRESULT CommitProperty(IConfiguration* provider, const char16_t* objectId, const char16_t* name, const Variant& value)
{
    ComPtr<IConfigConnection> writer;
    ComPtr<IConfigObject> object;
    if (HRESULT hr = provider->get_Connection(CFG_MODE_READWRITE, Bstr(u"Test"), writer.Put()); FAILED(hr)) return hr;
    if (HRESULT hr = writer->get_Object(Bstr(objectId), object.Put()); FAILED(hr)) return hr;
    if (HRESULT hr = object->put_Property(Bstr(name), value); FAILED(hr)) return hr;
    return writer->CommitTransaction();
}

// The description of the thread's error information after a failed call.
std::string ErrorDescription()
{
    ComPtr<IErrorInfo> info;
    GetErrorInfo(0, info.Put());
    Bstr description;
    if (info) info->GetDescription(&description);
    return description.Utf8();
}

// The body of the committing process: on a digit commits that session limit to the
// settings object, on 'o' commits a change of the other object; answers 'y' when the commit
// went through and 'n' when it was refused; ends on 'q'. The other object's Value counts
// the changes asked of it: 1, 2, ... Its provider reaches the ORB
// program that the test's process started.
int CommitOnRequest(int channel)
{
    ComPtr<IConfiguration> provider;
    std::int32_t otherValue = 0; // counts the changes of the other object asked for
    for (;;) {
        const int command = Testing::ChildReceive(channel, 6 * Testing::kChildPatienceMs);
        if (command == 'q') return 0;
        if (!provider && FAILED(CoCreateInstance(CLSID_Configuration, nullptr, CLSCTX_ALL, IID_IConfiguration,
                                                 provider.PutVoid())))
            return 2;
        HRESULT hr = E_FAIL;
        if (command >= '0' && command <= '9')
            hr = CommitProperty(provider.Get(), kSettingsObjectId, u"Connections", Variant(std::int32_t(command - '0')));
        else if (command == 'o')
            hr = CommitProperty(provider.Get(), kOtherObjectId, u"Value", Variant(++otherValue));
        else
            return 1;
        Testing::ChildSend(channel, SUCCEEDED(hr) ? 'y' : 'n');
    }
}

// A configuration store holding the database's settings object and another object, the
// ORB program registered as the local server of the machine's configuration event proxy,
// and the module's settings taken from the store as the module takes them.
class ManagerCrossProcessGuard : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        store_ = std::make_unique<Testing::ConfigStoreFixture>(GetParam());
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        ASSERT_EQ(RegisterModule(KELVO_SETTINGS_STORE_MODULE), S_OK);
        Testing::ProgramRun run = Testing::RunProgram(KELVO_ORB_PROGRAM, {"-RegServer"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        SetPropertyDatabaseSettingsFactory(&MakeConfigurationSettings);
    }
    void TearDown() override
    {
        manager_ = nullptr;
        provider_ = nullptr;
        SetPropertyDatabaseSettingsFactory(nullptr);
        if (orb_ <= 0) return;
        if (!Testing::StopProcess(orb_))
            ADD_FAILURE() << "the ORB program did not stop";
    }

    // The provider of this process, which starts the ORB program, and the two objects.
    void StartStore(std::int32_t connections)
    {
        ASSERT_EQ(CoCreateInstance(CLSID_Configuration, nullptr, CLSCTX_ALL, IID_IConfiguration, provider_.PutVoid()),
                  S_OK);
        std::shared_ptr<Ipc::Connection> connection;
        ASSERT_EQ(Ipc::Connect("ORB", &connection), S_OK);
        orb_ = connection->Peer().Pid();
        ASSERT_NE(orb_, ::getpid());

        ComPtr<IConfigConnection> writer;
        ASSERT_EQ(provider_->get_Connection(CFG_MODE_READWRITE, Bstr(u"Test"), writer.Put()), S_OK);
        ComPtr<IConfigObject> root, settings, other;
        ASSERT_EQ(writer->get_RootObject(root.Put()), S_OK);
        ASSERT_EQ(root->CreateObject(Bstr(u"User Properties Database"), Bstr(u"Settings"), Bstr(kSettingsObjectId),
                                     settings.Put()),
                  S_OK);
        ASSERT_EQ(settings->put_Property(Bstr(u"Connections"), Variant(connections)), S_OK);
        ASSERT_EQ(root->CreateObject(Bstr(u"Other"), Bstr(u"Item"), Bstr(kOtherObjectId), other.Put()), S_OK);
        ASSERT_EQ(writer->CommitTransaction(), S_OK);
    }

    // The stored value of a property as this process reads it, as a number; -1 when it
    // cannot be read.
    std::int32_t Stored(const char16_t* objectId, const char16_t* name)
    {
        ComPtr<IConfigConnection> reader;
        ComPtr<IConfigObject> object;
        Variant value;
        if (FAILED(provider_->get_Connection(CFG_MODE_READONLY, Bstr(u"Test"), reader.Put())) ||
            FAILED(reader->get_Object(Bstr(objectId), object.Put())) ||
            FAILED(object->get_Property(Bstr(name), &value)))
            return -1;
        Variant number;
        return SUCCEEDED(ChangeType(number, value, VT_I4)) ? number.I4() : -1;
    }

    std::unique_ptr<Testing::ConfigStoreFixture> store_;
    ComPtr<IConfiguration> provider_;
    ComPtr<IPropertyManager> manager_;
    pid_t orb_ = -1;
};

TEST_P(ManagerCrossProcessGuard, AnotherProcessCannotChangeTheSessionLimitWhileTheDatabaseIsOpen)
{
    // Forked before this process opens any channel, so it inherits none.
    Testing::ChildProcess committer(&CommitOnRequest);
    StartStore(1);
    ASSERT_EQ(CPropertiesManager::CreateInstance(nullptr, IID_IPropertyManager, manager_.PutVoid()), S_OK)
        << ErrorDescription();
    ASSERT_EQ(CPropertyDatabase::Instance().SessionLimit(), 1);

    struct Step {
        const char* what;
        bool databaseOpen; // else the manager, the database's last user, is released first
        char command;      // a digit: that session limit; 'o': a change of the other object
        char answer;       // 'y' committed, 'n' refused
        std::int32_t connections; // stored afterwards
        std::int32_t otherValue;  // stored afterwards; 0: never set
    };
    const Step steps[] = {
        {"the session limit, while the database is open", true, '4', 'n', 1, 0},
        {"another object, while the database is open", true, 'o', 'y', 1, 1},
        {"the session limit again, after an approved commit", true, '5', 'n', 1, 1},
        {"the session limit, once the database is released", false, '6', 'y', 6, 1},
        {"another object, once the database is released", false, 'o', 'y', 6, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (!s.databaseOpen) manager_ = nullptr;
        ASSERT_TRUE(committer.Send(s.command));
        ASSERT_EQ(committer.Receive(), s.answer) << "the committing process ended with " << committer.Join();
        EXPECT_EQ(Stored(kSettingsObjectId, u"Connections"), s.connections);
        if (s.otherValue != 0) { EXPECT_EQ(Stored(kOtherObjectId, u"Value"), s.otherValue); }
    }
    ASSERT_TRUE(committer.Send('q'));
    EXPECT_EQ(committer.Join(), 0);
}

KELVO_PROFILE_STORE_ON_BOTH_BACKENDS(ManagerCrossProcessGuard);

} // namespace
} // namespace KELvo::ProfileStore::Tests
#endif
