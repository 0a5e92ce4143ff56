// The logger behind the telephony event handler with calls from sipp: sipp calls the media
// service program, whose SIP endpoint offers the call to a SIP trunk of the virtual PBX in
// the test process, which hands it to the attendant line. The handler serves the trunk and
// the attendant, reports both legs to the logger, and the logger writes the conversation to
// the call log. Everything runs on a network of the program's own (the media service's RTP
// takes no loopback address), as root.
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Logging/CallLedger/Logger/CallLedgerObject.h"
#include "Components/Logging/CallLedger/tests/LedgerFixture.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Logging/Journal/UserJournal.h"
#include "Components/Logging/CallLedger/LedgerSettings.h"
#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/msc/record.h"
#include "Components/MediaServer/msc/sip_records.h"
#include "Components/MediaServer/msc/transport_records.h"
#include "Components/MediaServer/sipstack/transport.h"
#include "Components/Switchboard/CallEventHub/Events.h"
#include "Components/Switchboard/tests/EngineExternalLineTest.h"
#include "Platform/Db/Db.h"
#include "Platform/Telephony/ProviderList.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/CallEventHubStandIns/HandlerClasses.h"
#include "Testing/MediaServiceSettings.h"
#include "Testing/PostgresCluster.h"
#include "Testing/SipCallCenter.h"
#include "Testing/SippRunner.h"
#include "Testing/TestNetwork.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

namespace KELvo::CallLedger::Tests {
namespace {

Testing::TestNetwork network;

namespace Log = Platform::EventLog;

constexpr char16_t kUlla[] = u"S-1-22-1-4242"; // the SID of uid 4242
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

// The lines' service under the handler: keeps the session until it is stopped. The calls
// themselves are answered and ended by the test on the lines.
class CHoldingBlock final : public Platform::ComObject<CHoldingBlock, IServiceBlock> {
public:
    HRESULT Run(Platform::IDispatchEx*, Platform::IDispatchEx*, Platform::IDispatchEx*, IEventObject* stop) override
    {
        if (stop) stop->Wait(30000);
        return Platform::S_OK;
    }
};

class SipCallsTest : public ExternalTests::ExternalLineTest, public ::testing::WithParamInterface<Backend> {
protected:
    void BeforeLoad() override
    {
        logger_ = CCallLedger::Make();
        sip_.emplace(VOXCORE_PROGRAM);
        ASSERT_EQ(sip_->LoadProvider(VOXCORE_BRIDGE_MODULE), Platform::S_OK);
        scenario_->AddMediaServerProvider(SipPools());
        SetEngineSetting("ExternalAutoAnswer", 0); // the SIP call is answered when the attendant answers
        LmLineInfo attendant{};
        attendant.Kind = AttendantKind();
        attendant.strLineId = Bstr(u"Attendant");
        attendant.strDialableNumber = Bstr(u"100");
        scenario_->Locator().AddLine(attendant);
        // The attendant's desk is Ulla's, whose journal the answered calls reach.
        scenario_->Locator().AddUser(kUlla, u"Ulla", u"100");
        scenario_->Locator().SetOwner(u"Attendant", kUlla);

        // The call log: a SQLite file of the scenario's state root, or a database of its own
        // on the run's cluster.
        connectString_ = CallLogConnectString();
        ASSERT_EQ(LedgerKey().SetString("ConnectString", connectString_), 0);
        ASSERT_TRUE(Testing::RegisterHandlerClasses(cookies_, KELVO_CALLEVENTHUB_MODULE, KELVO_PROPERTY_SET_MODULE));
        std::int32_t flags = 0;
        auto reader = Testing::CConfigReaderStandIn::Make(
            std::map<std::u16string, Variant>{{u"LoggingOn", Variant().SetBool(true)}});
        ASSERT_EQ(logger_->Load(reader.Get(), &flags), Platform::S_OK);
        block_ = Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<IServiceBlock*>(holding_.Get())));
        loggerPool_ = Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<ICallLogger*>(logger_.Get())));
        Platform::DWORD id = 0;
        ASSERT_EQ(T::lineAddProvider("LineBridge.tsp", &id), 0);
        AddTrunks();
        LmLineInfo caller{};
        caller.Kind = LMLK_INTERNAL_LINE;
        caller.strLineId = Bstr(u"Caller");
        scenario_->Locator().AddLine(caller);
        std::vector<std::u16string> lines{u"Attendant", u"Caller"};
        for (const auto& [name, attendant] : sipTrunks_) lines.push_back(name);
        scenario_->AddTelephonyHandler({lines, 1, 1, true}, ComPtr<IActiveObject>(block_.Get()),
                                       ComPtr<IActiveObject>(loggerPool_.Get()));

        sip_->WriteSettings(true, {}, false);
        WriteRoutes();
        ASSERT_TRUE(sip_->StartService()) << sip_->Service().Errors();
    }
    void SetUp() override
    {
        ASSERT_FALSE(Testing::SippPath().empty()) << "sipp is not installed (Debian package sip-tester)";
        ExternalLineTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(scenario_->Handler());
    }
    void TearDown() override
    {
        if (auto handler = scenario_ ? scenario_->Handler() : nullptr) {
            ComPtr<IActiveObject> active;
            ASSERT_EQ(handler->QueryInterface(Platform::IidOf<IActiveObject>(), active.PutVoid()), Platform::S_OK);
            EXPECT_EQ(active->Unload(), Platform::S_OK);
        }
        if (scenario_) Testing::WaitForTelephonyShutdown(scenario_->Clock(), *events_);
        for (auto cookie : cookies_) Platform::CoRevokeClassObject(cookie);
        if (logger_) EXPECT_TRUE(Testing::Eventually([&] { return logger_->PendingWrites() == 0; }));
        ExternalLineTest::TearDown(); // the manager unloads the provider while the service runs
        if (sip_) EXPECT_EQ(sip_->StopService(), 0) << sip_->Service().Errors();
        sip_.reset();
        postgres_.reset();
    }

    // What the locator says the attendant's line is.
    virtual LM_LINEKIND AttendantKind() const { return LMLK_INTERNAL_LINE; }
    // The service's SIP pools, one channel each.
    virtual std::vector<std::u16string> SipPools() { return {u"Sip"}; }
    // The PBX's own trunk on the service's SIP pool, whose calls go to the attendant.
    virtual void AddTrunks() { AddPbxTrunk(u"Trunk", u"Sip", u"100"); }
    void AddPbxTrunk(const std::u16string& name, const std::u16string& pool, const std::u16string& attendant)
    {
        LmLineInfo trunk{};
        trunk.Kind = LMLK_EXTERNAL_LINE;
        trunk.strLineId = Bstr(name);
        scenario_->Locator().AddLine(trunk);
        scenario_->AddSipTrunk(name, u"900", pool, attendant);
        sipTrunks_.emplace_back(name, attendant);
    }

    // The service's routes out, before it starts: none.
    virtual void WriteRoutes() {}

    // Where the call log is written.
    virtual std::string CallLogConnectString()
    {
        if (GetParam() == Backend::Sqlite) return "sqlite:" + (Platform::StateDir() / "calllog.db").string();
        postgres_ = std::make_unique<Testing::TestPostgresDatabase>();
        return postgres_->ConnectionString();
    }

    // sipp on the peer's side of the test network, calling the attendant through the service,
    // with a scenario of the media server's tests or (Own) of this program's.
    Testing::SippScenario Caller(const char* scenario) { return CallerWith(std::filesystem::path(SIPP_SCENARIO_DIR) / scenario); }
    static std::filesystem::path Own(const char* scenario) { return std::filesystem::path(LEDGER_SIPP_DIR) / scenario; }
    Testing::SippScenario CallerWith(const std::filesystem::path& scenario)
    {
        return sip_->Caller(scenario, "100", std::chrono::seconds(30));
    }

    // Waits until the logger has tracked no call and written everything.
    bool AllWritten()
    {
        return Testing::Eventually([&] { return logger_->TrackedCalls() == 0 && logger_->PendingWrites() == 0; },
                                   std::chrono::seconds(20));
    }

    // sipp calls the attendant, the attendant answers, and once the logger has counted both
    // legs connected the attendant hangs up; sipp must see its call through and the logger
    // write it.
    void AnsweredCall()
    {
        Testing::SippRun sipp(Caller("invite_hung_up_client.xml"));
        const ComPtr<ISwitchboardCall> attendantCall = AnswerAtAttendant(sipp);
        ASSERT_TRUE(attendantCall);
        EXPECT_TRUE(Testing::Eventually([&] { return attendantCall->Disconnect(CCR_DISCONNECT_NORMAL) == Platform::S_OK; }));
        EXPECT_EQ(sipp.Wait(), 0) << sipp.Report() << ServiceLog();
        EXPECT_TRUE(AllWritten()) << logger_->TrackedCalls();
    }

    // The attendant's call of sipp's new call, answered once it rings, when the logger has
    // counted both legs connected; null (with a failure) when that did not come.
    ComPtr<ISwitchboardCall> AnswerAtAttendant(Testing::SippRun& sipp)
    {
        // The attendant's earlier call is held, so that the new one cannot take its address.
        const ComPtr<ISwitchboardCall> earlier = attendantService_->LastCall();
        ComPtr<ISwitchboardCall> attendantCall;
        if (!Testing::Eventually([&] {
                attendantCall = attendantService_->LastCall();
                return attendantCall && attendantCall.Get() != earlier.Get();
            }, std::chrono::seconds(20))) {
            ADD_FAILURE() << "no call at the attendant" << sipp.Report() << ServiceLog();
            return nullptr;
        }
        EXPECT_TRUE(Testing::Eventually([&] { return CallState(attendantCall.Get()) == CCR_STATE_ACCEPTED; }));
        EXPECT_EQ(attendantCall->Answer(), Platform::S_OK);
        std::int32_t hub = 0;
        EXPECT_EQ(attendantCall->get_CallHubID(&hub), Platform::S_OK);
        if (!Testing::Eventually([&] {
                const auto pairs = logger_->Pairs(hub);
                return pairs.size() == 1 && pairs[0].bothConnectedReported;
            }, std::chrono::seconds(20))) {
            ADD_FAILURE() << "the answer did not reach the logger" << sipp.Report() << ServiceLog();
            return nullptr;
        }
        return attendantCall;
    }

    // The caller line's newest call, answered once it rings.
    ComPtr<ISwitchboardCall> AnswerAtCaller()
    {
        ComPtr<ISwitchboardCall> call;
        if (!Testing::Eventually([&] { return (call = callerService_->LastCall()) != nullptr; }, std::chrono::seconds(20))) {
            ADD_FAILURE() << "no call at the caller's line" << ServiceLog();
            return nullptr;
        }
        EXPECT_TRUE(Testing::Eventually([&] { return CallState(call.Get()) == CCR_STATE_ACCEPTED; }));
        EXPECT_EQ(call->Answer(), Platform::S_OK);
        return call;
    }

    // Whether the logger has counted both legs connected in each of the hub's n pairs.
    bool AllPairsConnected(std::int32_t hub, std::size_t n)
    {
        return Testing::Eventually([&] {
            const auto pairs = logger_->Pairs(hub);
            return pairs.size() == n &&
                   std::all_of(pairs.begin(), pairs.end(), [](const auto& p) { return p.bothConnectedReported; });
        }, std::chrono::seconds(20));
    }

    // The logger's event-log entries of the id.
    std::size_t LoggerEvents(std::uint32_t id)
    {
        const auto entries = events_->Entries();
        return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
            return e.source == kLedgerEventSource && e.id == id;
        }));
    }

    // The system log: "<line 1>><line 2> t<type> <connected or never> d<code>".
    std::vector<std::string> Rows()
    {
        std::vector<std::string> out;
        Platform::Db::Connection db(connectString_);
        for (const auto& r : db.Query("SELECT l1.LineID, l2.LineID, c.ConvType, c.BothConnectedTime, c.DisconnectionCode "
                                      "FROM Tally2_Conversation c JOIN Tally2_Line l1 ON l1.DictKey = c.LineKey1 "
                                      "JOIN Tally2_Line l2 ON l2.DictKey = c.LineKey2 ORDER BY c.DictKey"))
            out.push_back(r[0].AsText() + ">" + r[1].AsText() + " t" + std::to_string(r[2].AsInt64()) +
                          (r[3].IsNull() ? " never" : " connected") + " d" + std::to_string(r[4].AsInt64()));
        return out;
    }

    // The user journal's table: "<line 1>/<flags 1>><line 2>/<flags 2> t<type> <connected or never>".
    std::vector<std::string> UserRows()
    {
        std::vector<std::string> out;
        Platform::Db::Connection db(connectString_);
        for (const auto& r : db.Query("SELECT l1.LineID, c.ConvTypeFC1, l2.LineID, c.ConvTypeFC2, c.ConvType, "
                                      "c.BothConnectedTime FROM Tally2_Conversation2 c "
                                      "JOIN Tally2_Line l1 ON l1.DictKey = c.LineKey1 "
                                      "JOIN Tally2_Line l2 ON l2.DictKey = c.LineKey2 ORDER BY c.DictKey"))
            out.push_back(r[0].AsText() + "/" + std::to_string(r[1].AsInt64()) + ">" + r[2].AsText() + "/" +
                          std::to_string(r[3].AsInt64()) + " t" + std::to_string(r[4].AsInt64()) +
                          (r[5].IsNull() ? " never" : " connected"));
        return out;
    }

    std::string ServiceLog() const { return sip_->Log(*events_); }

    std::vector<std::pair<std::u16string, std::u16string>> sipTrunks_; // name, attendant address
    std::optional<Testing::SipCallCenter> sip_;
    std::vector<Platform::DWORD> cookies_;
    std::unique_ptr<Testing::TestPostgresDatabase> postgres_;
    std::string connectString_;
    ComPtr<CHoldingBlock> holding_ = CHoldingBlock::Make();
    // Made under the case's state root, whose registry its settings key is opened in.
    ComPtr<CCallLedger> logger_;
    ComPtr<Testing::CObjectPool> block_, loggerPool_;
};

// sipp calls the attendant through the service, the attendant answers, and the attendant
// hangs up: the trunk's leg and the attendant's leg make one two-party conversation, both
// connected, written once both calls are gone.
TEST_P(SipCallsTest, AnAnsweredSipCallIsWritten)
{
    AnsweredCall();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Trunk>Attendant t2 connected d256"}));
    // The attendant received the call: its leg carries the receiving flag.
    EXPECT_EQ(UserRows(), (std::vector<std::string>{"Trunk/2>Attendant/6 t2 connected"}));
}

// The Call-ID of the first INVITE in sipp's message trace.
std::string InviteCallId(const std::string& messages)
{
    const std::size_t invite = messages.find("INVITE sip:");
    const std::size_t header = messages.find("Call-ID:", invite == std::string::npos ? 0 : invite);
    if (header == std::string::npos) return {};
    std::size_t begin = header + 8;
    while (begin < messages.size() && messages[begin] == ' ') ++begin;
    const std::size_t end = messages.find_first_of("\r\n", begin);
    return messages.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// sipp calls the attendant, which rings and is never answered; once the logger has paired
// the two legs, sipp cancels the call: one two-party conversation that never had both legs
// connected, ended as the caller ended it.
TEST_P(SipCallsTest, ACallCancelledWhileRingingIsWrittenAsNeverConnected)
{
    Testing::SippScenario scenario = CallerWith(Own("invite_paced_cancel_client.xml"));
    scenario.options.insert(scenario.options.end(), {"-cid_str", "ledger-cancel-%u@kelvo"});
    Testing::SippRun sipp(scenario);
    ComPtr<ISwitchboardCall> attendantCall;
    ASSERT_TRUE(Testing::Eventually([&] { return (attendantCall = attendantService_->LastCall()) != nullptr; },
                                    std::chrono::seconds(20)))
        << sipp.Report() << ServiceLog();
    std::int32_t hub = 0;
    ASSERT_EQ(attendantCall->get_CallHubID(&hub), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return logger_->Pairs(hub).size() == 1; }, std::chrono::seconds(20)))
        << sipp.Report() << ServiceLog();
    // The phone cancels only once it heard the ringing, as its scenario waits for the 180 first.
    ASSERT_TRUE(Testing::Eventually([&] { return sipp.Messages().find("SIP/2.0 180") != std::string::npos; },
                                    std::chrono::seconds(20)))
        << sipp.Report();
    ASSERT_TRUE(Testing::SippCue(scenario.localPort, "ledger-cancel-1@kelvo"));
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Report() << ServiceLog();
    EXPECT_TRUE(AllWritten()) << logger_->TrackedCalls();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Trunk>Attendant t2 never d256"}));
    EXPECT_EQ(UserRows(), (std::vector<std::string>{"Trunk/2>Attendant/6 t2 never"}));
}

// The attendant answers sipp's call and adds the caller's line to it: the third leg makes
// every pair of the call a conference, each written once the call is over.
TEST_P(SipCallsTest, AThreePartyConferenceWritesEveryPairAsAConference)
{
    Testing::SippRun sipp(Caller("invite_hung_up_client.xml"));
    const ComPtr<ISwitchboardCall> attendantCall = AnswerAtAttendant(sipp);
    ASSERT_TRUE(attendantCall);
    std::int32_t hub = 0;
    ASSERT_EQ(attendantCall->get_CallHubID(&hub), Platform::S_OK);
    ComPtr<ISwitchboardPlaceCallParameters> params;
    ASSERT_EQ(attendant_->CreatePlaceCallParams(params.Put()), Platform::S_OK);
    ComPtr<ISwitchboardCall> added;
    ASSERT_EQ(attendantCall->NoHoldConference2(Bstr(u"200"), params.Get(), added.Put()), Platform::S_OK);
    const ComPtr<ISwitchboardCall> callerCall = AnswerAtCaller();
    ASSERT_TRUE(callerCall);
    ASSERT_TRUE(AllPairsConnected(hub, 3)) << ServiceLog();
    EXPECT_TRUE(Testing::Eventually([&] { return callerCall->Disconnect(CCR_DISCONNECT_NORMAL) == Platform::S_OK; }));
    EXPECT_TRUE(Testing::Eventually([&] { return attendantCall->Disconnect(CCR_DISCONNECT_NORMAL) == Platform::S_OK; }));
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Report() << ServiceLog();
    EXPECT_TRUE(AllWritten()) << logger_->TrackedCalls();
    // The two pairs the third leg made begin together, in no order of the call's.
    auto rows = Rows(), userRows = UserRows();
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(userRows.size(), 3u);
    std::sort(rows.begin() + 1, rows.end());
    std::sort(userRows.begin() + 1, userRows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"Trunk>Attendant t3 connected d256", "Attendant>Caller t3 connected d256",
                                              "Trunk>Caller t3 connected d256"}));
    EXPECT_EQ(userRows, (std::vector<std::string>{"Trunk/2>Attendant/6 t3 connected", "Attendant/2>Caller/6 t3 connected",
                                                  "Trunk/2>Caller/6 t3 connected"}));
}

// The attendant answers sipp's call and blind-transfers it to the caller's line, which
// answers; the caller's line hangs up. The attendant's leg leaves the call forwarded, and the
// trunk's leg goes on with the new party under the same call: two two-party conversations,
// the first ended as forwarded.
TEST_P(SipCallsTest, ABlindTransferEndsTheAttendantsConversationAsForwardedAndBeginsTheNewPartys)
{
    Testing::SippRun sipp(Caller("invite_hung_up_client.xml"));
    const ComPtr<ISwitchboardCall> attendantCall = AnswerAtAttendant(sipp);
    ASSERT_TRUE(attendantCall);
    std::int32_t hub = 0;
    ASSERT_EQ(attendantCall->get_CallHubID(&hub), Platform::S_OK);
    const auto attendantPair = logger_->Pairs(hub);
    ASSERT_EQ(attendantPair.size(), 1u);
    ASSERT_EQ(attendantCall->BlindTransfer(Bstr(u"200"), 0), Platform::S_OK);
    const ComPtr<ISwitchboardCall> callerCall = AnswerAtCaller();
    ASSERT_TRUE(callerCall);
    // The caller's line hangs up only once the logger has counted the new pair connected.
    ASSERT_TRUE(Testing::Eventually([&] {
        const auto pairs = logger_->Pairs(hub);
        return pairs.size() == 1 && pairs[0].second != attendantPair[0].second && pairs[0].bothConnectedReported;
    }, std::chrono::seconds(20))) << ServiceLog();
    // The forwarded call waits for its own client to end it.
    EXPECT_EQ(attendantCall->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return callerCall->Disconnect(CCR_DISCONNECT_NORMAL) == Platform::S_OK; }));
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Report() << ServiceLog();
    EXPECT_TRUE(AllWritten()) << logger_->TrackedCalls();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Trunk>Attendant t2 connected d265", "Trunk>Caller t2 connected d256"}))
        << ServiceLog();
    EXPECT_EQ(UserRows(), (std::vector<std::string>{"Trunk/2>Attendant/6 t2 connected", "Trunk/2>Caller/6 t2 connected"}));
}

// Two answered calls from sipp, read back in pages of one by the attendant's owner.
TEST_P(SipCallsTest, TheAttendantsJournalPagesThroughTheAnsweredSipCalls)
{
    AnsweredCall();
    AnsweredCall();
    ComPtr<Journal::CJournalMgr> manager = Journal::CJournalMgr::Make();
    ComPtr<IJournalHandle> journal;
    {
        const auto token = Platform::Security::Token::ForIds(4242, 4242, {}); // the scope keeps a reference
        Security::CPeerTokenScope scope(token);
        ASSERT_EQ(manager->OpenJournal(Bstr(kUlla), journal.Put()), Platform::S_OK);
    }
    const auto page = [&](std::int32_t lastKey) {
        std::vector<JournalRecord> records(1);
        std::int32_t count = -1;
        EXPECT_EQ(journal->Read(1, &count, records.data(), lastKey), Platform::S_OK);
        records.resize(static_cast<std::size_t>(std::max(count, 0)));
        return records;
    };
    std::vector<std::string> read;
    std::int32_t last = 0;
    for (int n = 0; n < 4; ++n) {
        const auto records = page(last);
        if (records.empty()) break;
        read.push_back(Bstr(records[0].LineID1).Utf8() + ">" + Bstr(records[0].LineID2).Utf8() + " t" +
                       std::to_string(records[0].ConvType) + " " + Bstr(records[0].DispName2).Utf8());
        last = records[0].DictKey;
    }
    EXPECT_EQ(read, (std::vector<std::string>{"Trunk>Attendant t2 Ulla", "Trunk>Attendant t2 Ulla"}));
}

KELVO_LEDGER_ON_BOTH_BACKENDS(SipCallsTest);

// The call log on a cluster of the case's own, whose server the case stops and starts.
class SipCallsOutageTest : public SipCallsTest {
protected:
    std::string CallLogConnectString() override
    {
        clusterState_ = Platform::StateDir() / "outage-cluster";
        Testing::StartPostgresCluster(clusterState_);
        clusterStarted_ = true;
        return "postgresql:///postgres?host=" + Testing::PostgresClusterSocketDirectory(clusterState_).string() +
               "&user=postgres";
    }
    // The cluster's record lives under the state root, which the fixture's tear-down removes:
    // the cluster goes first.
    void TearDown() override
    {
        if (clusterStarted_) EXPECT_NO_THROW(Testing::StopPostgresCluster(clusterState_));
        SipCallsTest::TearDown();
    }
    std::filesystem::path clusterState_;
    bool clusterStarted_ = false;
};

// The database goes while calls run: the first call is written; the call of the outage
// reports the lost connection (0xC0040001) and is dropped; once the server is back, the next
// finished call reopens the database (0x40040000) and is written.
TEST_P(SipCallsOutageTest, ACallOfADatabaseOutageIsDroppedAndTheNextOneWritten)
{
    AnsweredCall();
    ASSERT_EQ(Rows().size(), 1u);
    Testing::StopPostgresServer(clusterState_);
    EXPECT_EQ(LoggerEvents(kEventConnectionLost), 0u);
    AnsweredCall();
    // Every identity the outage's call asks of the database fails and says so.
    EXPECT_GE(LoggerEvents(kEventConnectionLost), 1u) << ServiceLog();
    EXPECT_EQ(LoggerEvents(kEventConnectionRestored), 0u);
    Testing::StartPostgresServer(clusterState_);
    AnsweredCall();
    EXPECT_EQ(LoggerEvents(kEventConnectionRestored), 1u) << ServiceLog();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Trunk>Attendant t2 connected d256", "Trunk>Attendant t2 connected d256"}));
}

// The attendant's line as the locator tells it is an IVR line: a call with a service line,
// written to the system log when it is verbose, and to the caller's and the line's journals.
class SipIvrCallsTest : public SipCallsTest {
protected:
    LM_LINEKIND AttendantKind() const override { return LMLK_IVR_LINE; }
};

TEST_P(SipIvrCallsTest, ACallToAnIvrLineIsAServiceLineConversation)
{
    ASSERT_EQ(LedgerKey().SetDword("Verbose", 1), 0);
    AnsweredCall();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Trunk>Attendant t1 connected d256"}));
    EXPECT_EQ(UserRows(), (std::vector<std::string>{"Trunk/2>Attendant/6 t1 connected"}));
}

KELVO_LEDGER_ON_BOTH_BACKENDS(SipIvrCallsTest);

// Calls that leave the PBX again: sipp's call comes in on one of two trunks, whose attendant
// address leads out through the other one, and the service's route takes "948x" out to a sipp
// of the test's. Which trunk the service offers the call to is its own choice: each trunk's
// attendant address is the other's way out.
class SipTandemCallsTest : public SipCallsTest {
protected:
    std::vector<std::u16string> SipPools() override { return {u"SipA", u"SipB"}; }
    void AddTrunks() override
    {
        AddPbxTrunk(u"TrunkA", u"SipA", u"9486");
        AddPbxTrunk(u"TrunkB", u"SipB", u"9487");
    }
    void WriteRoutes() override
    {
        farPort_ = Testing::FreeLoopbackPort();
        msc::sip_route route;
        route.label = "out";
        route.dpattern = "948x";
        route.forward_digits = 4;
        route.forward_extra = false;
        route.session_target = Testing::TestNetwork::Text(Testing::TestNetwork::Second());
        route.session_target_port = farPort_;
        route.address_context = "pbx.example";
        route.allow_inbound = false;
        const msc::reg_record routes =
            msc::node<msc::schema::sip_routes_tag>(msc::node<msc::schema::dialplan_tag>(msc::open_configuration_root()));
        msc::save(route, msc::add<msc::schema::sip_routes_tag>(routes, route.label));
    }
    void SetUp() override
    {
        SipCallsTest::SetUp();
        if (HasFatalFailure()) return;
        for (const auto& [address, line] : {std::pair{u"9486", u"TrunkB"}, std::pair{u"9487", u"TrunkA"}}) {
            ComPtr<ISwitchboardLine> found;
            ASSERT_EQ(scenario_->Pbx().FindLineByName(Bstr(line), found.Put()), Platform::S_OK);
            ComPtr<IWorkingObjectPool> pool;
            ASSERT_EQ(found->QueryInterface(IID_IWorkingObjectPool, pool.PutVoid()), Platform::S_OK);
            scenario_->Translator().Route(address, pool);
        }
    }

    // sipp as the far end the route reaches, answering with the scenario.
    Testing::SippScenario FarEnd(const std::filesystem::path& scenario)
    {
        Testing::SippScenario s{.scenario = scenario, .localPort = farPort_};
        s.options = {"-i", Testing::TestNetwork::Text(Testing::TestNetwork::Second())};
        s.timeout = std::chrono::seconds(30);
        return s;
    }

    std::uint16_t farPort_ = 0;
};

// The far end is busy (486): the call in and the call out make one two-party conversation
// between the trunks that never had both legs connected. The far end declines only once the
// logger has paired the two legs (the handler tells it of the calls later than they change,
// and a call already over is told as one without an identifier). A conversation ends with the
// state of the leg whose end the logger hears first: the far end's leg ends busy (257), the
// caller's, which the PBX ends after it, as a normal disconnection (256). The handler tells
// the logger of the two ends from different threads (a leg's identifier going to 0 from the
// telephony event thread, a leg's removal from the pool once its last use went), so either
// may come first and both states are right. Which leg is first in the row depends on the
// order in which the handler reports the two calls (the logger sees neither as the one
// placed); the other one received the call.
TEST_P(SipTandemCallsTest, ACallToABusyFarEndIsWrittenAsNeverConnected)
{
    Testing::SippRun far(FarEnd(Own("invite_paced_busy_server.xml")));
    Testing::SippRun phone(CallerWith(Own("invite_refused_client.xml")));
    ASSERT_TRUE(Testing::Eventually([&] { return far.Messages().find("SIP/2.0 180") != std::string::npos; },
                                    std::chrono::seconds(20)))
        << far.Report() << ServiceLog();
    // The PBX numbers its call hubs from 1 in a program of its own.
    ASSERT_TRUE(Testing::Eventually([&] {
        for (std::int32_t hub = 1; hub < 16; ++hub)
            if (logger_->Pairs(hub).size() == 1) return true;
        return false;
    }, std::chrono::seconds(20))) << ServiceLog();
    ASSERT_TRUE(Testing::SippCue(farPort_, InviteCallId(far.Messages())));
    EXPECT_EQ(far.Wait(), 0) << far.Report() << ServiceLog();
    EXPECT_EQ(phone.Wait(), 0) << phone.Report() << ServiceLog();
    EXPECT_TRUE(AllWritten()) << logger_->TrackedCalls();
    const auto rows = Rows();
    const std::vector<std::string> allowed{"TrunkA>TrunkB t2 never d256", "TrunkB>TrunkA t2 never d256",
                                           "TrunkA>TrunkB t2 never d257", "TrunkB>TrunkA t2 never d257"};
    ASSERT_EQ(rows.size(), 1u) << ::testing::PrintToString(rows) << ServiceLog();
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), rows[0]), allowed.end()) << rows[0] << ServiceLog();
    EXPECT_EQ(UserRows(), (std::vector<std::string>{rows[0].substr(0, 6) + "/2>" + rows[0].substr(7, 6) + "/6 t2 never"}));
}

KELVO_LEDGER_ON_BOTH_BACKENDS(SipTandemCallsTest);

INSTANTIATE_TEST_SUITE_P(Backends, SipCallsOutageTest, ::testing::Values(Backend::Postgresql), BackendName);

} // namespace
} // namespace KELvo::CallLedger::Tests
