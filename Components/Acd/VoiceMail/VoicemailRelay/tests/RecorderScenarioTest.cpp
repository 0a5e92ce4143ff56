// The recorder line's scenario as it is installed (deploy/configuration/recorder-scenario.json):
// a store seeded with it, the graph loaded by the active object manager out of the built
// modules and run on the recorder line's call, whose data the relay wrote for a dictation. The
// recording block is the scenario fixture's test block, which logs the parameters it was given.
#include "Components/Acd/VoiceMail/VoicemailRelay/Relay.h"
#include "Testing/BlockHarness.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/ServiceBlockScenario/ServiceBlockScenario.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace KELvo::Acd::VoiceMail {
namespace {

using Platform::Bstr;
using Platform::ComPtr;

constexpr char16_t kRecorderLine[] = u"ACDPromptRecorder";

// Only the call of a dictation is recorded, into the file its data names (a name the data's
// text escapes read back as it was), until # or ten minutes; a call without record parameters,
// or with a voice message's, ends the scenario without recording.
TEST(RecorderScenarioTest, ADictationsCallIsRecordedIntoItsFileAndNoOtherCall)
{
    Testing::ServiceBlockScenario store(std::vector<std::string>{KELVO_FLOW_BLOCKS_MODULE, KELVO_SCRIPTING_MODULE});
    store.Seed(KELVO_RECORDER_SCENARIO);
    store.Set(store.At(u"VoiceMessageRecorder\\RecorderStates\\Record"), u"ServiceBlock",
              Testing::ServiceBlockScenario::Ref(store.TestBlock(u"Recorder")));
    store.Commit();
    ComPtr<IWorkingObjectPool> graph = store.LoadFromRoot(u"VoiceMessageRecorder\\RecorderScenario");

    const Bstr id(u"{REQUEST-1}");
    const std::u16string file = u"/var/lib/kelvo/recordings/a\"b<c>&d'.wav";
    const struct {
        const char* name;
        std::u16string data;
        bool records;
    } cases[] = {
        {"no request", u"", false},
        {"play parameters", CallData(id, u"PlayParameters", file + u";{REQUEST-1};0;0;1"), false},
        {"no file", CallData(id, u"RecordParameters", u";{USER-ANN}"), false},
        {"dictation", CallData(id, u"RecordParameters", file + u";{USER-ANN}"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Testing::ClearTestBlockLog();
        auto own = Testing::CFakeSwitchboardCall::Make(ComPtr<ISwitchboardLine>(
            Testing::CFakeSwitchboardLine::Make(kRecorderLine, SwitchboardLineKind_Internal).Get()));
        own->SetData(c.data);
        Testing::Session session{Testing::CFakeCall::Make(kRecorderLine)};
        session.call->SetSwitchboardCall(ComPtr<ISwitchboardCall>(own.Get()));
        ComPtr<IServiceBlock> run;
        ASSERT_EQ(graph->Get2(IID_IServiceBlock, run.PutVoid()), Platform::S_OK);
        auto done = session.Start(run.Get());
        ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(done.get(), 0);
        const auto log = Testing::TestBlockLog();
        if (c.records) {
            ASSERT_EQ(log.size(), 1u);
            const auto& params = log[0].params;
            for (const std::string& expected :
                 {"FileName=" + Platform::Utf16ToUtf8(file), std::string("TerminatingDigits=#"), std::string("MaxTime=600")})
                EXPECT_NE(std::find(params.begin(), params.end(), expected), params.end())
                    << expected << " in " << testing::PrintToString(params);
        } else {
            EXPECT_TRUE(log.empty()) << testing::PrintToString(log.empty() ? std::vector<std::string>{} : log[0].params);
        }
        session.call->SetSwitchboardCall(nullptr);
    }
    graph.Reset();
    store.Manager().Shutdown();
}

} // namespace
} // namespace KELvo::Acd::VoiceMail
