// The call-center module: the named-value Data every state shares, the IFlowStep answers
// the module fixes (category, child items, bitmaps), the Data of new states against golden
// files, and the module registered from its scripts.
#include "Components/ScenarioEditor/FlowStepQueue/Callback.h"
#include "Components/ScenarioEditor/FlowStepQueue/PersonalGreeter.h"
#include "Components/ScenarioEditor/FlowStepQueue/PlayWaitTime.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueueWaiting.h"
#include "Components/ScenarioEditor/FlowStepQueue/WaitOnHold.h"
#include "Components/ScenarioEditor/FlowStepQueue/WaitOutbound.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/Ui/OffscreenApplication.h"

#include <QFile>

#include <gtest/gtest.h>

#include <vector>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::Queue;
using Platform::Bstr;
using Platform::ComPtr;
namespace Reg = Platform::Registry;

Bstr DataOf(KELvo::IFlowStep* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data;
}

TEST(NamedValues, ReadWhatever)
{
    // The outbound state reads every kind of field: booleans, integers with defaults.
    struct Case {
        const char16_t* data;
        bool detectFax;
        std::int32_t faxTimeout;
        std::int32_t maxPause;
    };
    const Case cases[] = {
        // Another order and an unknown name read the same.
        {u"3|14|MaxSpeechPause|1|400|7|Unknown|0|1|x|9|DetectFax|1|1|", true, 2500, 400},
        {u"2|9|DetectFax|1|1|14|MaxSpeechPause|1|400|", true, 2500, 400},
        // A string that does not convert reads the default; one that does is taken.
        {u"2|19|FaxDetectionTimeout|0|3|abc|14|MaxSpeechPause|0|3|777|", false, 2500, 777},
        // A later value of a name replaces an earlier one.
        {u"2|14|MaxSpeechPause|1|1|14|MaxSpeechPause|1|2|", false, 2500, 2},
        // Empty, null and damaged Data: every default.
        {u"", false, 2500, 300},
        {nullptr, false, 2500, 300},
        {u"9|garbage", false, 2500, 300},
    };
    for (const Case& c : cases) {
        auto state = CAAWaitOutboundConnection::Make();
        state->MaxSpeechPause = 12345;  // must be overwritten by every read
        EXPECT_EQ(state->put_Data(c.data ? Bstr(c.data) : Bstr()), Platform::S_OK);
        const std::string label = c.data ? Bstr(c.data).Utf8() : "null";
        EXPECT_EQ(state->DetectFax, c.detectFax) << label;
        EXPECT_EQ(state->FaxDetectionTimeout, c.faxTimeout) << label;
        EXPECT_EQ(state->MaxSpeechPause, c.maxPause) << label;
        EXPECT_EQ(state->MinSpeechDuration, 230) << label;
    }
}

TEST(NamedValues, WrittenInCodeUnitOrder)
{
    CNamedValues values;
    values.PutInt(u"b", 1);
    values.PutInt(u"B", 2);
    values.PutString(u"a", Bstr(u"x"));
    values.PutInt(u"Timeout", 60, 1000);
    EXPECT_EQ(values.Write(), Bstr(u"4|1|B|1|2|7|Timeout|1|60000|1|a|0|1|x|1|b|1|1|"));
    const CNamedValues back = CNamedValues::Read(values.Write());
    EXPECT_EQ(back.GetInt(u"Timeout", 0, 1000), 60);
    EXPECT_EQ(back.GetString(u"a", Bstr()), Bstr(u"x"));
    EXPECT_EQ(back.GetString(u"missing", Bstr(u"d")), Bstr(u"d"));
}

TEST(QueueStates, ShareTheModuleAnswers)
{
    auto hold = CAAWaitOnHold::Make();
    auto outbound = CAAWaitOutboundConnection::Make();
    auto play = CAAPlayWaitTime::Make();
    auto start = CStartWaitInQueue::Make();
    auto stop = CStopWaitInQueue::Make();
    auto personal = CPersonalGreeter::Make();
    auto callback = CAACallback::Make();
    KELvo::IFlowStep* all[] = {hold.Get(), outbound.Get(), play.Get(), start.Get(), stop.Get(), personal.Get(),
                               callback.Get()};
    for (KELvo::IFlowStep* state : all) {
        std::int32_t category = 0;
        EXPECT_EQ(state->get_Category(&category), Platform::S_OK);
        EXPECT_EQ(category, 2);
        Bstr description(u"x");
        EXPECT_EQ(state->get_HardDescription(-1, &description), Platform::S_OK);
        EXPECT_TRUE(description.IsNull());
        EXPECT_EQ(state->AddChildItem(), Platform::E_FAIL);
        // One transition bitmap per class: only transition 0 can have one.
        std::uint32_t bitmap = 1;
        EXPECT_EQ(state->get_Bitmap16(5, &bitmap), Platform::S_OK);
        EXPECT_EQ(bitmap, 0u);
        EXPECT_EQ(state->get_Bitmap16(-1, &bitmap), Platform::S_OK);
        EXPECT_NE(bitmap, 0u);
    }
    // Below MinChildItemCount: kept (S_FALSE); from it on, refused.
    EXPECT_EQ(hold->DeleteChildItem(0), Platform::S_FALSE);
    EXPECT_EQ(hold->DeleteChildItem(1), Platform::E_FAIL);
    EXPECT_EQ(outbound->DeleteChildItem(4), Platform::S_FALSE);
    EXPECT_EQ(outbound->DeleteChildItem(5), Platform::E_FAIL);
    Bstr url;
    EXPECT_EQ(hold->get_ServiceBlockURL(&url), Platform::S_OK);
    EXPECT_EQ(url, Bstr(u"KELvo.ORB:!{61919F06-BAD7-416b-BEDF-F950BABB4C16}"));
    Bstr beyond(u"x");
    EXPECT_EQ(hold->get_HardDisplayName(1, &beyond), Platform::S_OK);
    EXPECT_TRUE(beyond.IsNull());
}

// The Data a new state writes, as the run-time blocks read it by name.
TEST(QueueStates, NewStatesWriteTheGoldenData)
{
    const std::pair<const char*, ComPtr<KELvo::IFlowStep>> states[] = {
        {"WaitOnHold", CAAWaitOnHold::Make()},
        {"WaitOutboundConnection", CAAWaitOutboundConnection::Make()},
        {"PlayWaitTime", CAAPlayWaitTime::Make()},
        {"StartWaitingInQueue", CStartWaitInQueue::Make()},
        {"StopWaitingInQueue", CStopWaitInQueue::Make()},
        {"PersonalGreeter", CPersonalGreeter::Make()},
    };
    for (const auto& [name, state] : states) {
        QFile file(QStringLiteral(KELVO_GOLDEN_DIR "/%1-new.txt").arg(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        const Bstr golden = Bstr::FromUtf8(file.readAll().toStdString());
        EXPECT_EQ(DataOf(state.Get()), golden) << name;
        // Read back, it gives the same text.
        ASSERT_EQ(state->put_Data(golden), Platform::S_OK);
        EXPECT_EQ(DataOf(state.Get()), golden) << name;
    }
}

// The golden files as a run-time block reads them: by name, whatever their order, each
// value in the unit the block works in (milliseconds), and nothing besides.
TEST(QueueStates, GoldenDataReadsByName)
{
    struct Value {
        const char16_t* name;
        std::int32_t number;
    };
    struct Golden {
        const char* file;
        std::vector<Value> values;
    };
    const Golden goldens[] = {
        {"WaitOnHold", {{u"Timeout", 60000}, {u"Treatment", 4}}},
        {"WaitOutboundConnection",
         {{u"AnsweringMachineDetectionTimeout", 3000}, {u"DetectAnsweringMachine", 0}, {u"DetectFax", 0},
          {u"FaxDetectionTimeout", 2500}, {u"MaxSpeechDuration", 1500}, {u"MaxSpeechPause", 300},
          {u"MinSpeechDuration", 230}}},
        {"StartWaitingInQueue",
         {{u"AgentsLimit", 0}, {u"NoAnswerTimeout", 10}, {u"Priority", 50}, {u"SetNoAnswerStatus", 1},
          {u"WaitingCallsLimit", 0}, {u"WrapupTimeout", 0}}},
        {"StopWaitingInQueue", {}},
        {"PersonalGreeter", {}},
    };
    constexpr std::int32_t kMissing = -424242;
    for (const Golden& g : goldens) {
        QFile file(QStringLiteral(KELVO_GOLDEN_DIR "/%1-new.txt").arg(QLatin1String(g.file)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << g.file;
        const CNamedValues values = CNamedValues::Read(Bstr::FromUtf8(file.readAll().toStdString()));
        EXPECT_EQ(values.Size(), g.values.size()) << g.file;
        for (const Value& v : g.values)
            EXPECT_EQ(values.GetInt(v.name, kMissing), v.number) << g.file << " " << Bstr(v.name).Utf8();
    }
    // The wait-time script: the built-in one, seven lines each ended by CR LF.
    QFile file(QStringLiteral(KELVO_GOLDEN_DIR "/PlayWaitTime-new.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const CNamedValues values = CNamedValues::Read(Bstr::FromUtf8(file.readAll().toStdString()));
    EXPECT_EQ(values.Size(), 1u);
    const Bstr script = values.GetString(u"script", Bstr());
    EXPECT_EQ(script.Length(), 221u);
    EXPECT_TRUE(script.Utf8().starts_with("'Built-in algorithms:\r\n\r\n'By average wait time"));
    EXPECT_TRUE(script.Utf8().ends_with("GetWaitTimeByAverageHandlingTime( position )\r\n"));
}

std::optional<std::string> ClassesValue(const std::string& path, const std::string& name = "")
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) != Reg::ERROR_SUCCESS)
        return std::nullopt;
    std::string value;
    if (key.QueryString(name, value) != Reg::ERROR_SUCCESS) return std::nullopt;
    return value;
}

TEST(FlowStepQueueModule, RegistersEveryClassAndKeepsTheCategory)
{
    ASSERT_EQ(Platform::RegisterModule(KELVO_FLOWSTEP_QUEUE_MODULE), Platform::S_OK);
    struct Class {
        const char* progId;
        const char* clsid;
        const char* name;
        bool typeLib;
    };
    const Class classes[] = {
        {"FlowStepQueue.AAACD", "{E20959FD-4B8E-4609-B2A9-62E60E5AC57A}", "Kelvo Auto Attendant ACD Object", true},
        {"FlowStepQueue.AAWaitOnHold", "{E20959FD-4B8E-4609-B2A9-62E60E5AC57B}", "Kelvo Auto Attendant Wait On Hold Object", true},
        {"FlowStepQueue.StartWaitingInQueue", "{87E89CD1-2454-43EF-9406-721DC5F2868A}",
         "Kelvo Auto Attendant Start Waiting In Queue Object", true},
        {"FlowStepQueue.StopWaitingInQueue", "{CB54E477-EE8F-4FAB-9B59-3DCE3ECE4AF4}",
         "Kelvo Auto Attendant Stop Waiting In Queue Object", true},
        {"FlowStepQueue.RegisterAgent", "{4B984F2F-F966-42BE-B0F6-6117C1E1ACC4}", "Kelvo Auto Attendant Register Agent Object", true},
        {"FlowStepQueue.ChangeAgentStatus", "{D3BC811F-C07D-412A-B712-560CCF75801D}",
         "Kelvo Auto Attendant Change Agent Status Object", true},
        {"FlowStepQueue.AAWaitOutboundConnection", "{53591B1E-26B3-46E1-AA47-82774A850ACC}",
         "Kelvo Auto Attendant Wait For Outbound Connection Object", true},
        {"FlowStepQueue.AAPlayWaitTime", "{8E177EE6-8FFD-4D75-AE57-2ED30D558423}", "Kelvo Auto Attendant Play Wait Time Object", true},
        {"FlowStepQueue.AACallback", "{8DDD608C-C07E-4BE2-AE86-7159DAFC56BA}", "Kelvo Auto Attendant Callback Object", true},
        {"Kelvo.FlowStepQueue.LeaveVoiceMail", "{963FB4BC-437C-4AD0-8695-76620921D64E}", "Kelvo ACD Leave Voice Mail Action", false},
        {"Kelvo.FlowStepQueue.DirectConnection", "{3943CDA5-629B-412E-BF05-C4BCF49D64B9}",
         "Kelvo Auto Attendant ACD Direct Connection Action", true},
        {"FlowStepQueue.PersonalGreeter", "{9046A007-8008-430C-9F46-F30158784BAC}",
         "Kelvo Personal Auto Attendant ScenarioEditor Action", true},
        {"Kelvo.FlowStepQueue.ReportIVRActivity", "{19490E17-9840-45FA-82E9-0890EFE8ACD0}",
         "Kelvo Auto Attendant Report IVR Activity", true},
    };
    const std::string category = "{09AB0FDA-0185-4abc-8E88-709E969B1CD8}";
    for (const Class& c : classes) {
        const std::string vi = c.progId;
        const std::string key = std::string("CLSID\\") + c.clsid;
        EXPECT_EQ(ClassesValue(vi + ".1"), c.name) << vi;
        EXPECT_EQ(ClassesValue(vi + ".1\\CLSID"), c.clsid) << vi;
        EXPECT_EQ(ClassesValue(vi), c.name) << vi;
        EXPECT_EQ(ClassesValue(vi + "\\CurVer"), vi + ".1") << vi;
        EXPECT_EQ(ClassesValue(key), c.name) << vi;
        EXPECT_EQ(ClassesValue(key + "\\ProgID"), vi + ".1") << vi;
        EXPECT_EQ(ClassesValue(key + "\\VersionIndependentProgID"), vi) << vi;
        EXPECT_EQ(ClassesValue(key + "\\InprocServer32", "ThreadingModel"), "Apartment") << vi;
        EXPECT_NE(ClassesValue(key + "\\InprocServer32").value_or("").find("FlowStepQueue"), std::string::npos) << vi;
        EXPECT_EQ(ClassesValue(key + "\\TypeLib"),
                  c.typeLib ? std::optional<std::string>("{4781D3DB-0FA8-474E-90B8-CE5BD652D523}") : std::nullopt)
            << vi;
        Reg::Key implemented;
        EXPECT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot)
                      .Open(key + "\\Implemented Categories\\" + category, implemented, Reg::KEY_READ),
                  Reg::ERROR_SUCCESS)
            << vi;
    }
    EXPECT_EQ(ClassesValue("Component Categories\\" + category, "409"), "KELvo Auto Attendant Objects");
    // The language switcher is only described here; this module does not register it.
    EXPECT_FALSE(ClassesValue("CLSID\\{E20959FD-4B8E-4609-B2A9-62E60E5AC57C}").has_value());

    {
        ComPtr<KELvo::IFlowStep> state;
        ASSERT_EQ(Platform::CreateInstanceByName(u"FlowStepQueue.AAWaitOnHold", nullptr, KELvo::IFlowStep::iid,
                                                 state.PutVoid()),
                  Platform::S_OK);
        Bstr name;
        EXPECT_EQ(state->get_HardDisplayName(-1, &name), Platform::S_OK);
        EXPECT_EQ(name, Bstr(u"Wait on Hold"));
        EXPECT_EQ(DataOf(state.Get()), Bstr(u"2|7|Timeout|1|60000|9|Treatment|1|4|"));
    }

    ASSERT_EQ(Platform::UnregisterModule(KELVO_FLOWSTEP_QUEUE_MODULE), Platform::S_OK);
    for (const Class& c : classes) EXPECT_FALSE(ClassesValue(std::string("CLSID\\") + c.clsid).has_value()) << c.progId;
    EXPECT_FALSE(ClassesValue("FlowStepQueue.AAWaitOnHold.1").has_value());
    Reg::Key kept;
    EXPECT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot).Open("Component Categories\\" + category, kept, Reg::KEY_READ),
              Reg::ERROR_SUCCESS);
}

} // namespace
