// The agent call object's rules as tables: the desktop state of a call state with the
// parties it has, the operations the desktop is offered, the prompt player's command and the
// files a desktop client may have played.
#include "Components/Acd/AgentWatch/AgentCallObject.h"
#include "Platform/Base/StateRoot.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace KELvo;
using namespace KELvo::Acd;

// The call state alone does not decide. CCR_STATE_CONNECTED_ gives connected, dialing or alerting
// depending on which helper party is present, while a connected call that is held still counts as
// connected. A state of 0 gives unknown.
TEST(AgentWatchCallObjectRulesTest, TheDesktopStateOfACallState)
{
    const struct {
        std::int32_t ccr, kinds, state;
    } cases[] = {
        {CCR_STATE_INPROGRESS_, kPartyOther, kPhoneDialing},
        {CCR_STATE_OFFERED_, kPartyOther, kPhoneAlerting},
        {CCR_STATE_CONNECTED_, kPartyOther, kPhoneConnected},
        {CCR_STATE_CONNECTED_, 0, kPhoneConnected},
        // The dial assistant is still dialling for the agent; the headset connector offers her a call.
        {CCR_STATE_CONNECTED_, kPartyOther | kPartyDialAssistant, kPhoneDialing},
        {CCR_STATE_CONNECTED_, kPartyOther | kPartyHeadsetConnector, kPhoneAlerting},
        {CCR_STATE_CONNECTED_HELD, kPartyOther, kPhoneConnected},
        {CCR_STATE_ONHOLD_, kPartyOther, kPhoneOnHold},
        {0x101, kPartyOther, kPhoneBusy},
        {0x103, kPartyOther, kPhoneNoAnswer},
        {CCR_STATE_DISCONNECTED_, kPartyOther, kPhoneDisconnected},
        {0x102, kPartyOther, kPhoneDisconnected},
        {CCR_STATE_IDLE_, kPartyOther, kPhoneDisconnected},
        {0x201, kPartyOther, kPhoneDisconnected},
        {0, kPartyOther, kPhoneUnknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PhoneStateOf(c.ccr, c.kinds), c.state) << std::hex << c.ccr << " kinds " << c.kinds;
}

TEST(AgentWatchCallObjectRulesTest, TheOperationsOfferedByStateAndParties)
{
    // A connected call with one real party and a record assistant.
    CCallOperationInputs connected;
    // The base from which the other rows are derived; each of them states only what differs from
    // it.
    connected.state = kPhoneConnected;
    connected.listedParties = 1;
    connected.kinds = kPartyOther;
    connected.hasRealParty = true;
    connected.hasRecordAssistant = true;
    // The operations common to all the connected rows, whatever the mute, prompt or recording
    // state adds or removes.
    constexpr std::int32_t kTalk = kOpDisconnect | kOpGenerateDigits | kOpHold | kOpConsult | kOpBlindTransfer;

    // Works on a copy, so a change made for one row does not reach the next.
    auto with = [&](auto change) {
        CCallOperationInputs in = connected;
        change(in);
        return in;
    };
    // Muting swaps kOpSetMute for kOpSetLoud. A playing prompt removes both playing and recording,
    // while a running recording only turns start into stop. Starting a recording needs a record
    // assistant and a real party, so dropping either one removes it.
    const struct {
        const char* what;
        CCallOperationInputs in;
        std::int32_t ops;
    } cases[] = {
        {"connected", connected, kTalk | kOpSetMute | kOpPlayInConference | kOpStartRecord},
        {"muted", with([](auto& i) { i.muted = true; }), kTalk | kOpSetLoud | kOpPlayInConference | kOpStartRecord},
        {"consultation", with([](auto& i) { i.relatedActive = true; }),
         kTalk | 0x700 | kOpSetMute | kOpPlayInConference | kOpStartRecord},
        {"a prompt playing", with([](auto& i) { i.hasPromptPlayer = true; i.kinds |= kPartyPromptPlayer; }),
         kTalk | kOpSetMute},
        {"recording", with([](auto& i) { i.hasRecorder = true; i.kinds |= kPartyRecorder; }),
         kTalk | kOpSetMute | kOpPlayInConference | kOpStopRecord},
        {"no record assistant", with([](auto& i) { i.hasRecordAssistant = false; }),
         kTalk | kOpSetMute | kOpPlayInConference},
        {"only virtual parties", with([](auto& i) { i.hasRealParty = false; }), kTalk | kOpSetMute | kOpPlayInConference},
        {"alerting", with([](auto& i) { i.state = kPhoneAlerting; }), kOpDisconnect},
        {"alerting from the headset", with([](auto& i) { i.state = kPhoneAlerting; i.alertingFromHeadset = true; }),
         kOpDisconnect | kOpAnswer},
        {"on hold", with([](auto& i) { i.state = kPhoneOnHold; }), 0x400406},
        {"dialing", with([](auto& i) { i.state = kPhoneDialing; }), kOpDisconnect},
        {"disconnected", with([](auto& i) { i.state = kPhoneDisconnected; }), 0},
        {"no party", with([](auto& i) { i.listedParties = 0; }), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CallOperations(c.in), c.ops) << c.what << std::hex << " got " << CallOperations(c.in);
    // The index relies on the order of the table: row 2 is the consultation and row 0 the plain
    // connected call. Under the mask 0x700 the plain call keeps only 0x400, and the related call
    // brings in the other two bits.
    EXPECT_EQ(CallOperations(cases[2].in) & 0x700, 0x700);
    EXPECT_EQ(CallOperations(cases[0].in) & 0x700, 0x400);
}

TEST(AgentWatchCallObjectRulesTest, ThePromptCommandAndTheFilesAClientMayHavePlayed)
{
    // The fields are separated by semicolons and found by position, so an empty second field still
    // leaves its place. The flag turns 1;0;0 into 0;1;0. A file name with a semicolon would shift
    // the fields, which is why the check below refuses one.
    EXPECT_EQ(PromptCommand(u"/p/hello.wav", u"{S}", true).Utf8(), "/p/hello.wav;{S};1;0;0");
    EXPECT_EQ(PromptCommand(u"/p/hello.wav", u"", false).Utf8(), "/p/hello.wav;;0;1;0");

    // Created before the paths are taken, since the folder and the outside file are both placed
    // under the state root.
    Testing::TempStateRoot root;
    const auto folder = Platform::StateDir() / "KelvoPromptVault";
    std::filesystem::create_directories(folder);
    const auto inside = folder / "hello.wav";
    std::ofstream(inside) << "RIFF";
    // Lies under the state root but not in the prompt folder, which shows that only the folder
    // itself counts.
    const auto outside = Platform::StateRoot() / "elsewhere.wav";
    std::ofstream(outside) << "RIFF";
    // A link inside that leads out is judged by where it leads.
    std::filesystem::create_symlink(outside, folder / "link.wav");

    // An empty name or one with a separator is an invalid argument. A well-formed path that does
    // not lead to a file in the folder is denied, and a missing file gets the same answer as a
    // forbidden one. The path with ".." passes because it resolves back into the folder.
    const struct {
        std::u16string file;
        Platform::HRESULT hr;
    } cases[] = {
        {inside.u16string(), Platform::S_OK},
        {(folder / ".." / "KelvoPromptVault" / "hello.wav").u16string(), Platform::S_OK},
        {inside.u16string() + u";1;1;1", Platform::E_INVALIDARG},
        {u"", Platform::E_INVALIDARG},
        {outside.u16string(), Platform::E_ACCESSDENIED},
        {(folder / "link.wav").u16string(), Platform::E_ACCESSDENIED},
        {folder.u16string(), Platform::E_ACCESSDENIED},
        {(folder / "missing.wav").u16string(), Platform::E_ACCESSDENIED},
        {u"/etc/passwd", Platform::E_ACCESSDENIED},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckPromptFile(c.file), c.hr) << Platform::Bstr(c.file).Utf8();
}

} // namespace
