// Resources that clients select on a call, on the software provider: cookies and answers,
// the bookkeeping of UnselectResource with the forwarding of the resources' events, and the
// event-log reports of failed and recovered selections.
#include "Components/Switchboard/tests/EngineMediaTest.h"

#include <algorithm>

namespace Testing::Media {
namespace {

Bstr ClassText(const Platform::GUID& c) { return Bstr(Platform::GuidToString16(c)); }

bool HasErrorInfo()
{
    ComPtr<Platform::IErrorInfo> info;
    Platform::GetErrorInfo(0, info.Put());
    return info != nullptr;
}

Lines Sorted(Lines lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

using SelectionTest = CallMediaTest;

TEST_F(SelectionTest, ClientCookiesStartAt4AndEverySelectionIsAnswered)
{
    struct Row {
        const char* what;
        Bstr resourceClass;
        HRESULT result;
        std::int32_t cookie;
    };
    const Row rows[] = {
        {"a player", ClassText(CLSID_StreamPlayer), Platform::S_OK, 4},
        {"a class string that is no identifier", Bstr(u"StreamPlayer"), Platform::CO_E_CLASSSTRING, -1},
        {"a recorder", ClassText(CLSID_StreamRecorder), Platform::S_OK, 5},
        {"a class the provider has no pool of", ClassText(CLSID_FaxSender), Platform::S_OK, 6},
        {"a second player", ClassText(CLSID_StreamPlayer), Platform::S_OK, 7},
    };
    ComPtr<ISwitchboardCallInternal> call = NewCall();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::int32_t cookie = 0;
        EXPECT_EQ(call->SelectResource(r.resourceClass, 1000, &cookie), r.result);
        EXPECT_EQ(cookie, r.cookie);
    }
    Run(4);
    EXPECT_EQ(Sorted(recorder_->Take(4)), Sorted({"selected 4 5", "selected 5 7", "selection failed 6", "selected 7 6"}));
    EXPECT_EQ(ReadCounter(EngineCounter::PlayersInUse), 2);
    EXPECT_EQ(ReadCounter(EngineCounter::RecordersInUse), 1);

    // An ended call selects nothing and says so without error information; a call that is
    // only disconnected still may.
    ComPtr<ISwitchboardCallInternal> disconnected = NewCall(CCR_STATE_DISCONNECTED_NORMAL);
    std::int32_t cookie = 0;
    EXPECT_EQ(disconnected->SelectResource(ClassText(CLSID_StreamPlayer), 1000, &cookie), Platform::S_OK);
    EXPECT_EQ(cookie, 4) << "every call counts its own cookies";
    call->Terminate(CCR_DISCONNECT_NORMAL, false, CCR_STATE_IDLE);
    Platform::SetErrorInfo(0, nullptr);
    EXPECT_EQ(call->SelectResource(ClassText(CLSID_StreamPlayer), 1000, &cookie), Platform::E_FAIL);
    EXPECT_EQ(cookie, -1);
    EXPECT_FALSE(HasErrorInfo());
}

TEST_F(SelectionTest, UnselectResourceCountsEverySelectionOfAResource)
{
    ComPtr<ISwitchboardCallInternal> call = NewCall();
    std::int32_t cookie = 0;
    ASSERT_EQ(call->SelectResource(ClassText(CLSID_StreamPlayer), 1000, &cookie), Platform::S_OK);
    ASSERT_EQ(call->SelectResource(ClassText(CLSID_StreamRecorder), 1000, &cookie), Platform::S_OK);
    Run(2);
    ASSERT_EQ(Sorted(recorder_->Take(2)), Sorted({"selected 4 5", "selected 5 7"}));
    // The provider hands the same player to the call a second time.
    ComPtr<CSpySink> sink = spy_->LastSink();
    ComPtr<CSpyResource> player = sink->SpyOf(5), recorder = sink->SpyOf(7);
    ASSERT_TRUE(player && recorder);
    const Platform::Variant again = MakeResourceRecord(DResourceSelectionEvent{99, ComPtr<IResourceInfo>(player.Get())});
    ASSERT_EQ(sink->RemoteOnEvent(nullptr, 0, nullptr, 0, &again), Platform::S_OK);
    Run();
    ASSERT_EQ(recorder_->Take(1), Lines{"selected 99 5"});
    EXPECT_EQ(ReadCounter(EngineCounter::PlayersInUse), 1);

    // An event of the player, then one of the recorder: the recorder's always arrives, so
    // the player's is there before it or not at all.
    const auto raiseBoth = [&] {
        const Platform::Variant flash = MakeResourceRecord(PhoneStationHookFlashEvent{});
        ASSERT_EQ(sink->RemoteOnEvent(nullptr, 0, player.Get(), 0, &flash), Platform::S_OK);
        ASSERT_EQ(sink->RemoteOnEvent(nullptr, 0, recorder.Get(), 0, &flash), Platform::S_OK);
        Run();
    };
    struct Row {
        const char* what;
        Platform::IUnknown* resource;
        HRESULT result;
        int players;
        Lines forwarded;
    };
    const Row rows[] = {
        {"no resource", nullptr, Platform::E_POINTER, 1, {"resource event 5", "resource event 7"}},
        {"a resource never selected on the call", static_cast<ISwitchboardCall*>(call.Get()), Platform::E_INVALIDARG, 1,
         {"resource event 5", "resource event 7"}},
        {"the first of two selections", static_cast<IResourceInfo*>(player.Get()), Platform::S_OK, 1,
         {"resource event 5", "resource event 7"}},
        {"the second", static_cast<IResourceInfo*>(player.Get()), Platform::S_OK, 0, {"resource event 7"}},
        {"once more", static_cast<IResourceInfo*>(player.Get()), Platform::E_INVALIDARG, 0, {"resource event 7"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Platform::SetErrorInfo(0, nullptr);
        EXPECT_EQ(call->UnselectResource(r.resource), r.result);
        EXPECT_FALSE(HasErrorInfo());
        EXPECT_EQ(ReadCounter(EngineCounter::PlayersInUse), r.players);
        raiseBoth();
        EXPECT_EQ(recorder_->Take(static_cast<int>(r.forwarded.size())), r.forwarded);
    }
    EXPECT_EQ(ReadCounter(EngineCounter::RecordersInUse), 1);
}

// The same failures and recovery with the reports on and off: a signal generator that
// cannot be had twice, then had, then not again; and a class no pool serves, twice.
struct ReportCase {
    std::uint32_t setting;
    Lines written;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << "ReportResourceSelectionFailed " << c.setting; }

class SelectionReports : public CallMediaTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(SelectionReports, FailuresAreReportedOnceUntilTheClassRecovers)
{
    SetReportSetting(GetParam().setting);
    Written();
    ComPtr<ISwitchboardCallInternal> call = NewCall();
    auto tone = [&](std::int32_t cookie) {
        ASSERT_EQ(call->GenerateStandardTone(cookie, SGN_STDTONE_BUSY, 0), Platform::S_OK);
        Run(1);
    };
    control_->FailSelections(CLSID_SignalGenerator, u"no generator");
    tone(1);
    tone(2);
    control_->FailSelections(CLSID_SignalGenerator, u"");
    tone(3);
    ASSERT_EQ(control_->CompleteGeneration(1, CE_REASON_COMPLETED, 3), Platform::S_OK);
    Run(1);
    control_->FailSelections(CLSID_SignalGenerator, u"no generator");
    tone(4);
    std::int32_t cookie = 0;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(call->SelectResource(ClassText(CLSID_FaxSender), 1000, &cookie), Platform::S_OK);
        Run(1);
    }
    EXPECT_EQ(Written(), GetParam().written);
    EXPECT_EQ(ReadCounter(EngineCounter::ResourceSelectionFailures), 5);
    EXPECT_EQ(Sorted(recorder_->Take(6)), Sorted({"complete 0 1", "complete 0 2", "complete 1 3", "complete 0 4",
                                                  "selection failed 4", "selection failed 5"}));
}

const std::string kFax = Platform::Utf16ToUtf8(Platform::GuidToString16(CLSID_FaxSender));

INSTANTIATE_TEST_SUITE_P(Setting, SelectionReports,
                         ::testing::Values(ReportCase{1,
                                                      {"80040433 L no generator", "40040004", "80040433 L no generator",
                                                       "80040435 L No pool of this class. " + kFax,
                                                       "80040435 L No pool of this class. " + kFax}},
                                           ReportCase{0, {}}),
                         [](const ::testing::TestParamInfo<ReportCase>& info) {
                             return info.param.setting ? std::string("On") : std::string("Off");
                         });

} // namespace
} // namespace Testing::Media
