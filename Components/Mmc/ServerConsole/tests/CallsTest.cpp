// The current calls' list from scripted events of the virtual PBX: the rows and their texts,
// the changes, the deletion sequence, the durations, the menu states, the kinds of lines
// watched and the subscription.
#include "Components/Mmc/ServerConsole/Calls/CallList.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/Mmc/ServerConsole/tests/LiveSwitchboardStandIns.h"
#include "Platform/Com/DateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

namespace KELvo::ServerConsole {
namespace {

using namespace Platform;
using namespace Tests;

// What the view was told, with the row's texts at that moment.
class CRecordingView final : public ICallListView {
public:
    // The three callbacks differ only in the word they record, so a test can check both the order
    // of the notices and what the row showed at each of them.
    void RowAdded(CCallRow& row) override { Note(u"added", row); }
    void RowChanged(CCallRow& row) override { Note(u"changed", row); }
    void RowRemoving(CCallRow& row) override { Note(u"removing", row); }
    struct Told {
        std::u16string what;
        std::array<std::u16string, kCallColumnCount> texts;
    };
    std::vector<Told> told;

private:
    void Note(std::u16string what, CCallRow& row)
    {
        // The texts are copied at once because the row goes on changing after the callback and is
        // no longer in the list after a removal. A stored reference could not show the steps in
        // between.
        Told t{std::move(what), {}};
        for (int i = 0; i < kCallColumnCount; ++i) t.texts[i] = row.ColumnText(i);
        told.push_back(std::move(t));
    }
};

DATE At(int hour, int minute, int second)
{
    // The day is fixed and only the time of day varies, so two moments differ by plain seconds:
    // At(10, 20, 31) is one second after At(10, 20, 30). The result is dereferenced without a
    // check, so the arguments must form a valid time.
    return *DateFromCalendar({2026, 3, 4, hour, minute, second, 0});
}

// Wires a call list to a scripted PBX with four lines and to the recording view. Tests do not
// subscribe through SetUp: each sets flags or a poster first where it needs them and then calls
// Subscribe itself.
class ServerConsoleCallsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("LC_ALL");
        // The value is copied into a string because the pointer from getenv may no longer be valid
        // after the setenv below.
        oldLocale_ = old ? std::optional<std::string>(old) : std::nullopt;
        // The expected texts, such as 10:20:00 for a start time, are written for the C locale and
        // must not depend on the environment of whoever runs the tests.
        setenv("LC_ALL", "C", 1);
        // Tests address these lines by index: 0 internal, 1 external, 2 virtual, and 3 a kind
        // given as a bare number that has no named constant here.
        pbx_->lines = {MakeLiveLine(u"Internal 101", SwitchboardLineKind_Internal),
                       MakeLiveLine(u"Trunk 1", SwitchboardLineKind_External),
                       MakeLiveLine(u"Attendant", SwitchboardLineKind_Virtual),
                       MakeLiveLine(u"Proxy alice", static_cast<SwitchboardLineKind>(3))};
        list_.SetView(&view_);
    }
    void TearDown() override
    {
        // A variable that was not set before is removed again, not left behind as an empty string.
        if (oldLocale_) setenv("LC_ALL", oldLocale_->c_str(), 1);
        else unsetenv("LC_ALL");
    }

    // Gives the one sink the list has advised on a line, through which a test plays the PBX and
    // fires events. Null comes back if the list does not watch the line.
    ISwitchboardLinePrivateEventNotification* SinkOf(CLiveLine* line)
    {
        EXPECT_EQ(line->events->sinks.size(), 1u);
        if (line->events->sinks.empty()) return nullptr;
        ComPtr<ISwitchboardLinePrivateEventNotification> sink;
        line->events->sinks.begin()->second.As(&sink);
        // The pointer is borrowed: the local reference ends here, and the sink stays alive through
        // the line's own table. It must not be used after the list has unsubscribed from that
        // line.
        return sink.Get();
    }

    // Builds a creation record in which each party has its own name, so a column reading the wrong
    // field shows up: "Alice" against "Alice caller", "Carol" against "Carol called". The ids 101
    // and 7103 each serve two parties and cannot tell them apart.
    SwitchboardCallInfo Info(CLiveLine* line, std::int32_t duration = 0)
    {
        SwitchboardCallInfo info;
        info.pParent = ComPtr<ISwitchboardLine>(line);
        info.lDuration = duration;
        info.strThisID = Bstr(u"101");
        info.strThisIDName = Bstr(u"Alice");
        info.strConnectedID = Bstr(u"7103");
        info.strConnectedIDName = Bstr(u"Carol");
        info.strCallerID = Bstr(u"101");
        info.strCallerIDName = Bstr(u"Alice caller");
        info.strCalledID = Bstr(u"7103");
        info.strCalledIDName = Bstr(u"Carol called");
        info.strRedirectingID = Bstr(u"200");
        info.strRedirectingIDName = Bstr(u"Bob");
        info.strRedirectionID = Bstr(u"300");
        // This name appears in no column: the last one, index 15, shows the redirection id 300.
        info.strRedirectionIDName = Bstr(u"Dave");
        info.lCallHubID = 42;
        info.State = CCR_STATE_CONNECTED;
        info.lOperations = SwitchboardCallOperation_Disconnect | SwitchboardCallOperation_Hold;
        return info;
    }

    // Fires a creation event and returns the new row. The call object is handed back as well
    // because later events find their row by that object. The reference is good until the row is
    // removed.
    CCallRow& Create(CLiveLine* line, ComPtr<CLiveCall>* call, std::int32_t duration = 0)
    {
        *call = ComPtr<CLiveCall>(new CLiveCall);
        auto info = Info(line, duration);
        EXPECT_EQ(SinkOf(line)->OnCallCreated(call->Get(), &info), S_OK);
        CCallRow* row = list_.Row(call->Get());
        EXPECT_NE(row, nullptr);
        return *row;
    }

    // The list reads this and now_ through the lambdas given to its constructor, so a test changes
    // the connection or the clock by assigning to the member.
    bool connected_ = true;
    DATE now_ = At(10, 20, 30);
    ComPtr<CLivePbx> pbx_ = ComPtr<CLivePbx>(new CLivePbx);
    CRecordingView view_;
    // Declared after the PBX and the view, so it is destroyed before them and neither is gone
    // while the list still exists.
    CCallList list_{[this] { return connected_; }, [this] { return now_; }, kAllLines};

private:
    std::optional<std::string> oldLocale_;
};

TEST_F(ServerConsoleCallsTest, ARowShowsTheCreationRecordInItsSixteenColumns)
{
    list_.Subscribe(pbx_.Get());
    ComPtr<CLiveCall> call;
    // The record says the call has already lasted 30 seconds and the clock stands at 10:20:30, so
    // the start column must show 10:20:00 and the duration 0,00:00:30.
    CCallRow& row = Create(pbx_->lines[1].Get(), &call, 30);
    // The party columns put the name before the id, as in "Alice", "101", except for the
    // redirecting party, whose id 200 comes before "Bob".
    const std::array<std::u16string, kCallColumnCount> expected{
        u"Trunk 1", u"Alice", u"101", u"Carol", u"7103", u"Alice caller", u"101", u"Carol called",
        u"7103", u"10:20:00", u"0,00:00:30", u"Connected", u"42", u"200", u"Bob", u"300"};
    for (int i = 0; i < kCallColumnCount; ++i) EXPECT_EQ(row.ColumnText(i), expected[i]) << "column " << i;
    // An index on either side of 0 to 15 gives an empty text and no error.
    EXPECT_EQ(row.ColumnText(16), u"");
    EXPECT_EQ(row.ColumnText(-1), u"");
    ASSERT_EQ(view_.told.size(), 1u);
    EXPECT_EQ(view_.told[0].what, u"added");
    // A second creation event for the same call makes no second row.
    auto info = Info(pbx_->lines[1].Get());
    SinkOf(pbx_->lines[1].Get())->OnCallCreated(call.Get(), &info);
    EXPECT_EQ(list_.RowCount(), 1u);

    EXPECT_EQ(Text(kCallColumns[2].header), u"This ID  ");
    EXPECT_EQ(Text(kCallColumns[15].header), u"Redirection ID  ");
    // Hiding is a matter of width alone: column 4 still has its text, 7103, as checked above.
    EXPECT_EQ(kCallColumns[4].width, kHiddenColumn);
    EXPECT_EQ(kCallColumns[10].width, 100);
}

TEST_F(ServerConsoleCallsTest, StateHubAndConnectedPartyFollowTheirEvents)
{
    list_.Subscribe(pbx_.Get());
    CLiveLine* line = pbx_->lines[0].Get();
    ComPtr<CLiveCall> call;
    CCallRow& row = Create(line, &call);
    auto* sink = SinkOf(line);
    // The event brings the operations along with the state, and they replace the old set:
    // Disconnect and Hold from the creation record are gone and Unhold alone remains.
    sink->OnCallStateChanged(call.Get(), CCR_STATE_ONHOLD, SwitchboardCallOperation_Unhold);
    EXPECT_EQ(row.ColumnText(11), u"On hold");
    EXPECT_EQ(row.Info().lOperations, SwitchboardCallOperation_Unhold);
    // A hub event also carries the connected party, id first and name second, while the columns
    // show the name at 3 and the id at 4. It therefore reaches the view as two changes.
    sink->OnCallHubChanged(call.Get(), nullptr, 77, Bstr(u"7200"), Bstr(u"Queue"));
    EXPECT_EQ(row.ColumnText(12), u"77");
    EXPECT_EQ(row.ColumnText(4), u"7200");
    EXPECT_EQ(row.ColumnText(3), u"Queue");
    // Empty strings are a real value here: they clear the party and do not mean that the old one
    // is kept.
    sink->OnConnectedIDChanged(call.Get(), Bstr(), Bstr());
    EXPECT_EQ(row.ColumnText(3), u"");
    // added, state, hub, connected (from the hub event), connected
    ASSERT_EQ(view_.told.size(), 5u);
    EXPECT_EQ(view_.told[4].what, u"changed");
}

TEST_F(ServerConsoleCallsTest, ADeletedCallShowsNoHubNoPartyAndItsFinalStateBeforeItGoes)
{
    list_.Subscribe(pbx_.Get());
    CLiveLine* line = pbx_->lines[2].Get();
    ComPtr<CLiveCall> call;
    Create(line, &call);
    // Drops the "added" notice so that the indexes below count the steps of the deletion alone.
    view_.told.clear();
    // One event runs the whole sequence before it returns. The row is gone by then, so the
    // intermediate texts can be checked only in what the view recorded.
    SinkOf(line)->OnCallDeleted(call.Get(), CCR_STATE_DISCONNECTED_BUSY);
    ASSERT_EQ(view_.told.size(), 4u);
    EXPECT_EQ(view_.told[0].texts[12], u"0");                       // hub gone
    EXPECT_EQ(view_.told[1].texts[3], u"");                         // connected party cleared
    EXPECT_EQ(view_.told[1].texts[4], u"");
    EXPECT_EQ(view_.told[2].texts[11], u"Disconnected (busy)");     // the final state
    EXPECT_EQ(view_.told[3].what, u"removing");
    EXPECT_EQ(list_.RowCount(), 0u);
    EXPECT_EQ(list_.Row(call.Get()), nullptr);
}

TEST_F(ServerConsoleCallsTest, EventsOfACallWithoutARowOrWhileDisconnectedChangeNothing)
{
    list_.Subscribe(pbx_.Get());
    CLiveLine* line = pbx_->lines[0].Get();
    auto* sink = SinkOf(line);
    // This call was never announced to the list. Events that expect a row must neither create one
    // nor tell the view anything.
    auto stranger = ComPtr<CLiveCall>(new CLiveCall);
    sink->OnCallStateChanged(stranger.Get(), CCR_STATE_CONNECTED, 0);
    sink->OnCallHubChanged(stranger.Get(), nullptr, 5, Bstr(u"1"), Bstr(u"x"));
    sink->OnConnectedIDChanged(stranger.Get(), Bstr(u"1"), Bstr(u"x"));
    sink->OnCallDeleted(stranger.Get(), CCR_STATE_DISCONNECTED);
    EXPECT_TRUE(view_.told.empty());

    ComPtr<CLiveCall> call;
    CCallRow& row = Create(line, &call);
    // The sinks stay advised. The list asks about the connection when an event arrives, so
    // flipping the flag is enough to have changes, deletions and creations ignored.
    connected_ = false;
    sink->OnCallStateChanged(call.Get(), CCR_STATE_IDLE, 0);
    sink->OnCallDeleted(call.Get(), CCR_STATE_IDLE);
    auto other = ComPtr<CLiveCall>(new CLiveCall);
    auto info = Info(line);
    sink->OnCallCreated(other.Get(), &info);
    EXPECT_EQ(row.ColumnText(11), u"Connected");
    EXPECT_EQ(list_.RowCount(), 1u);
    // The single notice is the "added" from Create, made while still connected.
    EXPECT_EQ(view_.told.size(), 1u);
}

TEST_F(ServerConsoleCallsTest, StateTexts)
{
    // A detail is added to the base state's number and shown in parentheses: 256 is "Disconnected"
    // and 256 + 4 is "Disconnected (canceled)". A number without a text is shown in hexadecimal,
    // so 514 gives 202, and -1 gives eight digits whatever the width of long.
    const std::pair<long, const char16_t*> cases[] = {
        {16, u"Unknown"}, {17, u"Dialtone"}, {20, u"Ringback"}, {33, u"Accepted"},
        {65, u"Connected (held)"}, {130, u"On hold (pending conference)"}, {256, u"Disconnected"},
        {260, u"Disconnected (canceled)"}, {264, u"Disconnected (do not disturb)"},
        {268, u"Disconnected (unknown)"}, {513, u"Idle (transfer)"}, {514, u"Unrecognized state (202)"},
        {0, u"Unrecognized state (0)"}, {-1, u"Unrecognized state (ffffffff)"}};
    for (auto& [state, text] : cases) EXPECT_EQ(CallStateText(state), text) << state;
}

TEST_F(ServerConsoleCallsTest, DurationCountsFromTheCallsOwnStartAndRisesOnIdle)
{
    list_.Subscribe(pbx_.Get());
    ComPtr<CLiveCall> call;
    // 90061 seconds are 86400 + 3600 + 60 + 1, that is one day, one hour, one minute and one
    // second.
    CCallRow& row = Create(pbx_->lines[0].Get(), &call, 90061);
    EXPECT_EQ(row.ColumnText(10), u"1,01:01:01");
    view_.told.clear();
    list_.Idle(); // the same second: nothing to tell
    EXPECT_TRUE(view_.told.empty());
    // The list has no timer in this test. Idle compares with the clock, and one second later the
    // duration is 90062 and the view is told once.
    now_ = At(10, 20, 31);
    list_.Idle();
    EXPECT_EQ(row.ColumnText(10), u"1,01:01:02");
    ASSERT_EQ(view_.told.size(), 1u);
    EXPECT_EQ(CallDurationText(3723), u"0,01:02:03");
    // A negative duration, as from a clock set back, is shown as zero.
    EXPECT_EQ(CallDurationText(-5), u"0,00:00:00");
}

TEST_F(ServerConsoleCallsTest, MenuStatesFollowTheOperations)
{
    list_.Subscribe(pbx_.Get());
    CLiveLine* line = pbx_->lines[0].Get();
    ComPtr<CLiveCall> call;
    CCallRow& row = Create(line, &call);
    struct Case {
        long operations;
        bool disconnect, transfer, hold;
        const char16_t* holdText;
    };
    // With 16 and 32 both present the text is "H&old"; with 32 alone it is "Unh&old"; with neither
    // the command is disabled and has no text. The last case enables disconnecting and
    // transferring together, so it does not tell which bit belongs to which.
    const Case cases[] = {
        {16 + 32, false, false, true, u"H&old"},
        {32, false, false, true, u"Unh&old"},
        {0, false, false, false, u""},
        {2 + 64, true, true, false, u""},
    };
    for (const Case& c : cases) {
        // The state stays the same and only the operations vary. The cases share one row, so this
        // also shows that nothing of the previous set lingers.
        SinkOf(line)->OnCallStateChanged(call.Get(), CCR_STATE_CONNECTED, c.operations);
        EXPECT_EQ(row.CommandState(kDisconnectCommand).enabled, c.disconnect) << c.operations;
        EXPECT_EQ(row.CommandState(kTransferCommand).enabled, c.transfer) << c.operations;
        auto hold = row.CommandState(kHoldCommand);
        EXPECT_EQ(hold.enabled, c.hold) << c.operations;
        // A command without a text has a null value here, which is taken as an empty string and
        // not passed to Text.
        EXPECT_EQ(hold.text ? Text(hold.text) : std::u16string(), c.holdText) << c.operations;
    }
}

TEST_F(ServerConsoleCallsTest, TheFlagsChooseTheKindsOfLinesWatched)
{
    EXPECT_EQ(DisplayFlagsFromValue(Variant()), kAllLines);
    // A string is not converted even when it reads as a number; only an integer value is taken as
    // flags, and anything else tried here falls back to all lines.
    EXPECT_EQ(DisplayFlagsFromValue(Variant(Bstr(u"4"))), kAllLines);
    EXPECT_EQ(DisplayFlagsFromValue(Variant(std::int32_t{4})), 4);
    EXPECT_EQ(DisplayFlagsFromValue(Variant(std::int32_t{0x104})), 0x104); // kept with every bit
    // The page loaded from -1 with the virtual box cleared (the other two are hidden).
    EXPECT_EQ(DisplayFlagsFromBoxes(true, true, false), 3);

    // The flags are set before Subscribe, which chooses the lines by them. The value 4 lets in the
    // virtual line and leaves out the internal and external ones.
    list_.SetFlags(4);
    list_.Subscribe(pbx_.Get());
    EXPECT_TRUE(pbx_->lines[0]->events->sinks.empty());
    EXPECT_TRUE(pbx_->lines[1]->events->sinks.empty());
    EXPECT_EQ(pbx_->lines[2]->events->sinks.size(), 1u);
    EXPECT_EQ(pbx_->lines[3]->events->sinks.size(), 1u); // a kind outside 0..2 is always watched
    EXPECT_EQ(list_.WatchedLines(), 2u);
}

TEST_F(ServerConsoleCallsTest, LinesCreatedAndDeletedWhileSubscribed)
{
    list_.SetFlags(1);
    list_.Subscribe(pbx_.Get());
    ASSERT_EQ(pbx_->events->sinks.size(), 1u);
    auto internal = MakeLiveLine(u"Internal 102", SwitchboardLineKind_Internal);
    auto external = MakeLiveLine(u"Trunk 2", SwitchboardLineKind_External);
    pbx_->events->Fire<ISwitchboardEventNotification2>([&](ISwitchboardEventNotification2* sink) {
        // The array only lends its pointers for the duration of the call, as a PBX would; the two
        // ComPtr variables keep the lines alive.
        ISwitchboardLine* lines[] = {internal.Get(), external.Get()};
        EXPECT_EQ(sink->OnLinesCreated(2, lines), S_OK);
        // A shutdown notice is accepted without ending the subscription: the sinks are still in
        // place in the checks that follow.
        EXPECT_EQ(sink->OnShutdown2(), S_OK);
    });
    // A line that appears later is chosen by the same flags as those found at the start, so with
    // the value 1 the new trunk is left alone.
    EXPECT_EQ(internal->events->sinks.size(), 1u);
    EXPECT_TRUE(external->events->sinks.empty());

    ComPtr<CLiveCall> call;
    Create(internal.Get(), &call);
    pbx_->events->Fire<ISwitchboardEventNotification2>([&](ISwitchboardEventNotification2* sink) {
        ISwitchboardLine* lines[] = {internal.Get()};
        sink->OnLinesDeleted(1, lines);
    });
    EXPECT_TRUE(internal->events->sinks.empty());
    EXPECT_EQ(list_.RowCount(), 1u); // the row of its call stays

    // Unsubscribing and clearing are separate steps. The first detaches every sink and keeps the
    // rows on show; the second removes the rows and tells the view.
    list_.Unsubscribe();
    EXPECT_TRUE(pbx_->events->sinks.empty());
    EXPECT_TRUE(pbx_->lines[0]->events->sinks.empty());
    EXPECT_EQ(list_.RowCount(), 1u);
    list_.Clear();
    EXPECT_EQ(list_.RowCount(), 0u);
    EXPECT_EQ(view_.told.back().what, u"removing");
}

TEST_F(ServerConsoleCallsTest, ARefusedAdviseIsRaisedAndTheSinksIgnoreEventsOnceDetached)
{
    pbx_->lines[1]->events->refuse = true;
    EXPECT_THROW(list_.Subscribe(pbx_.Get()), ComError);
    EXPECT_EQ(pbx_->lines[0]->events->sinks.size(), 1u); // what went before stays advised

    // Holding a reference of its own lets the test call the sink after Unsubscribe, like an event
    // that was already on its way.
    ComPtr<ISwitchboardLinePrivateEventNotification> sink(list_.LineSink());
    list_.Unsubscribe();
    auto call = ComPtr<CLiveCall>(new CLiveCall);
    auto info = Info(pbx_->lines[0].Get());
    // The late event is answered with success although it is ignored, so its sender sees no
    // failure.
    EXPECT_EQ(sink->OnCallCreated(call.Get(), &info), S_OK);
    EXPECT_EQ(list_.RowCount(), 0u);
}

TEST_F(ServerConsoleCallsTest, PostedEventsApplyInOrderOnTheListsThreadAndNotOnceUnsubscribed)
{
    std::vector<std::function<void()>> queue;
    // With a poster set, the list hands over each event as a function to be run later. The queue
    // stands for the message queue of the list's thread.
    list_.SetPoster([&](std::function<void()> call) { queue.push_back(std::move(call)); });
    list_.Subscribe(pbx_.Get());
    CLiveLine* line = pbx_->lines[0].Get();
    auto call = ComPtr<CLiveCall>(new CLiveCall);
    {
        auto info = Info(line);
        SinkOf(line)->OnCallCreated(call.Get(), &info);
    } // the record the event carried is gone; the posted copy is not
    SinkOf(line)->OnCallStateChanged(call.Get(), CCR_STATE_ONHOLD, 0);
    // Two events have arrived, but nothing is applied until the queue is run.
    EXPECT_EQ(list_.RowCount(), 0u);
    ASSERT_EQ(queue.size(), 2u);
    for (auto& post : queue) post();
    // Without this the loop at the end would also run the creation and the state change a second
    // time.
    queue.clear();
    ASSERT_NE(list_.Row(call.Get()), nullptr);
    EXPECT_EQ(list_.Row(call.Get())->ColumnText(11), u"On hold");
    EXPECT_EQ(list_.Row(call.Get())->ColumnText(1), u"Alice");

    SinkOf(line)->OnCallDeleted(call.Get(), CCR_STATE_IDLE);
    // The deletion was posted while the list was still subscribed but runs afterwards. The row
    // survives, so whether the list is listening is decided when the function runs, not when it is
    // posted.
    list_.Unsubscribe();
    for (auto& post : queue) post();
    EXPECT_EQ(list_.RowCount(), 1u); // arrived after the list stopped listening
}

} // namespace
} // namespace KELvo::ServerConsole
