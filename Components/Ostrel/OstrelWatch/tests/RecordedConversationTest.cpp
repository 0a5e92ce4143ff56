// A conversation recorded on the virtual PBX as the server runs it, on the scenario's
// virtual clock and a SQLite recording database: two phones talk through the dial
// assistant, one owner keyed in Allowed; the event manager conferences the recorder line
// in, pauses it while a party holds, and when the hub ends the writer stores the record
// and both parties. A conversation under three seconds is not stored. The recorder line's
// service is a stand-in that answers; the recording itself is the recording block's work.
#include "Components/Ostrel/OstrelWatch/EventManager.h"
#include "Components/Ostrel/OstrelWatch/OstrelCounters.h"
#include "Components/Ostrel/OstrelWatch/RecordingFiles.h"
#include "Components/Ostrel/OstrelWatch/SupervisionBlocks.h"
#include "Components/ServiceBlocks/Tapi/CallControlBlocks.h"
#include "Components/ServiceBlocks/Tapi/Record.h"
#include "Platform/Telephony/ProviderList.h"

#include "Components/Switchboard/tests/EngineInternalTest.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Db/Db.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/BlockHarness.h"
#include "Testing/CallEventHubStandIns/HandlerClasses.h"
#include "Testing/ErrorText.h"
#include "Testing/RunProgram.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace KELvo::Ostrel::Tests {
namespace {

namespace Reg = Platform::Registry;
using Platform::Variant;
using Testing::CSourceLineService;

class RecordedConversationTest : public Testing::Internal::InternalLineFixture {
protected:
    void AddLines() override
    {
        phone_ = AddPhone(u"Phone201", u"201");
        phone202_ = AddPhone(u"Phone202", u"202");
        dialAssistant_ = AddAssistant(u"DialAssistant", u"800", CSourceLineService::Mode::Dial);
        AddRecorder();
    }
    // The recorder line "Recorder" (500) and what serves it: here a stand-in that answers.
    virtual void AddRecorder()
    {
        recorder_ = AddAssistant(u"Recorder", u"500", CSourceLineService::Mode::Answer);
        recorderLine_ = assistants_.back().first;
    }
    void SetUp() override
    {
        InternalLineFixture::SetUp();
        ASSERT_EQ(Platform::RegisterModule(KELVO_PROPERTY_SET_MODULE), Platform::S_OK);
        for (const char16_t* line : {u"Phone201", u"Phone202"}) {
            LmLineInfo info;
            info.strLineId = Bstr(line);
            scenario_->Locator().AddLine(info);
        }
        scenario_->Locator().AddUser(u"S-1-22-1-201", u"Ann", u"201");
        scenario_->Locator().AddUser(u"S-1-22-1-202", u"Bob", u"202");
        scenario_->Locator().SetOwner(u"Phone201", u"S-1-22-1-201");
        scenario_->Locator().SetOwner(u"Phone202", u"S-1-22-1-202");
        database_ = Platform::StateDir() / "recordings.db";
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kOstrelKeyPath, key), 0);
        ASSERT_EQ(key.SetString("ConnectString", "sqlite:" + database_.string()), 0);
        ASSERT_EQ(key.SetString("Path", (Platform::StateDir() / "rec").string()), 0);
        std::map<std::u16string, Variant> values;
        values[u"Switchboard"] = Variant(static_cast<Platform::IUnknown*>(static_cast<IActiveObject*>(&scenario_->Pbx())));
        values[u"DialableAddress"] = Variant(Bstr(u"500"));
        values[u"Allowed"] = Variant(Bstr(uR"(<list><rule __type="0" pattern="s-1-22-1-202"/></list>)"));
        manager_ = CEventManager::Make();
        std::int32_t flags = 0;
        ASSERT_EQ(manager_->Load(Testing::CConfigReaderStandIn::Make(values).Get(), &flags), Platform::S_OK)
            << Testing::ErrorDescription();
    }
    void TearDown() override
    {
        if (recorder_) recorder_->EndCalls();
        if (manager_) manager_->Unload();
        manager_ = nullptr;
        phone202_ = nullptr;
        recorderLine_ = nullptr;
        InternalLineFixture::TearDown();
    }

    // 201 lifts its handset and dials 202, which lifts its own. Each step waits for the line's
    // event that shows it done, and a step that never shows fails here.
    void Talk()
    {
        ComPtr<Testing::CServiceStandIn> called = Listen(phone202_.Get());
        ComPtr<Testing::CServiceStandIn> own = Listen(phone_.Get());
        const auto connected = [](const std::vector<std::string>& e) {
            return std::any_of(e.begin(), e.end(), [](const std::string& s) { return s.rfind("OnCallStateChanged 0x40", 0) == 0; });
        };
        // A call from another phone rings in the internal pattern.
        const auto rings = [](const std::vector<std::string>& e) { return std::find(e.begin(), e.end(), "OnRingModeChanged 2") != e.end(); };
        const std::size_t offered = dialAssistant_->Offered();
        Hook(phone_.Get(), true);
        ASSERT_TRUE(dialAssistant_->WaitOffered(offered + 1));
        ASSERT_TRUE(connected(own->WaitUntil(connected))) << "201 talks to the dial assistant";
        SettleAll();
        ASSERT_TRUE(scenario_->TypeDigits("202#"));
        ASSERT_TRUE(rings(called->WaitUntil(rings))) << ::testing::PrintToString(called->Events());
        Hook(phone202_.Get(), true);
        ASSERT_TRUE(connected(called->WaitUntil(connected))) << ::testing::PrintToString(called->Events());
        SettleAll();
    }
    CCR_STATE RecorderState()
    {
        ComPtr<IEnumSwitchboardCall> calls;
        ComPtr<ISwitchboardCall> call;
        std::uint32_t fetched = 0;
        CCR_STATE state{};
        if (recorderLine_->EnumerateCalls(calls.Put()) == Platform::S_OK && calls->Next(1, call.Put(), &fetched) == Platform::S_OK &&
            fetched == 1)
            call->get_State(&state);
        return state;
    }
    void Advance(int ms)
    {
        scenario_->Clock().advance(std::chrono::milliseconds(ms));
        SettleAll();
    }
    void HangUp()
    {
        Hook(phone_.Get(), false);
        Hook(phone202_.Get(), false);
        SettleAll();
    }

    // Talk, the recorder in, 4 s, a hold of 5 s, 3 s more, hang up: one record of 7 s with
    // both parties. Returns the record's file.
    void HeldConversation(std::string* file = nullptr)
    {
        const std::int32_t stored = OstrelCounters().Read(Counter::RecordsStored);
        ASSERT_NO_FATAL_FAILURE(Talk());
        ASSERT_TRUE(Testing::Eventually([&] { return (RecorderState() & 0x40) != 0; })) << "the recorder is conferenced in";
        // Counted once the conference has come back to the tracker, which may be after the
        // recorder line answered.
        EXPECT_TRUE(Testing::Eventually([&] { return OstrelCounters().Read(Counter::RecordingsInProgress) == 1; }));

        Advance(4000);
        ComPtr<ISwitchboardCall> held;
        ASSERT_EQ(phone202_->CurrentCall()->QueryInterface(ISwitchboardCall::iid, held.PutVoid()), Platform::S_OK);
        ASSERT_EQ(held->Hold(CCR_ONHOLD_NORMAL), Platform::S_OK);
        ASSERT_TRUE(Testing::Eventually([&] { return (RecorderState() & 0x80) != 0; })) << "paused";
        Advance(5000);
        ASSERT_EQ(held->Unhold(), Platform::S_OK);
        ASSERT_TRUE(Testing::Eventually([&] { return (RecorderState() & 0x40) != 0; })) << "resumed";
        ASSERT_NO_FATAL_FAILURE(WhileRecording());
        Advance(3000);
        HangUp();
        ASSERT_TRUE(Testing::Eventually([&] { return OstrelCounters().Read(Counter::RecordsStored) == stored + 1; }));
        EXPECT_EQ(OstrelCounters().Read(Counter::RecordingsInProgress), 0);

        Platform::Db::Connection db("sqlite:" + database_.string());
        const auto records = db.Query("select pkId, Direction, Duration, MediaFileName from RQ_CallRecord");
        ASSERT_EQ(records.Size(), 1u);
        EXPECT_EQ(records[0]["Direction"].AsInt64(), 2);
        EXPECT_EQ(records[0]["Duration"].AsInt64(), 7);
        EXPECT_NE(records[0]["MediaFileName"].AsText().find(".wav"), std::string::npos);
        const auto parties = db.Query("select Line from RQ_Parties order by PartyOrder");
        ASSERT_EQ(parties.Size(), 2u);
        std::set<std::string> lines{parties[0]["Line"].AsText(), parties[1]["Line"].AsText()};
        EXPECT_EQ(lines, (std::set<std::string>{"Phone201", "Phone202"}));
        if (file) *file = records[0]["MediaFileName"].AsText();
    }
    // Talk, the recorder in, 2 s, hang up: the short recording is dropped.
    void BriefConversation()
    {
        const std::int32_t deleted = OstrelCounters().Read(Counter::ShortRecordingsDeleted);
        const std::int32_t stored = OstrelCounters().Read(Counter::RecordsStored);
        ASSERT_NO_FATAL_FAILURE(Talk());
        ASSERT_TRUE(Testing::Eventually([&] { return (RecorderState() & 0x40) != 0; }));
        Advance(2000);
        HangUp();
        ASSERT_TRUE(Testing::Eventually([&] { return OstrelCounters().Read(Counter::ShortRecordingsDeleted) == deleted + 1; }));
        EXPECT_EQ(OstrelCounters().Read(Counter::RecordsStored), stored);
        EXPECT_EQ(OstrelCounters().Read(Counter::QueuedRecords), 0);
    }
    // Between the unhold and the last 3 s.
    virtual void WhileRecording() {}

    ComPtr<CInternalLine> phone202_;
    ComPtr<CSourceLineService> recorder_;
    ComPtr<CVirtualLine> recorderLine_;
    ComPtr<CEventManager> manager_;
    std::filesystem::path database_;
};

TEST_F(RecordedConversationTest, AKeyedUsersConversationIsRecordedPausedWhileHeldAndStored)
{
    ASSERT_NO_FATAL_FAILURE(HeldConversation());
}

TEST_F(RecordedConversationTest, AConversationUnderThreeSecondsIsNotStored)
{
    ASSERT_NO_FATAL_FAILURE(BriefConversation());
}

// Both phones hold and unhold their calls at once, each from a thread of its own, while the
// tracker pauses and resumes the recorder with them: once both talk again the recorder
// records, and once both hang up nothing of the recording is left and the conversation is
// stored.
TEST_F(RecordedConversationTest, HoldsFromTwoThreadsLeaveNoRecorderBehind)
{
    const std::int32_t stored = OstrelCounters().Read(Counter::RecordsStored);
    ASSERT_NO_FATAL_FAILURE(Talk());
    ASSERT_TRUE(Testing::Eventually([&] { return (RecorderState() & 0x40) != 0; }));
    Advance(4000);
    ComPtr<ISwitchboardCall> calls[2];
    ASSERT_EQ(phone_->CurrentCall()->QueryInterface(ISwitchboardCall::iid, calls[0].PutVoid()), Platform::S_OK);
    ASSERT_EQ(phone202_->CurrentCall()->QueryInterface(ISwitchboardCall::iid, calls[1].PutVoid()), Platform::S_OK);
    // Refusals are expected while the other side's request is under way.
    const auto flip = [](ISwitchboardCall* call) {
        for (int i = 0; i < 25; ++i) {
            call->Hold(CCR_ONHOLD_NORMAL);
            call->Unhold();
        }
    };
    std::thread other(flip, calls[1].Get());
    flip(calls[0].Get());
    other.join();
    SettleAll();
    // An unhold refused in the crossing leaves its call held, and a handset put down does not
    // end a held call: both are taken back first, and the recorder follows them.
    const auto state = [](ISwitchboardCall* call) {
        CCR_STATE s{};
        call->get_State(&s);
        return s;
    };
    ASSERT_TRUE(Testing::Eventually([&] {
        for (auto& call : calls)
            if (state(call.Get()) & 0x80) call->Unhold();
        return state(calls[0].Get()) == CCR_STATE_CONNECTED && state(calls[1].Get()) == CCR_STATE_CONNECTED;
    })) << std::hex << state(calls[0].Get()) << " " << state(calls[1].Get());
    ASSERT_TRUE(Testing::Eventually([&] { return (RecorderState() & 0x40) != 0; })) << std::hex << RecorderState();
    HangUp();
    EXPECT_TRUE(Testing::Eventually([&] { return (RecorderState() & 0xC0) == 0; })) << std::hex << RecorderState();
    EXPECT_TRUE(Testing::Eventually([&] { return OstrelCounters().Read(Counter::RecordingsInProgress) == 0; }));
    EXPECT_TRUE(Testing::Eventually([&] { return OstrelCounters().Read(Counter::RecordsStored) == stored + 1; }));
}

// The recorder line served as the server serves it: the telephony event handler runs, for
// each call the PBX offers the line, Answer and then the supervision's Record block over the
// call-control recording block. The provider's recorders keep their buffers until the case
// lets them go and fill them at once then: the file holds what they delivered, which on the
// virtual clock has nothing to do with the seconds the record counts.
class CRecorderService final : public Platform::ComObject<CRecorderService, IServiceBlock> {
public:
    HRESULT Run(IDispatchEx* service, IDispatchEx* session, IDispatchEx*, IEventObject* stop) override
    {
        HRESULT hr = Platform::E_FAIL;
        if (IServiceBlock* answer = answer_.load()) {
            auto params = CreateContextObject();
            hr = answer->Run(service, session, params.Get(), stop);
            if (hr == 0) {
                auto recordParams = CreateContextObject();
                hr = record_.load()->Run(service, session, recordParams.Get(), stop);
            }
        }
        {
            std::lock_guard guard(lock_);
            results_.push_back(hr);
        }
        ran.Add();
        return Platform::S_OK;
    }
    void Serve(IServiceBlock* answer, IServiceBlock* record)
    {
        record_ = record;
        answer_ = answer;
    }
    std::vector<HRESULT> Results() const
    {
        std::lock_guard guard(lock_);
        return results_;
    }
    Testing::Counter ran;

private:
    std::atomic<IServiceBlock*> answer_{nullptr}, record_{nullptr};
    // A session the handler starts late may still end while the case reads.
    mutable std::mutex lock_;
    std::vector<HRESULT> results_;
};

class HandledRecorderTest : public RecordedConversationTest {
protected:
    void AddRecorder() override
    {
        recorderLine_ = scenario_->AddLine(u"Recorder", u"500");
        ASSERT_TRUE(Testing::RegisterHandlerClasses(cookies_, KELVO_CALLEVENTHUB_MODULE, KELVO_PROPERTY_SET_MODULE));
        // The blocks' parameters are the execution environment's context objects (third).
        ASSERT_EQ(Platform::RegisterModule(KELVO_LOOM_MODULE), Platform::S_OK);
        Platform::CoRevokeClassObject(cookies_.at(2));
        cookies_[2] = 0;
        Platform::EventLog::AddSink(sink_);
        Platform::DWORD id = 0;
        ASSERT_EQ(Tel::lineAddProvider("LineBridge.tsp", &id), 0);
        scenario_->AddTelephonyHandler({{u"Recorder"}, 1, 1, true},
                                       ComPtr<IActiveObject>(Testing::CObjectPool::Make(
                                           ComPtr<Platform::IUnknown>(static_cast<IServiceBlock*>(service_.Get())))
                                                                 .Get()),
                                       ComPtr<IActiveObject>(loggerPool_.Get()));
    }
    void SetUp() override
    {
        RecordedConversationTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(scenario_->Handler());
        for (Platform::ULONG r = kFirstRecorder; r < kFirstRecorder + kRecorders; ++r)
            ASSERT_EQ(scenario_->ProviderControl().SetFilterBehaviour(r, {Platform::S_OK, Platform::S_OK, true}), Platform::S_OK);
        inner_ = std::make_unique<Testing::BlockHarness<CallControl::CRecord>>();
        record_ = std::make_unique<Testing::BlockHarness<CRecordBlock>>(std::map<std::u16string, Variant>{
            {u"RecordServiceBlock",
             Variant(static_cast<Platform::IUnknown*>(static_cast<IActiveObject*>(
                 Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(inner_->Runner())).Get())))}});
        ASSERT_EQ(record_->loaded, Platform::S_OK) << Testing::ErrorDescription();
        service_->Serve(answer_.Runner(), record_->Runner());
    }
    void TearDown() override
    {
        Release();
        if (scenario_ && scenario_->Handler()) {
            ComPtr<IActiveObject> active;
            ASSERT_EQ(scenario_->Handler()->QueryInterface(IActiveObject::iid, active.PutVoid()), Platform::S_OK);
            EXPECT_EQ(active->Unload(), Platform::S_OK);
            Testing::WaitForTelephonyShutdown(scenario_->Clock(), *sink_);
        }
        RecordedConversationTest::TearDown();
        Platform::EventLog::RemoveSink(sink_);
        for (auto cookie : cookies_)
            if (cookie) Platform::CoRevokeClassObject(cookie);
        record_.reset();
        inner_.reset();
    }
    // The recorders give their buffers back from now on.
    void Release()
    {
        if (!scenario_) return;
        for (Platform::ULONG r = kFirstRecorder; r < kFirstRecorder + kRecorders; ++r)
            scenario_->ProviderControl().SetFilterBehaviour(r, {});
    }
    // The audio the recorders delivered, in seconds of 16-bit samples at 8 kHz.
    double Delivered()
    {
        std::uint64_t bytes = 0;
        for (Platform::ULONG r = kFirstRecorder; r < kFirstRecorder + kRecorders; ++r) {
            std::vector<std::string> reports;
            EXPECT_EQ(scenario_->ProviderControl().FilterReports(r, &reports), Platform::S_OK);
            for (const std::string& report : reports) {
                std::istringstream in(report);
                std::uint64_t cookie = 0, size = 0, status = 1;
                in >> cookie >> size >> std::hex >> status;
                if (in && status == 0) bytes += size;
            }
        }
        return static_cast<double>(bytes) / 16000.0;
    }
    std::size_t Reports()
    {
        std::size_t n = 0;
        for (Platform::ULONG r = kFirstRecorder; r < kFirstRecorder + kRecorders; ++r) {
            std::vector<std::string> reports;
            scenario_->ProviderControl().FilterReports(r, &reports);
            n += reports.size();
        }
        return n;
    }
    // Once resumed the recorders deliver: the block goes on past its first buffers, so the
    // recording runs until the call ends. The next hold would pause it; the hang-up stops it.
    void WhileRecording() override
    {
        Release();
        ASSERT_TRUE(Testing::Eventually([&] { return Reports() > 2 * 6; })) << Reports();
    }
    // The files below the recording root.
    std::vector<std::filesystem::path> RecordingFiles()
    {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(Platform::StateDir() / "rec", ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file()) files.push_back(it->path());
        return files;
    }

    static constexpr Platform::ULONG kFirstRecorder = 33, kRecorders = 8;
    std::vector<Platform::DWORD> cookies_;
    std::shared_ptr<Platform::EventLog::MemorySink> sink_ = std::make_shared<Platform::EventLog::MemorySink>();
    ComPtr<CRecorderService> service_ = CRecorderService::Make();
    ComPtr<Testing::CRecordingCallLogger> logger_ = Testing::CRecordingCallLogger::Make();
    ComPtr<Testing::CObjectPool> loggerPool_ =
        Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<ICallLogger*>(logger_.Get())));
    Testing::BlockHarness<CallControl::CAnswer> answer_;
    std::unique_ptr<Testing::BlockHarness<CallControl::CRecord>> inner_;
    std::unique_ptr<Testing::BlockHarness<CRecordBlock>> record_;
};

TEST_F(HandledRecorderTest, TheRecordBlockWritesTheConversationIntoItsDayFolder)
{
    std::string file;
    ASSERT_NO_FATAL_FAILURE(HeldConversation(&file));
    // The session ends with the recorder's call: the block has closed the file.
    ASSERT_TRUE(service_->ran.WaitFor(1));
    EXPECT_EQ(service_->Results(), (std::vector<HRESULT>{0}));
    // The record names the file below the recording root.
    const std::filesystem::path name(file);
    ASSERT_TRUE(name.is_relative()) << file;
    const std::filesystem::path path = Platform::StateDir() / "rec" / name;
    EXPECT_EQ(std::distance(name.begin(), name.end()), 2) << file;
    const std::string day = name.parent_path().string();
    EXPECT_TRUE(std::regex_match(day, std::regex(R"(\d\d_\d\d_\d\d)"))) << day;
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(R"(\d{10}_\d+_\d\d_\d\d_\d\d\.wav)"))) << file;
    EXPECT_EQ(RecordingFiles(), (std::vector<std::filesystem::path>{path}));
    const Testing::ProgramRun sox = Testing::RunProgram("sox", {"--i", "-D", path.string()});
    ASSERT_EQ(sox.exitCode, 0) << sox.err;
    const double seconds = std::stod(sox.out);
    const double delivered = Delivered();
    EXPECT_GT(delivered, 12 * 0.15);
    EXPECT_NEAR(seconds, delivered, 0.01);
}

TEST_F(HandledRecorderTest, AShortConversationLeavesNeitherFileNorRecord)
{
    ASSERT_NO_FATAL_FAILURE(BriefConversation());
    Release();
    ASSERT_TRUE(service_->ran.WaitFor(1));
    // A file the block still held open is deleted again a while later.
    Advance(10000);
    ASSERT_TRUE(KELvo::ModuleTimerQueue().WaitIdle());
    EXPECT_EQ(RecordingFiles(), std::vector<std::filesystem::path>{});
    Platform::Db::Connection db("sqlite:" + database_.string());
    EXPECT_EQ(db.Query("select pkId from RQ_CallRecord").Size(), 0u);
    EXPECT_EQ(db.Query("select Line from RQ_Parties").Size(), 0u);
}

} // namespace
} // namespace KELvo::Ostrel::Tests
