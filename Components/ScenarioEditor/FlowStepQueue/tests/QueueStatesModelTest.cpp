// The call-center states without widgets: the named-value Data every state shares, the Data
// of new states against golden files, each state's Data, names, transitions and checks (the
// direct connection's against a distributor in the test's process). No QApplication: the
// states link no Qt, and without their pages library they show no pictures and open no pages.
#include "Components/ScenarioEditor/FlowStepQueue/Callback.h"
#include "Components/ScenarioEditor/FlowStepQueue/DirectConnection.h"
#include "Components/ScenarioEditor/FlowStepQueue/PersonalGreeter.h"
#include "Components/ScenarioEditor/FlowStepQueue/PlayWaitTime.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueueWaiting.h"
#include "Components/ScenarioEditor/FlowStepQueue/WaitOnHold.h"
#include "Components/ScenarioEditor/FlowStepQueue/WaitOutbound.h"
#include "Components/ScenarioEditor/FlowStepQueue/tests/InProcessDistributor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace KELvo::Queue;
using Platform::Bstr;
using Platform::ComPtr;

Bstr DataOf(KELvo::IFlowStep* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data;
}

Bstr ValidationOf(KELvo::IFlowStep* state, std::int32_t n = -1, HRESULT* hr = nullptr)
{
    Bstr text;
    const HRESULT result = state->Validate(n, &text);
    if (hr) *hr = result;
    return text;
}

// The golden Data of a new state of the name; none when the file cannot be read.
std::optional<Bstr> GoldenData(const std::string& name)
{
    std::ifstream in(std::string(KELVO_GOLDEN_DIR "/") + name + "-new.txt", std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Bstr::FromUtf8(text);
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
        const std::optional<Bstr> read = GoldenData(name);
        ASSERT_TRUE(read) << name;
        const Bstr golden = *read;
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
        const std::optional<Bstr> golden = GoldenData(g.file);
        ASSERT_TRUE(golden) << g.file;
        const CNamedValues values = CNamedValues::Read(*golden);
        EXPECT_EQ(values.Size(), g.values.size()) << g.file;
        for (const Value& v : g.values)
            EXPECT_EQ(values.GetInt(v.name, kMissing), v.number) << g.file << " " << Bstr(v.name).Utf8();
    }
    // The wait-time script: the built-in one, seven lines each ended by CR LF.
    const std::optional<Bstr> golden = GoldenData("PlayWaitTime");
    ASSERT_TRUE(golden);
    const CNamedValues values = CNamedValues::Read(*golden);
    EXPECT_EQ(values.Size(), 1u);
    const Bstr script = values.GetString(u"script", Bstr());
    EXPECT_EQ(script.Length(), 221u);
    EXPECT_TRUE(script.Utf8().starts_with("'Built-in algorithms:\r\n\r\n'By average wait time"));
    EXPECT_TRUE(script.Utf8().ends_with("GetWaitTimeByAverageHandlingTime( position )\r\n"));
}

TEST(Callback, NewStateAndData)
{
    auto state = CAACallback::Make();
    EXPECT_EQ(state->Type, 0);
    EXPECT_FALSE(state->Confirm);
    EXPECT_EQ(state->Remove, 0);
    EXPECT_TRUE(state->Prefix.Length() == 0 && state->QueueID.Length() == 0);
    EXPECT_EQ(state->Script.Length(), 91u);
    // Written as the golden file says, and read back the same.
    const std::optional<Bstr> read = GoldenData("Callback");
    ASSERT_TRUE(read);
    const Bstr golden = *read;
    EXPECT_EQ(DataOf(state.Get()), golden);
    ASSERT_EQ(state->put_Data(golden), Platform::S_OK);
    EXPECT_EQ(DataOf(state.Get()), golden);

    // Not ready until a queue is named; its transitions never report.
    HRESULT hr = Platform::S_OK;
    EXPECT_EQ(ValidationOf(state.Get(), -1, &hr), Bstr(u"Queue name for Call Back not specified."));
    EXPECT_EQ(hr, Platform::S_FALSE);
    EXPECT_TRUE(ValidationOf(state.Get(), 0, &hr).IsNull());
    EXPECT_EQ(hr, Platform::S_OK);
    state->put_Data(Bstr(u"1|7|QueueID|0|2|q1|"));
    EXPECT_TRUE(ValidationOf(state.Get(), -1, &hr).IsNull());
    EXPECT_EQ(hr, Platform::S_OK);

    struct Name {
        std::int32_t n;
        const char16_t* text;
    };
    for (const Name& name : {Name{-1, u"Callback"}, Name{0, u"Callback is sheduled"}, Name{1, u"Number is empty"},
                             Name{2, u"Number is invalid"}, Name{3, nullptr}}) {
        Bstr text(u"x");
        EXPECT_EQ(state->get_HardDisplayName(name.n, &text), Platform::S_OK);
        EXPECT_EQ(text, name.text ? Bstr(name.text) : Bstr()) << name.n;
    }
    Bstr url;
    state->get_ServiceBlockURL(&url);
    EXPECT_EQ(url, Bstr(u"KELvo.ORB:!{A6674AB4-D960-4c9d-939E-DC6AFBFB0328}"));
    // An empty stored script reads as the built-in one.
    state->put_Data(Bstr(u"1|6|Script|0|0||"));
    EXPECT_EQ(state->Script, BuiltInValidationScript());
}

TEST(WaitOnHold, DataCases)
{
    struct Case {
        const char16_t* data;
        std::int32_t timeout;
        std::int32_t treatment;
        const char16_t* written;
    };
    const Case cases[] = {
        {u"2|7|Timeout|1|1500|9|Treatment|1|2|", 1, 2, u"2|7|Timeout|1|1000|9|Treatment|1|2|"},
        {u"1|9|Treatment|1|2|", 60, 2, u"2|7|Timeout|1|60000|9|Treatment|1|2|"},
        {u"2|7|Timeout|1|5000|9|Treatment|1|1|", 5, 1, u"2|7|Timeout|1|5000|9|Treatment|1|1|"},
    };
    for (const Case& c : cases) {
        auto state = CAAWaitOnHold::Make();
        state->put_Data(Bstr(c.data));
        EXPECT_EQ(state->Timeout, c.timeout);
        EXPECT_EQ(state->Treatment, c.treatment);
        EXPECT_EQ(DataOf(state.Get()), Bstr(c.written));
    }
}

TEST(WaitOutbound, DetectionsAndTransitions)
{
    auto state = CAAWaitOutboundConnection::Make();
    state->put_Data(Bstr(u"1|9|DetectFax|1|5|"));
    EXPECT_TRUE(state->DetectFax);
    EXPECT_NE(DataOf(state.Get()).Utf8().find("9|DetectFax|1|1|"), std::string::npos);
    // Both off: five transitions, shown numbers are the real ones.
    state->put_Data(Bstr());
    for (std::int32_t shown = 0; shown < 5; ++shown) {
        std::int32_t real = -9;
        state->RealTransitionNumber(shown, &real);
        EXPECT_EQ(real, shown);
    }
    // The answering machine without the fax: its exit shows as 5.
    state->put_Data(Bstr(u"1|22|DetectAnsweringMachine|1|1|"));
    std::int32_t real = 0;
    state->RealTransitionNumber(5, &real);
    EXPECT_EQ(real, 6);
}

TEST(StopWaiting, KeepsNoSettings)
{
    auto state = CStopWaitInQueue::Make();
    EXPECT_EQ(state->put_Data(Bstr(u"2|8|Priority|1|50|1|x|0|1|y|")), Platform::S_OK);
    EXPECT_EQ(DataOf(state.Get()), Bstr(u"0|"));
    Bstr name;
    state->get_HardDisplayName(0, &name);
    EXPECT_EQ(name, Bstr(u"On default"));
}

TEST(DirectConnection, DataNamesAndTheGoldenFile)
{
    auto state = CACDDirectConnection::Make();
    const std::optional<Bstr> read = GoldenData("DirectConnection");
    ASSERT_TRUE(read);
    const Bstr golden = *read;
    EXPECT_EQ(DataOf(state.Get()), golden);
    struct Case {
        const char16_t* data;
        std::int32_t onBusy;
        const char16_t* queue;
    };
    const Case cases[] = {
        {u"2|7|QueueID|0|7|current|12|OnBusyAction|1|2|", 2, u"current"},
        {u"1|12|OnBusyAction|0|1|x|", 0, u""},
        {u"", 0, u""},
    };
    for (const Case& c : cases) {
        state->put_Data(Bstr(c.data));
        EXPECT_EQ(state->OnBusyAction, c.onBusy);
        EXPECT_EQ(state->QueueID.View(), std::u16string_view(c.queue));
    }
    Bstr name;
    state->get_HardDisplayName(-1, &name);
    EXPECT_EQ(name, Bstr(u"Direct connection to agent "));
    state->get_HardDisplayName(1, &name);
    EXPECT_EQ(name, Bstr(u"Not connected"));
    std::int32_t count = 0;
    state->get_MaxChildItemCount(&count);
    EXPECT_EQ(count, 2);
}

TEST(DirectConnection, ValidateAgainstTheDistributor)
{
    Testing::InProcessDistributor distributor;
    distributor.AddQueue(u"Sales", u"q-sales");
    auto state = CACDDirectConnection::Make();
    struct Case {
        const char16_t* data;
        bool stopped;
        const char16_t* reported;  // null: nothing
    };
    const Case cases[] = {
        {u"", false, u"ACD queue is not specified"},
        {u"1|7|QueueID|0|7|q-sales|", false, nullptr},
        {u"1|7|QueueID|0|4|gone|", false, u"ACD queue is not specified"},
        {u"1|7|QueueID|0|7|current|", false, nullptr},
        // Stopped: "current" needs no look-up, and a queue that cannot be looked up is not reported.
        {u"1|7|QueueID|0|7|current|", true, nullptr},
        {u"1|7|QueueID|0|4|gone|", true, nullptr},
        {u"", true, u"ACD queue is not specified"},
    };
    for (const Case& c : cases) {
        if (c.stopped) distributor.Stop();
        state->put_Data(Bstr(c.data));
        EXPECT_EQ(ValidationOf(state.Get()), c.reported ? Bstr(c.reported) : Bstr()) << Bstr(c.data).Utf8();
    }
    Bstr text;
    EXPECT_EQ(state->Validate(0, &text), Platform::S_OK);
}

} // namespace
