// The server's locator reached from other processes: the manager's program hosts the
// locator's active object over the test's store, and client processes create the locator by
// class identifier through LocusProxy, as consoles and services do. Clients share the one
// instance, find it again after the server process was killed and started anew, get the
// manager's code and description when the active object cannot be resolved, and a subscriber
// process that dies, hangs until it is killed, or hangs past the manager's call time-out,
// does not keep the others from their events.
#include "Components/Locus/tests/LocatorStoreTest.h"

#if defined(KELVO_LOCUS_PROXY_MODULE) && defined(KELVO_ORB_PROGRAM) && defined(KELVO_LOCUS_MODULE)
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Connection.h"
#include "Platform/Registry/Key.h"
#include "Testing/ChildProcess.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/RunProgram.h"
#include "Testing/Wait.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <signal.h>
#include <unistd.h>
#include <vector>
#endif

namespace KELvo::Locus::Tests {
namespace {

#if defined(KELVO_LOCUS_PROXY_MODULE) && defined(KELVO_ORB_PROGRAM) && defined(KELVO_LOCUS_MODULE)

using Platform::HRESULT;
using SettingsStore::Tests::kAliceId;

// The locator knows users by their SID: kAliceId's in the toolkit fixture's user directory.
constexpr const char16_t* kAliceSid = u"S-1-5-21-1-2-3-1101";
constexpr const char16_t* kTerminal = u"2001";
constexpr const char16_t* kLocatorActiveObject = u"{95C0B5B9-3B52-4320-909A-90081D092023}";

// A client's subscriber: counts the logons it hears. One that hangs says 'h' to the test from
// inside its first logon and then waits for a gate nobody opens (the test kills it meanwhile);
// it counts the calls it was entered by.
class CLogonSink final : public Platform::ComObject<CLogonSink, ILmNotificationEvent> {
public:
    CLogonSink(int channel, bool hangs) : channel_(channel), hangs_(hangs) {}

    HRESULT OnLmEvent(LM_EVENT event, ILmUserInfo*, ILmLineInfo*, const Bstr&) override
    {
        if (event != LME_USER_LOGON) return Platform::S_OK;
        if (hangs_ && entered_.fetch_add(1) == 0) {
            Testing::ChildSend(channel_, 'h');
            Testing::Gate never;
            never.Wait(6 * Testing::kPatience);
        }
        logons_.Add();
        return Platform::S_OK;
    }

    Testing::Counter& Logons() { return logons_; }
    int Entered() const { return entered_.load(); }

private:
    int channel_;
    bool hangs_;
    std::atomic<int> entered_{0};
    Testing::Counter logons_;
};

// 'r' for S_OK; else 'x', with the failure in the test's log.
char Report(const char* what, HRESULT hr)
{
    if (hr == Platform::S_OK) return 'r';
    std::fprintf(stderr, "client %d: %s: %08x %s\n", static_cast<int>(::getpid()), what, static_cast<unsigned>(hr),
                 ErrorDescription().Utf8().c_str());
    return 'x';
}

// The body of a client process. On each byte from the test it does one thing and answers
// 'r' when it went as it should, else another letter:
//   'c' creates the locator by class identifier ('e': created, but error information was
//       left behind);
//   'f' creates it expecting a failure, and sends its code and description as text;
//   'a' / 'h' subscribes to logons with a sink that counts them / hangs in the first;
//   'l' logs kAliceSid on at kTerminal through the locator; 'o' logs her off;
//   'w' waits for one more logon than it had heard;
//   't' asks the locator where kAliceSid is ('n': not at kTerminal);
//   'k' answers with how many calls entered its hanging sink, as a digit;
//   'q' ends.
int RunClient(int channel)
{
    ComPtr<ILocationManager> locator;
    ComPtr<CLogonSink> sink;
    int heard = 0;
    for (;;) {
        const int command = Testing::ChildReceive(channel, 12 * Testing::kChildPatienceMs);
        char answer = 'x';
        switch (command) {
        case 'c': {
            locator = nullptr;
            Platform::SetErrorInfo(0, nullptr);
            HRESULT hr = Platform::CoCreateInstance(CLSID_LocationManager, nullptr, Platform::CLSCTX_ALL,
                                                    IID_ILocationManager, locator.PutVoid());
            ComPtr<Platform::IErrorInfo> left;
            if (Platform::SUCCEEDED(hr) && locator)
                answer = Platform::GetErrorInfo(0, left.Put()) == Platform::S_OK ? 'e' : 'r';
            else
                Report("creating the locator", hr);
            break;
        }
        case 'f': {
            // The failure's code and description go back as text, ended by a NUL.
            locator = nullptr;
            HRESULT hr = Platform::CoCreateInstance(CLSID_LocationManager, nullptr, Platform::CLSCTX_ALL,
                                                    IID_ILocationManager, locator.PutVoid());
            char code[16];
            std::snprintf(code, sizeof code, "%08x ", static_cast<unsigned>(hr));
            for (char c : std::string(code) + ErrorDescription().Utf8()) Testing::ChildSend(channel, c);
            locator = nullptr;
            answer = '\0';
            break;
        }
        case 'a':
        case 'h': {
            ComPtr<Platform::IConnectionPointContainer> points;
            ComPtr<Platform::IConnectionPoint> point;
            Platform::DWORD cookie = 0;
            sink = CLogonSink::Make(channel, command == 'h');
            HRESULT hr = locator ? locator->QueryInterface(Platform::IID_IConnectionPointContainer, points.PutVoid())
                                 : Platform::E_POINTER;
            if (Platform::SUCCEEDED(hr)) hr = points->FindConnectionPoint(IID_ILmNotificationEvent, point.Put());
            if (Platform::SUCCEEDED(hr)) hr = point->Advise(static_cast<ILmNotificationEvent*>(sink.Get()), &cookie);
            if (Platform::SUCCEEDED(hr)) hr = locator->SetEventFilter(cookie, LME_USER_LOGON);
            answer = Report("subscribing", hr);
            break;
        }
        case 'l':
            answer = Report("logging on", locator ? locator->LogonUser(Bstr(kAliceSid), Bstr(kTerminal))
                                                  : Platform::E_POINTER);
            break;
        case 'o':
            answer = Report("logging off", locator ? locator->LogoffUser(Bstr(kAliceSid)) : Platform::E_POINTER);
            break;
        case 'k':
            answer = static_cast<char>('0' + (sink ? sink->Entered() : 0));
            break;
        case 'w':
            if (sink && sink->Logons().WaitFor(++heard)) answer = 'r';
            break;
        case 't': {
            ComPtr<ILmUserInfo> user;
            ComPtr<ILmTerminalInfo> terminal;
            Bstr number;
            HRESULT hr = locator ? locator->get_UserInfo(Bstr(kAliceSid), user.Put()) : Platform::E_POINTER;
            if (Platform::SUCCEEDED(hr)) hr = user->get_Terminal(terminal.Put());
            if (hr == Platform::S_OK) hr = terminal->get_DialableNumber(&number);
            if (hr == Platform::S_FALSE || (hr == Platform::S_OK && number.View() != kTerminal)) {
                std::fprintf(stderr, "client %d: the user is at \"%s\"\n", static_cast<int>(::getpid()),
                             number.Utf8().c_str());
                answer = 'n';
            } else {
                answer = Report("looking the user up", hr);
            }
            break;
        }
        case 'q': return 0;
        default: return 1;
        }
        Testing::ChildSend(channel, answer);
    }
}

// A client runs as a program of its own: the test's process has threads of its store by the
// time the clients start, and a forked copy could inherit a lock one of them held.
KELVO_CHILD_PART(LocusClient) { return RunClient(channel); }

// The store with kAliceId, the terminal kTerminal and the locator's active object; the
// modules and the manager's program registered under the test's state root; client processes
// started before this process talks to the manager's program.
class LocatorProcessTest : public LocatorStoreTest {
protected:
    void StartClients(int count, bool withActiveObject = true)
    {
        for (int i = 0; i < count; ++i) clients_.push_back(std::make_unique<Testing::ChildProcess>("LocusClient", std::vector<std::string>{}));
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        ASSERT_EQ(Platform::RegisterModule(KELVO_LOCUS_MODULE), Platform::S_OK);
        ASSERT_EQ(Platform::RegisterModule(KELVO_LOCUS_PROXY_MODULE), Platform::S_OK);
        Testing::ProgramRun run = Testing::RunProgram(KELVO_ORB_PROGRAM, {"-RegServer"});
        ASSERT_EQ(run.exitCode, 0) << run.err;

        alice_ = ImportUser(kAliceId);
        ASSERT_TRUE(alice_);
        // A user who logs on at terminals rather than working at a telephone of its own.
        ASSERT_EQ(alice_->put_TerminalType(LM_TERMINAL_DYNAMIC), Platform::S_OK) << ErrorDescription().Utf8();
        terminal_ = AddTerminal(kTerminal, u"Desk");
        ASSERT_NO_FATAL_FAILURE(Commit());
        if (withActiveObject) { ASSERT_NO_FATAL_FAILURE(ConfigureLocatorActiveObject()); }
    }
    void TearDown() override
    {
        for (auto& client : clients_)
            if (client->Send('q')) { EXPECT_EQ(client->Join(), 0); }
        clients_.clear();
        const pid_t orb = ServerPid();
        // This process's store lets go of the manager's program first.
        alice_ = nullptr;
        terminal_ = nullptr;
        LocatorStoreTest::TearDown();
        if (orb > 0 && !Testing::StopProcess(orb)) ADD_FAILURE() << "the manager's program did not stop";
    }

    // The manager's program that runs now; -1 when none does.
    static pid_t ServerPid()
    {
        std::shared_ptr<Platform::Ipc::Connection> connection;
        if (Platform::FAILED(Platform::Ipc::Connect("ORB", &connection))) return -1;
        return connection->Peer().Pid();
    }

    // One command to a client and its answer.
    char Ask(std::size_t client, char command)
    {
        if (!clients_[client]->Send(command)) return '-';
        const int answer = clients_[client]->Receive(2 * Testing::kChildPatienceMs);
        return answer < 0 ? '-' : static_cast<char>(answer);
    }

    // A client's text, up to its NUL.
    std::string ReceiveText(std::size_t client)
    {
        std::string text;
        for (int c; (c = clients_[client]->Receive()) > 0;) text.push_back(static_cast<char>(c));
        return text;
    }

    // The terminal the store has the user at, read through a fresh toolkit connection.
    std::string StoredTerminal()
    {
        ComPtr<ICtkConnection> fresh;
        ComPtr<ICtkUsers> users;
        ComPtr<ICtkUser> user;
        ComPtr<ICtkTerminal> terminal;
        Bstr number;
        EXPECT_EQ(kit_->get_Connection(CM_MODE_READONLY, nullptr, fresh.Put()), Platform::S_OK);
        EXPECT_EQ(fresh->get_Users(users.Put()), Platform::S_OK);
        EXPECT_EQ(users->get_Item(Variant(Bstr(kAliceId)), user.Put()), Platform::S_OK);
        if (!user || user->get_Terminal(terminal.Put()) != Platform::S_OK || !terminal) return "";
        EXPECT_EQ(terminal->get_Address(&number), Platform::S_OK);
        return number.Utf8();
    }

    std::vector<std::unique_ptr<Testing::ChildProcess>> clients_;
    ComPtr<ICtkUser> alice_;
    ComPtr<ICtkTerminal> terminal_;

private:
    // The configuration object the manager loads the locator's active object from, under the
    // identity the class-object proxy looks it up by.
    void ConfigureLocatorActiveObject()
    {
        ComPtr<IConfigConnection> writer;
        ASSERT_EQ(Configuration()->get_Connection(CFG_MODE_READWRITE, Bstr(u"Test"), writer.Put()), Platform::S_OK);
        ComPtr<IConfigObject> root, object;
        ASSERT_EQ(writer->get_RootObject(root.Put()), Platform::S_OK);
        ASSERT_EQ(root->CreateObject(Bstr(u"UserLocator"), Bstr(u"Item"), Bstr(kLocatorActiveObject), object.Put()),
                  Platform::S_OK)
            << ErrorDescription().Utf8();
        ASSERT_EQ(object->put_Property(Bstr(u"__ProgID"), Variant(u"KELvo.Locus.Manager.AO.1")), Platform::S_OK);
        ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK) << ErrorDescription().Utf8();
    }
};

TEST_P(LocatorProcessTest, ClientsShareTheServersLocatorAndFindItAgainAfterTheServerProcessIsKilledAndStarted)
{
    ASSERT_NO_FATAL_FAILURE(StartClients(2));
    const struct {
        const char* step;
        std::size_t client;
        char command;
    } shared[] = {
        {"the first client creates the locator", 0, 'c'},
        {"the second one too", 1, 'c'},
        {"the second one hears logons", 1, 'a'},
        {"the first one logs the user on", 0, 'l'},
        {"the second one hears it once committed", 1, 'w'},
        {"and finds the user at the terminal", 1, 't'},
    };
    for (const auto& s : shared) EXPECT_EQ(Ask(s.client, s.command), 'r') << s.step;
    EXPECT_EQ(StoredTerminal(), "2001") << "the logon is committed";

    const pid_t server = ServerPid();
    ASSERT_GT(server, 0);
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    ASSERT_TRUE(Testing::WaitForProcessExit(server));

    // The first client's kept pool leads to the dead process: it is dropped without a word,
    // and the manager's program is started again, with the locator built from the store.
    EXPECT_EQ(Ask(0, 'c'), 'r') << "a fresh locator, with no error information left";
    EXPECT_EQ(Ask(0, 't'), 'r') << "the committed logon is in the new index";
    const pid_t restarted = ServerPid();
    EXPECT_GT(restarted, 0);
    EXPECT_NE(restarted, server);
}

TEST_P(LocatorProcessTest, ALocatorActiveObjectThatCannotBeResolvedGivesTheManagersCodeAndDescription)
{
    // The store has no configuration object of the locator's active object: the manager
    // cannot tell what to load.
    ASSERT_NO_FATAL_FAILURE(StartClients(1, false));
    ASSERT_TRUE(clients_[0]->Send('f'));
    const std::string expected = "80040200 ORB can't load object due to its ProgID is not specified or not a string:";
    const std::string text = ReceiveText(0);
    EXPECT_EQ(text.substr(0, expected.size()), expected) << text;
}

TEST_P(LocatorProcessTest, ASubscriberProcessThatDiesOrHangsUntilKilledDoesNotKeepTheOthersFromTheirEvents)
{
    // Advised in this order, so the locator calls the dead and the hanging one first.
    enum : std::size_t { kDead, kHanging, kListening };
    ASSERT_NO_FATAL_FAILURE(StartClients(3));
    const struct {
        std::size_t client;
        char command;
    } subscriptions[] = {{kDead, 'c'}, {kDead, 'a'}, {kHanging, 'c'}, {kHanging, 'h'}, {kListening, 'c'},
                         {kListening, 'a'}};
    for (const auto& s : subscriptions) ASSERT_EQ(Ask(s.client, s.command), 'r') << s.client << " " << s.command;
    clients_[kDead]->Kill();

    // The listening one logs the user on: the locator commits it and tells its subscribers,
    // the dead one and the hanging one first. Its answer may wait for that delivery.
    ASSERT_TRUE(clients_[kListening]->Send('l'));
    EXPECT_EQ(clients_[kHanging]->Receive(2 * Testing::kChildPatienceMs), 'h') << "the hanging one was called";
    clients_[kHanging]->Kill();
    EXPECT_EQ(clients_[kListening]->Receive(2 * Testing::kChildPatienceMs), 'r') << "the logon went through";
    EXPECT_EQ(Ask(kListening, 'w'), 'r') << "the listening one heard the logon";
    EXPECT_EQ(Ask(kListening, 't'), 'r');
}

TEST_P(LocatorProcessTest, ASubscriberThatHangsPastTheManagersCallTimeOutIsDroppedAndTheOthersKeepTheirEvents)
{
    // Advised first, so the locator calls the hanging one before the two listening ones.
    enum : std::size_t { kHanging, kFirst, kSecond };
    ASSERT_NO_FATAL_FAILURE(StartClients(3));
    // A short bound, read by the manager's program when the first client starts it.
    namespace Reg = Platform::Registry;
    Reg::Key manager;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Create("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\ORB", manager),
              0);
    ASSERT_EQ(manager.SetDword("CallTimeout", 1500), 0);
    const struct {
        std::size_t client;
        char command;
    } subscriptions[] = {{kHanging, 'c'}, {kHanging, 'h'}, {kFirst, 'c'}, {kFirst, 'a'}, {kSecond, 'c'},
                         {kSecond, 'a'}};
    for (const auto& s : subscriptions) ASSERT_EQ(Ask(s.client, s.command), 'r') << s.client << " " << s.command;

    // The hanging one never answers and stays alive: its call times out, and the logon goes on
    // to the others.
    ASSERT_TRUE(clients_[kFirst]->Send('l'));
    EXPECT_EQ(clients_[kHanging]->Receive(2 * Testing::kChildPatienceMs), 'h') << "the hanging one was called";
    EXPECT_EQ(clients_[kFirst]->Receive(2 * Testing::kChildPatienceMs), 'r') << "the logon went through";
    EXPECT_EQ(Ask(kFirst, 'w'), 'r') << "the first listening one heard the logon";
    EXPECT_EQ(Ask(kSecond, 'w'), 'r') << "the second one too";

    // Dropped like a dead one: the next logon reaches the listening ones without calling it.
    EXPECT_EQ(Ask(kFirst, 'o'), 'r');
    EXPECT_EQ(Ask(kSecond, 'l'), 'r');
    EXPECT_EQ(Ask(kFirst, 'w'), 'r') << "the first listening one heard the second logon";
    EXPECT_EQ(Ask(kSecond, 'w'), 'r') << "the second one too";
    EXPECT_EQ(Ask(kHanging, 'k'), '1') << "the hanging one was called once only";
    clients_[kHanging]->Kill();
    EXPECT_EQ(clients_[kHanging]->Join(), 128 + SIGKILL); // gone before the others are told to end
    manager.DeleteValue("CallTimeout");
}

KELVO_LOCATOR_STORE_CASES(LocatorProcessTest);

#endif

} // namespace
} // namespace KELvo::Locus::Tests
