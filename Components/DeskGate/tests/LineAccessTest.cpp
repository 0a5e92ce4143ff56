// Line and call access through the gateway over the scenario's virtual PBX in the test
// process, with the user locator in memory: desktops sign on over the main engine, take the
// line access manager, connect from a workstation, advise, and work their lines and calls.
//
// Alice (CORP\alice, U-ALICE) has the line L2 (302) and works at dynamic terminals; Bob
// (CORP\bob, U-BOB) has L3 (303), where a service answers; Carol works at her own phone.
// The workstation DESK-A has the terminal 401, DESK-C the terminal 405.
#include "Components/DeskGate/tests/GatewayFixture.h"
#include "Components/CallAssistant/LineGate/LineGateClient.h"
#include "Components/CallAssistant/LineGate/LineGateManager.h"
#include "Components/CallAssistant/LineGate/tests/LineGateTestSupport.h"
#include "Components/DeskGate/WrapperLineGate.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Security/AccountSource.h"
#include "Testing/ChildProcess.h"
#include "Testing/DeskGateClient.h"
#include "Testing/DesktopCallSteps.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/Wait.h"

#include <cctype>
#include <fcntl.h>
#include <netdb.h>
#include <sched.h>
#include <unistd.h>

namespace KELvo::DeskGate::Tests {
namespace {

using Platform::E_FAIL;
using Platform::E_INVALIDARG;
namespace Log = Platform::EventLog;

// A sign-on line names the account and its security identifier, and both must agree with the table
// in CorpAccounts. Zed is in that table but not in the locator, which makes him the user the
// virtual PBX refuses.
constexpr const char* kAlice = "user CORP\\alice S-1-5-21-7-7-7-2001";
constexpr const char* kBob = "user CORP\\bob S-1-5-21-7-7-7-2002";
constexpr const char* kCarol = "user CORP\\carol S-1-5-21-7-7-7-2003";
constexpr const char* kDave = "user CORP\\dave S-1-5-21-7-7-7-2004";
constexpr const char* kZed = "user CORP\\zed S-1-5-21-7-7-7-2009";
// A client version the virtual PBX client access takes.
constexpr char16_t kVersionHigh[] = u"131102";
// Both halves of the version travel as decimal text, the high one first, and the gateway turns
// them into numbers; text that is no number fails the Connect.
constexpr char16_t kVersionLow[] = u"7536643";

// The directory accounts of the desktops, as the domain would name them.
class CorpAccounts final : public Platform::Security::IAccountSource {
public:
    // An empty domain matches whatever domain the account has. Names are compared exactly, so
    // "ALICE" is not found here; that Connect accepts "corp\\ALICE" does not come from this
    // lookup.
    std::optional<Platform::Security::Account> FindName(std::string_view domain, std::string_view name) override
    {
        for (const auto& a : accounts_)
            if (a.name == name && (domain.empty() || domain == a.domain)) return a;
        return std::nullopt;
    }
    std::optional<Platform::Security::Account> FindSid(const Platform::Security::Sid& sid) override
    {
        for (const auto& a : accounts_)
            if (a.sid == sid) return a;
        return std::nullopt;
    }

private:
    static Platform::Security::Account Of(const char* name, const char* sid)
    {
        return {name, "CORP", Platform::Security::SidType::User, Platform::Security::Sid::Parse(sid)};
    }
    // The identifiers repeat those in the sign-on lines above. A desktop added to one place must
    // be added to the other.
    std::vector<Platform::Security::Account> accounts_ = {
        Of("alice", "S-1-5-21-7-7-7-2001"), Of("bob", "S-1-5-21-7-7-7-2002"), Of("carol", "S-1-5-21-7-7-7-2003"), Of("dave", "S-1-5-21-7-7-7-2004"),
        Of("zed", "S-1-5-21-7-7-7-2009")};
};
constexpr char16_t kManagerName[] = u"{C20BBFD2-D830-4FE9-A79F-06460E31CDC0}";

// The creator the gateway is given for the manager's class, so the manager lives in the test
// process. The pointer from Make is a temporary that goes at the end of the statement; the
// reference QueryInterface stores in ppv is what keeps the object alive.
HRESULT CreateLineGateManager(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    return LineGate::CLineGateManager::Make()->QueryInterface(riid, ppv);
}

// Builds the array of strings that Connect and the call methods take. The number of items matters:
// Connect with four strings is accepted, with three it fails with E_FAIL.
Variant Strings(std::vector<const char16_t*> items)
{
    std::vector<Variant> v;
    for (auto* s : items) v.emplace_back(s);
    return ArrayOf(Platform::VT_BSTR, std::move(v));
}

// The id serves as the security identifier too, and the mailbox is made from the display name:
// "Dave" gives "Dave@corp", which the tests of Info and GetUsersInfo expect.
LmUserInfo User(const char16_t* id, const char16_t* logon, const char16_t* name, const char16_t* address,
                LM_USER_TERMINAL_TYPES type)
{
    LmUserInfo user;
    user.strUserId = Bstr(id);
    user.strSID = Bstr(id);
    user.strLogonName = Bstr(logon);
    user.strDisplayName = Bstr(name);
    user.strDialableAddress = Bstr(address);
    user.strMailbox = Bstr(std::u16string(name) + u"@corp");
    user.nTerminalType = type;
    return user;
}

// The workstations are one text with semicolons between the names, so "DESK-A;DESK-B" puts both
// desks at the same terminal.
LmTerminalInfo Terminal(const char16_t* number, const char16_t* workstations)
{
    LmTerminalInfo t;
    t.Kind = LMTK_EXTERNAL_TERMINAL;
    t.strDialableNumber = Bstr(number);
    t.strWorkstationAliases = Bstr(workstations);
    return t;
}

// Holds a whole exchange for one test: accounts, event log, scenario with its locator and lines, a
// service on Bob's line and the gateway on top. SetUp builds from the bottom up and TearDown takes
// it apart from the top, because the upper parts use the lower ones.
class LineAccessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // What is registered is the address of a member, so TearDown has to put null back before
        // the fixture is destroyed.
        LineGate::SetLineGateServiceManager(&starter_);
        Log::AddSink(log_);
        scenario_ = std::make_unique<::Testing::SwitchboardScenario>();
        // In the scenario's machine, which it makes afresh.
        namespace Reg = Platform::Registry;
        // Has to come after the scenario is made and before the first value is written, or it
        // would delete the setting that follows.
        Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(SuiteKeyPath("DeskGate"));
        // The desktops connect over loopback: the workstations they name are not checked
        // against the channel's name for it, but where a case asks for that.
        SetDeskGateValue("ResolveWorkstationName", 0);
        auto& locator = scenario_->Locator();
        locator.AddUser(User(u"U-ALICE", u"CORP\\alice", u"Alice", u"301", LM_TERMINAL_DYNAMIC));
        locator.AddUser(User(u"U-BOB", u"CORP\\bob", u"Bob", u"309", LM_TERMINAL_DYNAMIC));
        LmUserInfo carol = User(u"U-CAROL", u"CORP\\carol", u"Carol", u"308", LM_TERMINAL_STATIC);
        // Carol's proxy is the number of her internal line L5, added below. As a static user she
        // keeps her own telephone wherever she connects from.
        carol.strProxy = Bstr(u"305");
        locator.AddUser(carol);
        locator.AddUser(User(u"U-DAVE", u"CORP\\dave", u"Dave", u"311", LM_TERMINAL_STATIC));
        locator.AddLine(LineGate::Tests::Line(LMLK_INTERNAL_LINE, u"305", u"Desk", u"L5", u"U-CAROL"));
        locator.AddLine(LineGate::Tests::Line(LMLK_EXTERNAL_LINE, u"302", u"Line two", u"L2", u"U-ALICE"));
        locator.AddLine(LineGate::Tests::Line(LMLK_EXTERNAL_LINE, u"303", u"Bob's", u"L3", u"U-BOB"));
        locator.AddTerminal(Terminal(u"401", u"DESK-A;DESK-B"));
        locator.AddTerminal(Terminal(u"405", u"DESK-C"));
        // The ids and numbers repeat what the locator was just told. The locator says whose line
        // it is, the scenario supplies the line that carries the calls, and the id joins the two.
        l2_ = scenario_->AddLine(u"L2", u"302");
        l3_ = scenario_->AddLine(u"L3", u"303");
        l5_ = scenario_->AddInternalLine(u"L5", u"305");
        scenario_->Load();
        // Subscribed before the gateway starts, so that the service is in place for the first call
        // to 303.
        bobService_->Subscribe(l3_.Get());
        // Comes last, when the locator, the lines and the registry values are ready for the first
        // desktop.
        gateway_ = std::make_unique<StartedGateway>(std::vector<std::pair<Platform::CLSID, Platform::CreatorFn>>{
            {CLSID_LineGateManager, &CreateLineGateManager}});
        ASSERT_TRUE(gateway_->Started());
    }
    void TearDown() override
    {
        // The gateway goes first, while the lines and the locator its sessions work with still
        // exist. The line references are dropped before the scenario that made them.
        gateway_.reset();
        bobService_->Unsubscribe();
        l2_ = l3_ = nullptr;
        l5_ = nullptr;
        scenario_.reset();
        Log::RemoveSink(log_);
        LineGate::SetLineGateServiceManager(nullptr);
    }

    // The terminal number the locator has the user at; empty when none.
    std::string TerminalOf(const char16_t* userId)
    {
        // The calls are tested for S_OK and for a pointer as well, so an unknown user and a user
        // without a terminal both end with an empty number.
        ComPtr<ILmUserInfo> user;
        ComPtr<ILmTerminalInfo> terminal;
        Bstr number;
        if (scenario_->Locator().Locator()->get_UserInfo(Bstr(userId), user.Put()) == S_OK && user &&
            user->get_Terminal(terminal.Put()) == S_OK && terminal)
            terminal->get_DialableNumber(&number);
        return number.Utf8();
    }

    // One signed-on desktop with its connection, its manager object and the events heard so far.
    // The client is declared before the manager because the manager's id is obtained through it
    // during construction.
    struct Desk {
        explicit Desk(const char* signOn) : client(kDefaultTcpPort, signOn), manager(client.Take(kManagerName)) {}
        Testing::DeskGateClient::Answer Connect(std::vector<const char16_t*> args)
        {
            return client.Invoke(manager, u"Connect", Strings(std::move(args)));
        }
        // Connected and advised with line and call events; the line access object's id.
        std::uint32_t Open(const char16_t* user, const char16_t* workstation)
        {
            // The order is fixed: Connect gives the object, Advise opens its session, and
            // SetEventFilter needs that session, being answered with E_INVALIDARG before it.
            // Failures are noted without ending the test, so the id can come back as 0.
            const auto a = Connect({user, workstation, kVersionHigh, kVersionLow});
            const std::uint32_t id = Testing::DeskGateClient::ObjectId(a.value);
            EXPECT_EQ(a.hr, S_OK);
            EXPECT_EQ(client.Advise(id), S_OK);
            EXPECT_EQ(client.Invoke(id, u"SetEventFilter", Variant(std::int32_t{LGEM_LINE_EVENTS | LGEM_CALL_EVENTS})).hr, S_OK);
            return id;
        }
        // The events until one named `last` for which `match` holds (or the patience ran out).
        // The events after those an earlier call gave, up to the first named `last` for
        // which `match` holds; all that came when none did within the patience.
        std::vector<Testing::DeskGateClient::Event> Until(const std::u16string& last,
                                                          const std::function<bool(const Variant&)>& match = {})
        {
            // Events before `from` were handed out by earlier calls; `at` moves on from there and
            // is kept across waits, so no event is tested twice. With five events, `from` at 2 and
            // a match at 3, the caller gets events 2 and 3, and the next call starts at 4.
            std::size_t at = from;
            for (;;) {
                for (; at < got.size(); ++at)
                    if (got[at].Name() == last && (!match || match(got[at].Data()))) {
                        std::vector<Testing::DeskGateClient::Event> out(got.begin() + static_cast<std::ptrdiff_t>(from),
                                                                        got.begin() + static_cast<std::ptrdiff_t>(at) + 1);
                        from = at + 1;
                        return out;
                    }
                // The wait starts anew after every batch, so the patience is for the silence
                // between events and not for the whole search.
                auto more = client.WaitEvents(1);
                if (more.empty()) break;
                got.insert(got.end(), more.begin(), more.end());
            }
            // Without a match the events that came are returned and count as handed out. The
            // caller tells the two outcomes apart by the name and data of the last event.
            std::vector<Testing::DeskGateClient::Event> out(got.begin() + static_cast<std::ptrdiff_t>(from), got.end());
            from = got.size();
            return out;
        }
        std::size_t from = 0;
        Testing::DeskGateClient client;
        std::uint32_t manager;
        std::vector<Testing::DeskGateClient::Event> got;
    };

    // The gateway's own entries only.
    std::vector<Log::EventEntry> GatewayEntries()
    {
        std::vector<Log::EventEntry> out;
        // The sink hears the whole process, including the parts that run beside the gateway, so
        // entries are picked by their source.
        for (auto& e : log_->Entries())
            if (e.source == "Kelvo Tessel Access Engine") out.push_back(e);
        return out;
    }

    // Declared first and therefore destroyed last, so the accounts can be looked up for as long as
    // the other members exist.
    Platform::Security::ScopedAccountSource accounts_{std::make_shared<CorpAccounts>()};
    LineGate::Tests::RunningStarter starter_;
    std::shared_ptr<Log::MemorySink> log_ = std::make_shared<Log::MemorySink>();
    std::unique_ptr<::Testing::SwitchboardScenario> scenario_;
    ComPtr<CVirtualLine> l2_, l3_;
    ComPtr<CInternalLine> l5_;
    ComPtr<::Testing::CServiceStandIn> bobService_ = ::Testing::CServiceStandIn::Make();
    std::unique_ptr<StartedGateway> gateway_;
};

using ::Testing::Elements;

TEST_F(LineAccessTest, TheManagerTellsDateVersionAccountRecordAndConfiguration)
{
    Desk alice(kAlice);
    ASSERT_NE(alice.manager, 0u);
    auto& c = alice.client;
    alice.Open(u"CORP\\alice", u"NOWHERE");
    auto date = c.Invoke(alice.manager, u"Date");
    EXPECT_EQ(date.hr, S_OK);
    EXPECT_EQ(date.value.Type(), Platform::VT_DATE);
    // GetVersion takes no input, and an argument given anyway does no harm.
    auto version = c.Invoke(alice.manager, u"GetVersion", Variant(u"ignored"));
    ASSERT_EQ(version.hr, S_OK);
    ASSERT_EQ(version.value.Type(), Platform::VT_ARRAY | Platform::VT_I4);
    EXPECT_EQ(Elements(version.value).size(), 2u);
    EXPECT_EQ(c.Invoke(alice.manager, u"WhoAmI").value, Variant(u"CORP\\alice"));
    // Method names are matched with their case: "connect" is an unknown method, while "Connect" is
    // the one used above.
    EXPECT_EQ(c.Invoke(alice.manager, u"connect").hr, Platform::E_NOTIMPL);

    // A user without lines: 0 lines and null strings for the attendant and voice-mail lines.
    Desk dave(kDave);
    // Info is answered on the manager itself, before any Connect from this desktop.
    auto info = dave.client.Invoke(dave.manager, u"Info");
    ASSERT_EQ(info.hr, S_OK);
    ASSERT_EQ(info.value.Type(), Platform::VT_ARRAY | Platform::VT_VARIANT);
    auto e = Elements(info.value);
    // The nine elements are logon name, user id, display name, address, attendant line id, number
    // of lines, mailbox, right to intervene and voice-mail line id.
    ASSERT_EQ(e.size(), 9u);
    EXPECT_EQ(e[0], Variant(u"CORP\\dave"));
    EXPECT_EQ(e[1], Variant(u"U-DAVE"));
    EXPECT_EQ(e[2], Variant(u"Dave"));
    EXPECT_EQ(e[3], Variant(u"311"));
    // The channel carries a null string as an empty one.
    EXPECT_EQ(e[4], Variant(u""));
    EXPECT_EQ(e[5], Variant(0));
    EXPECT_EQ(e[6], Variant(u"Dave@corp"));
    EXPECT_EQ(e[7], Variant(0));
    EXPECT_EQ(e[8], Variant(u""));

    // Lines of the two kinds it reports, the others counted, and the right to intervene.
    auto& locator = scenario_->Locator();
    locator.AddLine(LineGate::Tests::Line(LMLK_PERSONAL_ATTENDANT_LINE, u"351", u"Attendant", u"L-PA", u"U-DAVE"));
    locator.AddLine(LineGate::Tests::Line(LMLK_LEAVE_VOICE_MAIL_LINE, u"352", u"Voice mail", u"L-VM", u"U-DAVE"));
    locator.AddLine(LineGate::Tests::Line(LMLK_EXTERNAL_LINE, u"353", u"Other", u"L-X", u"U-DAVE"));
    locator.SetAccessRight(u"U-DAVE", u"{C6A2371B-E4AF-47C4-93B8-F12EEEAEBACD}", true);
    // The second answer shows the new lines without a new sign-on, so Info reads the locator at
    // the time of the call. The count is 3 because the attendant and voice-mail lines are counted
    // along with the external one.
    e = Elements(dave.client.Invoke(dave.manager, u"Info").value);
    ASSERT_EQ(e.size(), 9u);
    EXPECT_EQ(e[4], Variant(u"L-PA"));
    EXPECT_EQ(e[5], Variant(3));
    EXPECT_EQ(e[7], Variant(1));
    EXPECT_EQ(e[8], Variant(u"L-VM"));

    // The configuration string: absent, REG_SZ, REG_MULTI_SZ (its first string), unterminated.
    namespace Reg = Platform::Registry;
    // Asks the gateway anew each time, so the checks below also show that a changed value takes
    // effect without a restart.
    auto configuration = [&] { return c.Invoke(alice.manager, u"GetConfigurationString").value; };
    EXPECT_EQ(configuration(), Variant(u""));
    SetDeskGateText("ClientConfiguration", "server=a;port=1");
    EXPECT_EQ(configuration(), Variant(u"server=a;port=1"));
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("DeskGate"), key), 0);
    ASSERT_EQ(key.SetMultiString("ClientConfiguration", {"first", "second"}), 0);
    EXPECT_EQ(configuration(), Variant(u"first"));
    // In UTF-16 these four bytes are the two characters "ab" with no closing zero. The answer is
    // the empty string and not "ab".
    const std::uint8_t unterminated[] = {'a', 0, 'b', 0};
    ASSERT_EQ(key.SetValue("ClientConfiguration", Reg::REG_SZ, unterminated), 0);
    EXPECT_EQ(configuration(), Variant(u""));
}

TEST_F(LineAccessTest, ConnectChecksTheCallerAndLogsOnAtTheWorkstationsTerminal)
{
    Desk alice(kAlice);
    // Each case spoils one thing in an otherwise good Connect, and the three results differ: a
    // foreign user is denied, bad version text is a type mismatch, and a wrong number of strings
    // is a plain failure.
    struct Case {
        const char* what;
        std::vector<const char16_t*> args;
        HRESULT hr;
    } refusals[] = {
        {"another user", {u"CORP\\bob", u"DESK-A", kVersionHigh, kVersionLow}, Platform::E_ACCESSDENIED},
        {"a version that is no number", {u"CORP\\alice", u"DESK-A", u"one", u"2"}, Platform::DISP_E_TYPEMISMATCH},
        {"three strings", {u"CORP\\alice", u"DESK-A", u"1"}, E_FAIL},
    };
    for (const auto& r : refusals) EXPECT_EQ(alice.Connect(r.args).hr, r.hr) << r.what;
    // A lone string where the array should be gets the same result as an array of the wrong
    // length.
    EXPECT_EQ(alice.client.Invoke(alice.manager, u"Connect", Variant(u"CORP\\alice")).hr, E_FAIL);
    EXPECT_EQ(TerminalOf(u"U-ALICE"), "") << "a refusal logs nobody on";

    // The user's own name in any case; a dynamic user is logged on at the workstation's
    // terminal, and off when the object goes.
    auto a = alice.Connect({u"corp\\ALICE", u"DESK-A", kVersionHigh, kVersionLow});
    ASSERT_EQ(a.hr, S_OK);
    EXPECT_EQ(TerminalOf(u"U-ALICE"), "401");
    // Already there: no second log-on, and another workstation of the same terminal is the same.
    auto again = alice.Connect({u"CORP\\alice", u"DESK-B", kVersionHigh, kVersionLow});
    ASSERT_EQ(again.hr, S_OK);
    EXPECT_EQ(TerminalOf(u"U-ALICE"), "401");
    ASSERT_EQ(alice.client.Release(Testing::DeskGateClient::ObjectId(again.value)), S_OK);
    // Releasing the second object is enough to log Alice off, while the first is still held. The
    // test waits for it because the terminal need not be free at the moment Release is answered.
    EXPECT_TRUE(::Testing::Eventually([&] { return TerminalOf(u"U-ALICE").empty(); })) << TerminalOf(u"U-ALICE");
    ASSERT_EQ(alice.client.Release(Testing::DeskGateClient::ObjectId(a.value)), S_OK);

    // A user at her own telephone is not logged on anywhere.
    Desk carol(kCarol);
    // Taken before Connect, so the comparison shows that nothing moved. DESK-C has the terminal
    // 405, where a dynamic user would have been logged on.
    const std::string before = TerminalOf(u"U-CAROL");
    ASSERT_EQ(carol.Connect({u"CORP\\carol", u"DESK-C", kVersionHigh, kVersionLow}).hr, S_OK);
    EXPECT_EQ(TerminalOf(u"U-CAROL"), before);
    EXPECT_NE(before, "405");

    // A workstation the locator does not know: no failure, and the warning only when asked for.
    ASSERT_EQ(alice.Connect({u"CORP\\alice", u"NOWHERE", kVersionHigh, kVersionLow}).hr, S_OK);
    SetDeskGateValue("SkipTerminalLookupWarning", 1);
    ASSERT_EQ(alice.Connect({u"CORP\\alice", u"NOWHERE", kVersionHigh, kVersionLow}).hr, S_OK);
    // Covers both connects above, the first with the value absent and the second with it set to 1.
    // The warning is therefore off by default, and an explicit 0 turns it on.
    EXPECT_TRUE(GatewayEntries().empty());
    SetDeskGateValue("SkipTerminalLookupWarning", 0);
    ASSERT_EQ(alice.Connect({u"CORP\\alice", u"NOWHERE", kVersionHigh, kVersionLow}).hr, S_OK);
    const auto entries = GatewayEntries();
    // Three connects came from the unknown workstation and one entry was written, for the last of
    // them.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].source, "Kelvo Tessel Access Engine");
    EXPECT_EQ(entries[0].id, 0x80040000u);
    EXPECT_EQ(entries[0].type, Log::EventType::Warning);
    EXPECT_EQ(entries[0].category, 1);
    EXPECT_EQ(entries[0].inserts, (std::vector<std::string>{"NOWHERE"}));
}

// The name the channel gives a desktop on loopback when it resolves workstation names.
std::string LoopbackName()
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0) return {};
    return host;
}

TEST_F(LineAccessTest, WhereTheChannelKnowsTheWorkstationOnlyThatOneConnects)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("DeskGate"), key), 0);
    // SetUp wrote 0 to switch the check off. With the value gone the gateway falls back to its
    // default, which is to resolve the name.
    ASSERT_EQ(key.DeleteValue("ResolveWorkstationName"), 0);
    const std::string name = LoopbackName();
    ASSERT_FALSE(name.empty()) << "loopback has no name here";
    std::string upper = name;
    // The name is sent in capitals to show that case does not matter in the comparison. The cast
    // to unsigned char is needed because toupper is undefined for negative values.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Kept in a string of its own, because Connect is given a bare pointer that must stay valid
    // until the call is made.
    const std::u16string own = Bstr::FromUtf8(upper).View().data();

    Desk alice(kAlice);
    // DESK-A is known to the locator, so the refusal can come just from its not being the name the
    // channel found for this desktop.
    EXPECT_EQ(alice.Connect({u"CORP\\alice", u"DESK-A", kVersionHigh, kVersionLow}).hr, Platform::E_ACCESSDENIED);
    EXPECT_EQ(TerminalOf(u"U-ALICE"), "") << "refused before the locator was asked";
    EXPECT_EQ(alice.Connect({u"CORP\\alice", own.c_str(), kVersionHigh, kVersionLow}).hr, S_OK) << name;
}

TEST_F(LineAccessTest, MethodsWaitForTheAdviseAndCheckTheirArgumentForms)
{
    // Whatever the variable is called, this desktop signs on as Carol, whose static terminal keeps
    // log-ons out of the test.
    Desk alice(kCarol);
    const auto connected = alice.Connect({u"CORP\\carol", u"DESK-C", kVersionHigh, kVersionLow});
    const std::uint32_t gate = Testing::DeskGateClient::ObjectId(connected.value);
    ASSERT_NE(gate, 0u);
    auto& c = alice.client;
    const char16_t* methods[] = {u"SetEventFilter", u"DoNotDisturb", u"MakeCall", u"MakeCall2", u"DisconnectCall",
                                 u"BlindTransfer", u"CompleteTransfer", u"AddToConference", u"HoldCall", u"UnholdCall",
                                 u"TakeCall", u"ParkCall", u"UnparkCall", u"PickupCallFromAddress",
                                 u"PickupCallFromGroup", u"StartCallRecording", u"StopCallRecording",
                                 u"InterveneInCall", u"CheckPhoneNumber", u"GenerateDigits", u"MuteCall",
                                 u"GetUsersInfo", u"AddUserMonitor", u"AddUsersMonitor", u"RemoveUserMonitor",
                                 u"RemoveAllUsersMonitor"};
    // Here the missing session decides: methods that take no input elsewhere, such as
    // GetUsersInfo, are refused along with the rest. After the advise the results depend on the
    // form of the argument, as the table below shows.
    for (const char16_t* m : methods) EXPECT_EQ(c.Invoke(gate, m, Variant(3.5)).hr, E_INVALIDARG) << Bstr(m).Utf8();
    ASSERT_EQ(c.Advise(gate), S_OK);

    // The results follow a pattern. A wrong number of strings or elements gives E_FAIL, a value of
    // the wrong type E_INVALIDARG, and an element that cannot be converted, such as "tone" for the
    // digit mode, DISP_E_TYPEMISMATCH. Booleans and integers are not taken for one another, as
    // SetEventFilter with true and DoNotDisturb with 1 show.
    struct Case {
        const char16_t* method;
        Variant in;
        HRESULT hr;
    } cases[] = {
        {u"DoNotDisturb", Variant(1), E_INVALIDARG},
        {u"DoNotDisturb", Variant(true), S_OK},
        {u"DoNotDisturb", Variant(false), S_OK},
        {u"SetEventFilter", Variant(true), E_INVALIDARG},
        {u"MakeCall", Strings({u"303", u"L2", u""}), E_FAIL},
        {u"MakeCall", Variant(u"303"), E_FAIL},
        {u"MakeCall", ArrayOf(Platform::VT_VARIANT, {Variant(u"303"), Variant(u"L2"), Variant(u""), Variant(u"")}),
         E_INVALIDARG},
        {u"BlindTransfer", Strings({u"x"}), E_FAIL},
        {u"HoldCall", Variant(7), E_INVALIDARG},
        {u"GenerateDigits", ArrayOf(Platform::VT_VARIANT, {Variant(u"c"), Variant(u"12"), Variant(u"tone")}),
         Platform::DISP_E_TYPEMISMATCH},
        {u"MuteCall", ArrayOf(Platform::VT_VARIANT, {Variant(u"c")}), E_FAIL},
        {u"AddUsersMonitor", Variant(u"U-BOB"), E_INVALIDARG},
        {u"AddUsersMonitor", Strings({u"U-BOB", u"U-CAROL"}), S_OK},
        {u"RemoveAllUsersMonitor", Variant(), S_OK},
        {u"AddUserMonitor", Variant(u"U-BOB"), S_OK},
        {u"RemoveUserMonitor", Variant(u"U-BOB"), S_OK},
        {u"makeCall", Strings({u"303", u"L2", u"", u""}), Platform::E_NOTIMPL},
    };
    // The cases run in order on one session, so those that change something are followed by their
    // opposite: do-not-disturb goes on and then off, and Bob's monitor is added and then removed.
    for (const auto& k : cases) EXPECT_EQ(c.Invoke(gate, k.method, k.in).hr, k.hr) << Bstr(k.method).Utf8();

    ASSERT_EQ(c.Invoke(gate, u"SetEventFilter", Variant(std::int32_t{LGEM_LINE_EVENTS | LGEM_CALL_EVENTS})).hr, S_OK);
    auto checked = c.Invoke(gate, u"CheckPhoneNumber", Variant(u"303"));
    ASSERT_EQ(checked.hr, S_OK);
    EXPECT_EQ(checked.value.Type(), Platform::VT_I2);
    // The answer is yes, carried as a 16-bit integer and not as a boolean: -1 is the value of
    // VARIANT_TRUE.
    EXPECT_EQ(checked.value.I2(), -1);

    auto users = c.Invoke(gate, u"GetUsersInfo");
    ASSERT_EQ(users.hr, S_OK);
    ASSERT_EQ(users.value.Type(), Platform::VT_ARRAY | Platform::VT_BSTR);
    const auto list = Elements(users.value);
    // The list is flat, five strings to a user, so its length must divide by five; 15 strings
    // stand for three users at least.
    ASSERT_EQ(list.size() % 5, 0u);
    ASSERT_GE(list.size(), 15u);
    // Each user as display name, address, directory id, logon name and mailbox.
    bool sawBob = false;
    // Bob is searched for by display name because the order of the users is not promised.
    for (std::size_t i = 0; i < list.size(); i += 5)
        if (list[i] == Variant(u"Bob")) {
            sawBob = true;
            EXPECT_EQ(list[i + 1], Variant(u"309"));
            EXPECT_EQ(list[i + 3], Variant(u"CORP\\bob"));
            EXPECT_EQ(list[i + 4], Variant(u"Bob@corp"));
        }
    EXPECT_TRUE(sawBob);

    // One advise in the object's life.
    ASSERT_EQ(c.Unadvise(gate), S_OK);
    // The object allows a single advise, and giving it back does not restore it. The call below
    // shows that the session itself outlives the unadvise.
    EXPECT_EQ(c.Advise(gate), E_FAIL);
    EXPECT_EQ(c.Invoke(gate, u"DoNotDisturb", Variant(false)).hr, S_OK) << "the session stays without events";
}

TEST_F(LineAccessTest, TheVersionTextsReachTheSessionAsNumbers)
{
    // Versions 1 and 2 are taken by the gateway and handed to the session, whose manager
    // refuses a client that old; the present version opens it.
    Desk alice(kAlice);
    const auto old = alice.Connect({u"CORP\\alice", u"NOWHERE", u"1", u"2"});
    ASSERT_EQ(old.hr, S_OK);
    // Connect succeeded because the session is not opened until the advise, so that is where the
    // refusal of the version appears.
    EXPECT_EQ(alice.client.Advise(Testing::DeskGateClient::ObjectId(old.value)), LineGate::LG_E_OLD_CLIENT);
    // A new object is needed, since a refused advise uses up the one attempt the old object had.
    const auto current = alice.Connect({u"CORP\\alice", u"NOWHERE", kVersionHigh, kVersionLow});
    EXPECT_EQ(alice.client.Advise(Testing::DeskGateClient::ObjectId(current.value)), S_OK);
}

TEST_F(LineAccessTest, ASessionTheVirtualPbxRefusesLeavesTheObjectUnusable)
{
    Desk zed(kZed);
    const auto connected = zed.Connect({u"CORP\\zed", u"NOWHERE", kVersionHigh, kVersionLow});
    ASSERT_EQ(connected.hr, S_OK) << "no terminal: the locator is not asked for the user";
    const std::uint32_t gate = Testing::DeskGateClient::ObjectId(connected.value);
    EXPECT_TRUE(Platform::FAILED(zed.client.Advise(gate)));
    // The argument has the right form and is accepted on an open session, so the refusal here
    // tells that there is none.
    EXPECT_EQ(zed.client.Invoke(gate, u"DoNotDisturb", Variant(true)).hr, E_INVALIDARG);
}

// True for party data about the given call in the given state. The length is tested first, which
// also keeps the two element reads within the array.
bool PartyOf(const Variant& data, const Bstr& call, std::int32_t state)
{
    const auto e = Elements(data);
    return e.size() == 14 && e[0] == Variant(call) && e[6] == Variant(state);
}

TEST_F(LineAccessTest, EachDesktopHearsItsCallsPartiesAndLines)
{
    // Two desktops on one gateway, so the test also shows that events go to the right one: Alice's
    // carry her object's id, and Bob hears the call through his own connection.
    Desk alice(kAlice), bob(kBob);
    const std::uint32_t aliceGate = alice.Open(u"CORP\\alice", u"DESK-A");
    bob.Open(u"CORP\\bob", u"DESK-C");

    // The line set is announced: line data of five elements.
    auto events = alice.Until(u"OnLineAdded");
    ASSERT_FALSE(events.empty());
    const Variant line = events.back().Data();
    ASSERT_EQ(line.Type(), Platform::VT_ARRAY | Platform::VT_VARIANT);
    auto l = Elements(line);
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[0], Variant(u"L2"));
    EXPECT_EQ(l[1], Variant(u"Line two"));
    EXPECT_EQ(l[2], Variant(u"302"));
    EXPECT_EQ(l[3].Type(), Platform::VT_I4);
    EXPECT_EQ(l[4], Variant(static_cast<std::int32_t>(LMLK_EXTERNAL_LINE)));
    EXPECT_EQ(events.back().object, aliceGate);

    // Calls 303 from the line L2. The third string is a mark of the creator that must come back as
    // element 2 of Alice's party.
    auto made = alice.client.Invoke(aliceGate, u"MakeCall2", Strings({u"303", u"L2", u"{CREATOR}", u""}));
    ASSERT_EQ(made.hr, S_OK);
    ASSERT_EQ(made.value.Type(), Platform::VT_BSTR);
    // Two ids are in play. This one names Alice's own party and is compared with element 1 of the
    // party data; the one OnCallAdded brings names the call, is element 0, and is what
    // DisconnectCall takes.
    const Bstr mine = made.value.Str();

    events = alice.Until(u"OnPartyAdded");
    // The call has to be announced before its first party, so it is looked for among the events up
    // to and including that party.
    const auto added = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.Name() == u"OnCallAdded"; });
    ASSERT_NE(added, events.end());
    const Variant addedData = added->Data();
    ASSERT_EQ(addedData.Type(), Platform::VT_BSTR);
    const Bstr hub = addedData.Str();
    const Variant party = events.back().Data();
    ASSERT_EQ(party.Type(), Platform::VT_ARRAY | Platform::VT_VARIANT);
    const auto p = Elements(party);
    ASSERT_EQ(p.size(), 14u);
    EXPECT_EQ(p[0], Variant(hub));
    EXPECT_EQ(p[1].Type(), Platform::VT_BSTR);
    EXPECT_EQ(p[3].Type(), Platform::VT_I2);
    EXPECT_EQ(p[5].Type(), Platform::VT_R8);
    // Desktops read the elements by position and type, so the type of each position is part of the
    // contract, even where the value depends on the call.
    for (int i : {6, 9, 10, 11, 12, 13}) EXPECT_EQ(p[i].Type(), Platform::VT_I4) << i;
    for (int i : {2, 4, 7, 8}) EXPECT_EQ(p[i].Type(), Platform::VT_BSTR) << i;

    // Bob's service answers: Alice's own party is told connected.
    ComPtr<KELvo::ISwitchboardCall> offered;
    // The call reaches the service on its own time, so the test polls until there is one to
    // answer.
    ASSERT_TRUE(::Testing::Eventually([&] { return (offered = bobService_->LastCall()) != nullptr; }));
    ASSERT_EQ(offered->Answer(), S_OK);
    // Party changes can come for other parties and earlier states too. The match therefore asks
    // for Alice's party and the connected state together.
    events = alice.Until(u"OnPartyInfoChanged", [&](const Variant& d) {
        const auto e = Elements(d);
        return e.size() == 14 && e[1] == Variant(mine) && e[6] == Variant(std::int32_t{CCR_STATE_CONNECTED});
    });
    // Until also returns when its patience runs out, so the last event is checked again, this time
    // against the id of the call.
    ASSERT_TRUE(PartyOf(events.back().Data(), hub, CCR_STATE_CONNECTED));
    EXPECT_EQ(Elements(events.back().Data())[2], Variant(u"{CREATOR}"));
    // Bob's desktop hears the call on his line.
    auto bobEvents = bob.Until(u"OnCallAdded");
    ASSERT_FALSE(bobEvents.empty());
    EXPECT_EQ(bobEvents.back().Name(), u"OnCallAdded");

    // Call events asked for again: the desktop is told to start its call list afresh, with
    // no data.
    ASSERT_EQ(alice.client.Invoke(aliceGate, u"SetEventFilter", Variant(std::int32_t{LGEM_LINE_EVENTS})).hr, S_OK);
    ASSERT_EQ(alice.client.Invoke(aliceGate, u"SetEventFilter", Variant(std::int32_t{LGEM_LINE_EVENTS | LGEM_CALL_EVENTS})).hr,
              S_OK);
    events = alice.Until(u"OnAllCallsRemoved");
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().Name(), u"OnAllCallsRemoved");
    EXPECT_EQ(events.back().Data().Type(), Platform::VT_EMPTY);

    // The call ends: the parties go as two strings, and the call.
    ASSERT_EQ(alice.client.Invoke(aliceGate, u"DisconnectCall", Variant(hub)).hr, S_OK);
    events = alice.Until(u"OnCallRemoved");
    ASSERT_EQ(events.back().Data(), Variant(hub));
    const auto removed = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.Name() == u"OnPartyRemoved"; });
    // The removed party is looked at just when one was heard before the call's removal; its
    // absence is no failure. Its data is a pair of strings.
    if (removed != events.end()) {
        const Variant pair = removed->Data();
        EXPECT_EQ(pair.Type(), Platform::VT_ARRAY | Platform::VT_BSTR);
        EXPECT_EQ(Elements(pair).size(), 2u);
    }
    for (const auto& e : events) EXPECT_EQ(e.object, aliceGate);
}

// Alice's desktop in a process of its own, in the test's network: it connects, advises,
// calls bob's line with "MakeCall2" and ends the call, hearing it added and removed; the
// result is 0, or the step that failed.
KELVO_CHILD_PART(LineAccessDesktop)
{
    // The codes 20 and 21 mean that the process could not be set up; 1 to 8 name the step of the
    // desktop's own work that failed.
    if (args.size() != 1) return 20;
    const int net = ::open(("/proc/" + args[0] + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    // Must happen before the client is made, because a socket belongs to the network its process
    // was in when it was opened. In its own network the loopback port of the gateway would not be
    // there.
    if (net < 0 || ::setns(net, CLONE_NEWNET) != 0) return 21;
    ::close(net);
    Testing::DeskGateClient desk(kDefaultTcpPort, kAlice);
    const std::uint32_t manager = desk.Take(kManagerName);
    if (!manager) return 1;
    // An unknown workstation still connects, so Alice gets her session without being logged on at
    // a terminal.
    const auto connected = desk.Invoke(manager, u"Connect", Strings({u"CORP\\alice", u"NOWHERE", kVersionHigh, kVersionLow}));
    const std::uint32_t gate = Testing::DeskGateClient::ObjectId(connected.value);
    if (connected.hr != S_OK || !gate) return 2;
    if (desk.Advise(gate) != S_OK) return 3;
    const auto made = desk.Invoke(gate, u"MakeCall2", Strings({u"303", u"L2", u"", u""}));
    if (made.hr != S_OK || made.value.Type() != Platform::VT_BSTR) return 4;
    // The events in order, until one named so for which the test holds.
    std::vector<Testing::DeskGateClient::Event> pending;
    // Takes events from the front and drops those that do not fit, but keeps what follows a match
    // for the next call. From OnCallAdded and OnPartyAdded the first search takes the call and
    // leaves the party. Searches must therefore follow the order in which the events arrive.
    auto heard = [&](const std::u16string& name, const std::function<bool(const Variant&)>& test) {
        for (;;) {
            while (!pending.empty()) {
                const auto e = pending.front();
                pending.erase(pending.begin());
                if (e.Name() == name && test(e.Data())) return e.Data();
            }
            pending = desk.WaitEvents(1);
            // Silence ends the search with an empty variant, which is why the callers below test
            // the type or value they get back.
            if (pending.empty()) return Variant();
        }
    };
    auto any = [](const Variant&) { return true; };
    const Variant added = heard(u"OnCallAdded", any);
    if (added.Type() != Platform::VT_BSTR) return 5;
    // Her own party, which the call is ended by.
    const Variant mine = made.value;
    // Waits for the party whose element 1 is the id MakeCall2 returned, so a party of the other
    // side does not pass for hers.
    const Variant party = heard(u"OnPartyAdded", [&](const Variant& d) {
        Variant id;
        return d.IsArray() && d.Array()->Get({1}, &id) == S_OK && id == mine;
    });
    if (!party.IsArray()) return 6;
    // The call is ended by the id that OnCallAdded brought, and its removal has to name the same
    // id.
    if (desk.Invoke(gate, u"DisconnectCall", added).hr != S_OK) return 7;
    if (heard(u"OnCallRemoved", any) != added) return 8;
    return 0;
}

TEST_F(LineAccessTest, ADesktopInAProcessOfItsOwnCallsAndHearsItsCall)
{
    // The child needs this process's id to find its network. Join gives back the result of the
    // part, so a failure shows the number of the step.
    Testing::ChildProcess desktop("LineAccessDesktop", {std::to_string(::getpid())});
    EXPECT_EQ(desktop.Join(), 0);
}

// Calls the two functions that build the event data directly, without gateway or channel, to pin
// down details the channel would hide.
TEST(LineEventData, PartyLineAndUserDataAsDesktopsReadThem)
{
    ClientPartyInfo party;
    // Six characters with a zero as the second. The explicit length keeps the tail in the string,
    // so the element "P" below shows that the cut is made when the data is built.
    party.partyID = Bstr(std::u16string(u"P\0tail", 6));
    party.muted = Platform::VARIANT_TRUE;
    party.start = 0.0;
    party.state = CCR_STATE_CONNECTED;
    party.callProperties = 5;
    party.lOperations = 0x12;
    const auto p = Elements(MakePartyEventData(Bstr(u"C"), party));
    ASSERT_EQ(p.size(), 14u);
    EXPECT_EQ(p[0], Variant(u"C"));
    EXPECT_EQ(p[1], Variant(u"P")) << "up to the first NUL";
    // The null string is still seen here because nothing has gone through the channel, which would
    // deliver it as an empty one.
    EXPECT_EQ(p[2], Variant(Bstr())) << "a null string stays null";
    Variant minusOne;
    // The muted flag goes out as a 16-bit integer, VARIANT_TRUE being -1. The expected value is
    // built with SetI2 so that the type is compared along with the number.
    minusOne.SetI2(-1);
    EXPECT_EQ(p[3], minusOne);
    Variant zero;
    zero.SetR8(0.0);
    EXPECT_EQ(p[5], zero);
    // Written as a number and not by its name, so that a change to the value of
    // CCR_STATE_CONNECTED, which desktops depend on, is noticed here.
    EXPECT_EQ(p[6], Variant(std::int32_t{0x40}));
    EXPECT_EQ(p[9], Variant(5));
    EXPECT_EQ(p[12], Variant(0x12));

    // A user record with nothing filled in: the id stands first, and each of the four elements
    // after it is a 16-bit zero, not an empty string or an empty variant.
    const auto u = Elements(MakeUserEventData(Bstr(u"U"), LineGateUserInfo{}));
    ASSERT_EQ(u.size(), 5u);
    Variant none;
    none.SetI2(0);
    for (int i = 1; i < 5; ++i) EXPECT_EQ(u[i], none) << i;
}

} // namespace
} // namespace KELvo::DeskGate::Tests
