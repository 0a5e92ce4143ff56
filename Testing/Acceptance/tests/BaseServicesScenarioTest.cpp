// The blocks the base configuration's services run (deploy/configuration/base-configuration.json),
// as a new store holds them: each loaded by the active object manager out of the built
// modules and run on a call. The blocks a script runs by name are the scenario fixture's test
// block, which logs the parameters it was given; the scripts are the installed ones.
#include "Testing/BlockHarness.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/ServiceBlockScenario/ServiceBlockScenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

constexpr char16_t kServiceLine[] = u"Service";

// The service's own number: a call from a phone set to the service dials it.
constexpr char16_t kServiceNumber[] = u"7300";

struct ServiceRun {
    std::vector<std::string> blocks;
    std::vector<Testing::TestBlockRun> log;
    std::int32_t branch = -1;
    // What the script asked of the call itself, and the reason it ended it with (-1: none).
    std::vector<std::string> requests;
    std::int32_t disconnectReason = -1;
};

// What a case changes on the call before the run (the number it came with, the answer of the
// PBX to a transfer).
using CallSetUp = std::function<void(Testing::CFakeSwitchboardCall&)>;

// The service's block with each block its script runs by name replaced by a test block
// (`stand`: the block's name in the script, its results and what it writes), run on a call
// from alice's extension to the service's number.
ServiceRun RunService(const std::u16string& service,
               const std::vector<std::tuple<std::u16string, std::u16string, std::u16string>>& stand,
               const CallSetUp& setUp = {})
{
    ServiceRun run;
    Testing::ServiceBlockScenario store(std::vector<std::string>{KELVO_FLOW_BLOCKS_MODULE, KELVO_SCRIPTING_MODULE});
    store.Seed(KELVO_BASE_CONFIGURATION);
    const std::u16string path = u"Services\\ServiceList\\" + service + u"\\ServiceBlock";
    const auto block = store.At(path);
    for (const auto& [name, results, writes] : stand)
        store.Set(block, (u"ServiceBlock_" + name).c_str(), Testing::ServiceBlockScenario::Ref(store.TestBlock(name, results, writes)));
    store.Commit();
    ComPtr<KELvo::IWorkingObjectPool> loaded = store.LoadFromRoot(path);

    Testing::ClearTestBlockLog();
    auto line = Testing::CFakeSwitchboardLine::Make(kServiceLine, KELvo::SwitchboardLineKind_Virtual);
    line->SetDialableAddress(kServiceNumber);
    auto own = Testing::CFakeSwitchboardCall::Make(ComPtr<KELvo::ISwitchboardLine>(line.Get()));
    own->SetPartyID(KELvo::SwitchboardPartyType_Caller, u"7101");
    own->SetPartyIDName(KELvo::SwitchboardPartyType_Caller, u"Alice");
    own->SetPartyID(KELvo::SwitchboardPartyType_Called, kServiceNumber);
    if (setUp) setUp(*own);
    Testing::Session session{Testing::CFakeCall::Make(kServiceLine)};
    session.call->SetSwitchboardCall(ComPtr<KELvo::ISwitchboardCall>(own.Get()));
    ComPtr<KELvo::IServiceBlock> working;
    EXPECT_EQ(loaded->Get2(KELvo::IID_IServiceBlock, working.PutVoid()), Platform::S_OK);
    if (working) {
        auto done = session.Start(working.Get());
        EXPECT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        run.branch = done.get();
    }
    run.blocks = Testing::TestBlockRunNames();
    run.log = Testing::TestBlockLog();
    run.requests = own->Requests();
    run.disconnectReason = own->DisconnectReason();
    session.call->SetSwitchboardCall(nullptr);
    working.Reset();
    loaded.Reset();
    store.Manager().Shutdown();
    return run;
}

void ExpectParams(const Testing::TestBlockRun& run, const std::vector<std::string>& expected)
{
    for (const std::string& e : expected)
        EXPECT_NE(std::find(run.params.begin(), run.params.end(), e), run.params.end())
            << e << " in " << run.block << ": " << testing::PrintToString(run.params);
}

// The dial assistant and the flash assistant answer with a dial tone and collect the number
// (ended by # or a pause), then transfer the call to it with the caller's own number and name:
// the called phone sees who calls, not the assistant. Nothing dialled ends the call.
TEST(BaseServicesScenarioTest, TheAssistantsCollectANumberAndTransferTheCallerToIt)
{
    for (const char16_t* service : {u"DialAssistant0", u"FlashAssistant0"}) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(service));
        const ServiceRun dialled = RunService(service, {{u"Answer", u"", u""}, {u"Dial", u"0", u"ReturnValue=7102"},
                                                 {u"Transfer", u"", u""}});
        EXPECT_EQ(dialled.branch, 0);
        ASSERT_EQ(dialled.blocks, (std::vector<std::string>{"Answer", "Dial", "Transfer"}));
        ExpectParams(dialled.log[1], {"TerminatingDigits=#", "FirstDigitTimeout=10", "NextDigitTimeout=4"});
        ExpectParams(dialled.log[2], {"DestinationAddress=7102", "CallerID=7101", "CallerIDName=Alice",
                                      "CallTreatment=2", "TransferTimeout=0"});
        // A pause after the digits ends the collection by its time-out: the number is dialled.
        const ServiceRun paused = RunService(service, {{u"Answer", u"", u""}, {u"Dial", u"1", u"ReturnValue=7103"},
                                                {u"Transfer", u"", u""}});
        ASSERT_EQ(paused.blocks, (std::vector<std::string>{"Answer", "Dial", "Transfer"}));
        ExpectParams(paused.log[2], {"DestinationAddress=7103"});
        const ServiceRun nothing = RunService(service, {{u"Answer", u"", u""}, {u"Dial", u"1", u"ReturnValue="},
                                                 {u"Transfer", u"", u""}});
        EXPECT_EQ(nothing.branch, 0);
        EXPECT_EQ(nothing.blocks, (std::vector<std::string>{"Answer", "Dial"}));
    }
}

// A call that comes with the number dialled (a SIP phone's, from the trunk) is handed there as
// it is, unanswered, so that the called phone rings with the caller's own number and name and
// the caller hears it ring; a number the PBX does not take (unknown, or beyond the caller's
// rights) ends the call unanswered as a bad address.
TEST(BaseServicesScenarioTest, TheDialAssistantHandsACallOnToTheNumberItCameWith)
{
    const auto dialled = [](HRESULT answer) {
        return [answer](Testing::CFakeSwitchboardCall& call) {
            call.SetPartyID(KELvo::SwitchboardPartyType_Called, u"7102");
            call.SetBlindTransferResult(answer);
        };
    };
    const std::vector<std::tuple<std::u16string, std::u16string, std::u16string>> stand{
        {u"Answer", u"", u""}, {u"Dial", u"0", u"ReturnValue=7103"}, {u"Transfer", u"", u""}};
    const ServiceRun handed = RunService(u"DialAssistant0", stand, dialled(Platform::S_OK));
    EXPECT_EQ(handed.branch, 0);
    EXPECT_TRUE(handed.blocks.empty()) << testing::PrintToString(handed.blocks);
    EXPECT_EQ(handed.requests, (std::vector<std::string>{"BlindTransfer 7102"}));
    EXPECT_EQ(handed.disconnectReason, -1);
    for (const HRESULT refusal : {static_cast<HRESULT>(0x80040400), static_cast<HRESULT>(Platform::E_ACCESSDENIED)}) {
        SCOPED_TRACE(refusal);
        const ServiceRun refused = RunService(u"DialAssistant0", stand, dialled(refusal));
        EXPECT_EQ(refused.branch, 0);
        EXPECT_TRUE(refused.blocks.empty()) << testing::PrintToString(refused.blocks);
        EXPECT_EQ(refused.requests, (std::vector<std::string>{"BlindTransfer 7102", "Disconnect"}));
        EXPECT_EQ(refused.disconnectReason, 2); // CCR_DISCONNECT_BADADDRESS
    }
}

// The call-waiting assistant answers and sounds a short tone for the waiting call; the user
// takes it with the hook flash.
TEST(BaseServicesScenarioTest, TheCallWaitingAssistantSoundsAShortTone)
{
    const ServiceRun run = RunService(u"CallWaitingAssistant0", {{u"Answer", u"", u""}, {u"Tone", u"", u""}});
    EXPECT_EQ(run.branch, 0);
    ASSERT_EQ(run.blocks, (std::vector<std::string>{"Answer", "Tone"}));
    ExpectParams(run.log[1], {"Timeout=2"});
}

// The personal attendant rings its owner's extension (where she is now) with the caller's own
// number and name; a line without an owner, or an owner without an extension, ends the call
// without answering it.
TEST(BaseServicesScenarioTest, ThePersonalAttendantRingsItsOwnersExtension)
{
    const ServiceRun rung = RunService(u"PersonalAttendant0", {{u"Owner", u"0", u"CurrentLocationPhoneNumber=7201;UserDisplayName=Bob"},
                                                       {u"Answer", u"", u""}, {u"Transfer", u"", u""}});
    EXPECT_EQ(rung.branch, 0);
    ASSERT_EQ(rung.blocks, (std::vector<std::string>{"Owner", "Answer", "Transfer"}));
    ExpectParams(rung.log[0], {"BriefInfo=0"});
    ExpectParams(rung.log[2], {"DestinationAddress=7201", "CallerID=7101", "CallerIDName=Alice", "CallTreatment=2"});
    const ServiceRun ownerless = RunService(u"PersonalAttendant0", {{u"Owner", u"1", u""}, {u"Answer", u"", u""},
                                                            {u"Transfer", u"", u""}});
    EXPECT_EQ(ownerless.branch, 1);
    EXPECT_EQ(ownerless.blocks, (std::vector<std::string>{"Owner"}));
    const ServiceRun nowhere = RunService(u"PersonalAttendant0", {{u"Owner", u"0", u"CurrentLocationPhoneNumber="},
                                                          {u"Answer", u"", u""}, {u"Transfer", u"", u""}});
    EXPECT_EQ(nowhere.branch, 1);
    EXPECT_EQ(nowhere.blocks, (std::vector<std::string>{"Owner"}));
}

// The settings line and the voice mail have no scenario of their own until the administrator
// gives them one: the call ends (without being answered).
TEST(BaseServicesScenarioTest, TheSettingsLineAndTheVoiceMailEndTheCallUntilTheyAreSetUp)
{
    for (const char16_t* service : {u"PersonalAttendantAdmin0", u"VoiceMail0"}) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(service));
        const ServiceRun run = RunService(service, {});
        EXPECT_EQ(run.branch, 0);
        EXPECT_TRUE(run.blocks.empty());
    }
}

} // namespace
