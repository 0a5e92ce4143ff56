// The voice message line's scenario as it is installed
// (deploy/configuration/voice-message-scenario.json): a store seeded with it, the graph loaded
// by the active object manager out of the built modules and run on a caller's call. The
// answering, recording and queueing blocks are the scenario fixture's test block, which logs
// the parameters it was given; the naming step is the installed script.
#include "Testing/BlockHarness.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/ServiceBlockScenario/ServiceBlockScenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace KELvo::Acd::VoiceMail {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

constexpr char16_t kMessageLine[] = u"VoiceMessages";

// The message's file is named after the call's GUID in the configured folder, recorded until
// # or five minutes, and handed to the queueing step even when the caller hung up during the
// recording (the session's stop fired by the recording block); without a folder, or with a
// call whose GUID is no GUID, nothing is recorded.
TEST(VoiceMessageScenarioTest, ACallersMessageIsRecordedIntoAFileNamedByTheCallAndQueued)
{
    const std::u16string guid = u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
    const std::string file = "/var/lib/kelvo/recordings/0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.wav";
    const struct {
        const char* name;
        std::u16string folder, guid;
        bool hangsUp;
        std::string recorded; // empty: nothing recorded or queued
    } cases[] = {
        {"a caller who presses #", u"/var/lib/kelvo/recordings", guid, false, file},
        {"a caller who hangs up", u"/var/lib/kelvo/recordings", guid, true, file},
        {"a folder ending in a slash", u"/var/lib/kelvo/recordings/", guid, false, file},
        {"no folder", u"", guid, false, ""},
        {"a GUID that is a path", u"/var/lib/kelvo/recordings", u"{../../etc/x}", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Testing::ServiceBlockScenario store(
            std::vector<std::string>{KELVO_FLOW_BLOCKS_MODULE, KELVO_SCRIPTING_MODULE});
        store.Seed(KELVO_VOICE_MESSAGE_SCENARIO);
        store.Set(store.At(u"VoiceMessageLine\\MessageBlocks\\NameMessage"), u"Value_RecordingsFolder",
                  Variant(Bstr(c.folder)));
        store.Set(store.At(u"VoiceMessageLine\\MessageStates\\Answer"), u"ServiceBlock",
                  Testing::ServiceBlockScenario::Ref(store.TestBlock(u"Answer")));
        const auto recorder = store.TestBlock(u"Recorder", c.hangsUp ? u"0" : u"1");
        if (c.hangsUp) store.Set(recorder, u"FireStop", Variant(std::int32_t{1}));
        store.Set(store.At(u"VoiceMessageLine\\MessageStates\\Record"), u"ServiceBlock",
                  Testing::ServiceBlockScenario::Ref(recorder));
        store.Set(store.At(u"VoiceMessageLine\\MessageStates\\SubmitMessage"), u"ServiceBlock",
                  Testing::ServiceBlockScenario::Ref(store.TestBlock(u"Submitter")));
        store.Commit();
        ComPtr<IWorkingObjectPool> graph = store.LoadFromRoot(u"VoiceMessageLine\\MessageScenario");

        Testing::ClearTestBlockLog();
        auto own = Testing::CFakeSwitchboardCall::Make(ComPtr<ISwitchboardLine>(
            Testing::CFakeSwitchboardLine::Make(kMessageLine, SwitchboardLineKind_Internal).Get()));
        own->SetGuid(c.guid);
        Testing::Session session{Testing::CFakeCall::Make(kMessageLine)};
        session.call->SetSwitchboardCall(ComPtr<ISwitchboardCall>(own.Get()));
        ComPtr<IServiceBlock> run;
        ASSERT_EQ(graph->Get2(IID_IServiceBlock, run.PutVoid()), Platform::S_OK);
        auto done = session.Start(run.Get());
        ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(done.get(), 0);
        const auto log = Testing::TestBlockLog();
        const auto has = [](const Testing::TestBlockRun& r, const std::string& param) {
            return std::find(r.params.begin(), r.params.end(), param) != r.params.end();
        };
        if (c.recorded.empty()) {
            EXPECT_EQ(Testing::TestBlockRunNames(), std::vector<std::string>{"Answer"});
        } else {
            ASSERT_EQ(Testing::TestBlockRunNames(), (std::vector<std::string>{"Answer", "Recorder", "Submitter"}));
            for (const std::string& expected :
                 {"FileName=" + c.recorded, std::string("TerminatingDigits=#"), std::string("MaxTime=300")})
                EXPECT_TRUE(has(log[1], expected)) << expected << " in " << testing::PrintToString(log[1].params);
            EXPECT_TRUE(has(log[2], "FileName=" + c.recorded)) << testing::PrintToString(log[2].params);
            EXPECT_FALSE(log[2].stopFiredAtStart) << "the queueing step runs out of the session's stop";
        }
        session.call->SetSwitchboardCall(nullptr);
        // The run is the loaded module's: released before the manager lets the modules go.
        run.Reset();
        graph.Reset();
        store.Manager().Shutdown();
    }
}

} // namespace
} // namespace KELvo::Acd::VoiceMail
