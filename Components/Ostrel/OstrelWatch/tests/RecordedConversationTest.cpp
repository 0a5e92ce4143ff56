// A conversation recorded on the virtual PBX as the server runs it, on the scenario's
// virtual clock and a SQLite recording database: two phones talk through the dial
// assistant, one owner keyed in Allowed; the event manager conferences the recorder line
// in, pauses it while a party holds, and when the hub ends the writer stores the record
// and both parties. A conversation under three seconds is not stored. The recorder line's
// service is a stand-in that answers; the recording itself is the recording block's work.
#include "Components/Ostrel/OstrelWatch/EventManager.h"
#include "Components/Ostrel/OstrelWatch/OstrelCounters.h"
#include "Components/Ostrel/OstrelWatch/RecordingFiles.h"

#include "Components/Switchboard/tests/EngineInternalTest.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Db/Db.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/ErrorText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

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
        recorder_ = AddAssistant(u"Recorder", u"500", CSourceLineService::Mode::Answer);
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
        recorder_->EndCalls();
        if (manager_) manager_->Unload();
        manager_ = nullptr;
        phone202_ = nullptr;
        InternalLineFixture::TearDown();
    }

    // 201 lifts its handset and dials 202, which lifts its own.
    void Talk()
    {
        ComPtr<Testing::CServiceStandIn> called = Listen(phone202_.Get());
        ComPtr<Testing::CServiceStandIn> own = Listen(phone_.Get());
        const std::size_t offered = dialAssistant_->Offered();
        Hook(phone_.Get(), true);
        ASSERT_TRUE(dialAssistant_->WaitOffered(offered + 1));
        own->WaitUntil([](const auto& e) {
            return std::any_of(e.begin(), e.end(), [](const std::string& s) { return s.rfind("OnCallStateChanged 0x40", 0) == 0; });
        });
        SettleAll();
        ASSERT_TRUE(scenario_->TypeDigits("202#"));
        called->WaitUntil([](const auto& e) { return std::find(e.begin(), e.end(), "OnRingModeChanged 1") != e.end(); });
        Hook(phone202_.Get(), true);
        called->WaitUntil([](const auto& e) {
            return std::any_of(e.begin(), e.end(), [](const std::string& s) { return s.rfind("OnCallStateChanged 0x40", 0) == 0; });
        });
        SettleAll();
    }
    CCR_STATE RecorderState()
    {
        auto calls = recorder_->Current();
        CCR_STATE state{};
        if (!calls.empty()) calls.front()->get_State(&state);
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

    ComPtr<CInternalLine> phone202_;
    ComPtr<CSourceLineService> recorder_;
    ComPtr<CEventManager> manager_;
    std::filesystem::path database_;
};

TEST_F(RecordedConversationTest, AKeyedUsersConversationIsRecordedPausedWhileHeldAndStored)
{
    const std::int32_t stored = OstrelCounters().Read(Counter::RecordsStored);
    ASSERT_NO_FATAL_FAILURE(Talk());
    ASSERT_TRUE(recorder_->WaitOffered(1)) << "the recorder is conferenced in";
    ASSERT_TRUE(Testing::Eventually([&] { return (RecorderState() & 0x40) != 0; }));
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
}

TEST_F(RecordedConversationTest, AConversationUnderThreeSecondsIsNotStored)
{
    const std::int32_t deleted = OstrelCounters().Read(Counter::ShortRecordingsDeleted);
    ASSERT_NO_FATAL_FAILURE(Talk());
    ASSERT_TRUE(recorder_->WaitOffered(1));
    Advance(2000);
    HangUp();
    ASSERT_TRUE(Testing::Eventually([&] { return OstrelCounters().Read(Counter::ShortRecordingsDeleted) == deleted + 1; }));
    EXPECT_EQ(OstrelCounters().Read(Counter::RecordsStored), 0);
    EXPECT_EQ(OstrelCounters().Read(Counter::QueuedRecords), 0);
}

} // namespace
} // namespace KELvo::Ostrel::Tests
