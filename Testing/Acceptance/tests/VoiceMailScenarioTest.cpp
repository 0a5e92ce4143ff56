// The voice mail line's scenario as it is installed (deploy/configuration/voice-mail-scenario.json):
// a store seeded with it, the graph loaded by the active object manager out of the built
// modules and run on a call. The answering, playing, recording, posting and logon blocks are
// the scenario fixture's test block, which logs the parameters it was given; the routing step
// is the installed script.
#include "Testing/BlockHarness.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/ServiceBlockScenario/ServiceBlockScenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

constexpr char16_t kMailLine[] = u"VoiceMail";

// A caller's message is greeted, recorded into a file named after the call's GUID in the
// configured folder and posted for the owner (also when the caller hung up during the
// recording: the session's stop fired by the recording block); a call from the owner's number
// logs on to his messages and plays them; without a folder, or with a call whose GUID is no
// GUID, nothing is recorded or posted.
TEST(VoiceMailScenarioTest, CallersLeaveMessagesForTheOwnerAndTheOwnerListens)
{
    const std::u16string guid = u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
    const std::string file = "/var/lib/kelvo/recordings/0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.wav";
    const std::vector<std::string> leaves = {"Answer", "Greeting", "Recorder", "Poster"};
    const std::vector<std::string> listens = {"Answer", "Logon", "Listener"};
    const std::vector<std::string> ends = {"Answer"};
    const struct {
        const char* name;
        std::u16string folder, guid, caller;
        bool hangsUp;
        std::vector<std::string> runs;
    } cases[] = {
        {"a caller who presses #", u"/var/lib/kelvo/recordings", guid, u"7101", false, leaves},
        {"a caller who hangs up", u"/var/lib/kelvo/recordings", guid, u"7101", true, leaves},
        {"a folder ending in a slash", u"/var/lib/kelvo/recordings/", guid, u"7101", false, leaves},
        {"the owner", u"/var/lib/kelvo/recordings", guid, u"7102", false, listens},
        {"the owner, without a folder", u"", guid, u"7102", false, listens},
        {"no folder", u"", guid, u"7101", false, ends},
        {"a GUID that is a path", u"/var/lib/kelvo/recordings", u"{../../etc/x}", u"7101", false, ends},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Testing::ServiceBlockScenario store(std::vector<std::string>{KELVO_FLOW_BLOCKS_MODULE, KELVO_SCRIPTING_MODULE});
        store.Seed(KELVO_VOICE_MAIL_SCENARIO);
        const auto route = store.At(u"VoiceMailLine\\MailBlocks\\Route");
        store.Set(route, u"Value_RecordingsFolder", Variant(Bstr(c.folder)));
        store.Set(route, u"Value_Greeting", Variant(Bstr(u"/var/lib/kelvo/greetings/bob.wav")));
        store.Set(route, u"Value_OwnerNumber", Variant(Bstr(u"7102")));
        store.Set(route, u"Value_OwnerID", Variant(Bstr(u"bob")));
        store.Set(route, u"Value_Mailbox", Variant(Bstr(u"bob@example.test")));
        const auto recorder = store.TestBlock(u"Recorder", c.hangsUp ? u"0" : u"1");
        if (c.hangsUp) store.Set(recorder, u"FireStop", Variant(std::int32_t{1}));
        const std::pair<const char16_t*, Testing::ConfigObject> stand[] = {
            {u"Answer", store.TestBlock(u"Answer")},     {u"Greeting", store.TestBlock(u"Greeting")},
            {u"Record", recorder},                       {u"Post", store.TestBlock(u"Poster")},
            {u"Logon", store.TestBlock(u"Logon")},       {u"Listen", store.TestBlock(u"Listener")},
        };
        for (const auto& [state, block] : stand)
            store.Set(store.At(u"VoiceMailLine\\MailStates\\" + std::u16string(state)), u"ServiceBlock",
                      Testing::ServiceBlockScenario::Ref(block));
        store.Commit();
        ComPtr<KELvo::IWorkingObjectPool> graph = store.LoadFromRoot(u"VoiceMailLine\\MailScenario");

        Testing::ClearTestBlockLog();
        auto own = Testing::CFakeSwitchboardCall::Make(ComPtr<KELvo::ISwitchboardLine>(
            Testing::CFakeSwitchboardLine::Make(kMailLine, KELvo::SwitchboardLineKind_Internal).Get()));
        own->SetGuid(c.guid);
        own->SetPartyID(KELvo::SwitchboardPartyType_Caller, c.caller);
        Testing::Session session{Testing::CFakeCall::Make(kMailLine)};
        session.call->SetSwitchboardCall(ComPtr<KELvo::ISwitchboardCall>(own.Get()));
        ComPtr<KELvo::IServiceBlock> run;
        ASSERT_EQ(graph->Get2(KELvo::IID_IServiceBlock, run.PutVoid()), Platform::S_OK);
        auto done = session.Start(run.Get());
        ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(done.get(), 0);
        const auto log = Testing::TestBlockLog();
        const auto expectParams = [&](std::size_t at, const std::vector<std::string>& expected) {
            for (const std::string& e : expected)
                EXPECT_NE(std::find(log[at].params.begin(), log[at].params.end(), e), log[at].params.end())
                    << e << " in " << log[at].block << ": " << testing::PrintToString(log[at].params);
        };
        ASSERT_EQ(Testing::TestBlockRunNames(), c.runs);
        if (c.runs == leaves) {
            expectParams(1, {"FileName=/var/lib/kelvo/greetings/bob.wav", "IsStoppable=0"});
            expectParams(2, {"FileName=" + file, "TerminatingDigits=#", "MaxTime=300"});
            expectParams(3, {"Attachment=" + file, "SenderID=7101", "SenderPhone=7101", "Recipient=bob@example.test",
                             "RecipientID=bob", "Subject=Voice message from 7101",
                             "Body=A voice message from 7101 is attached."});
            EXPECT_FALSE(log[3].stopFiredAtStart) << "the post runs out of the session's stop";
        } else if (c.runs == listens) {
            expectParams(1, {"UserName=bob@example.test", "UserID=bob"});
        }
        session.call->SetSwitchboardCall(nullptr);
        // The run is the loaded module's: released before the manager lets the modules go.
        run.Reset();
        graph.Reset();
        store.Manager().Shutdown();
    }
}

} // namespace
