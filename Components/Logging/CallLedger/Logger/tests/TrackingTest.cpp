// Call tracking through ICallLogger: the pairs of an identifier while its calls live, and
// the rows both logs get when the last call of an identifier goes.
#include "Components/Logging/CallLedger/Logger/tests/LoggerFixture.h"

#include <algorithm>

namespace KELvo::CallLedger::Tests {
namespace {

std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

class TrackingTest : public LoggerTest {};
KELVO_LEDGER_ON_BOTH_BACKENDS(TrackingTest);

TEST_P(TrackingTest, LoggingOffIgnoresEveryCallWithoutTheLocator)
{
    for (std::optional<bool> on : {std::optional<bool>(), std::optional<bool>(false)}) {
        locator_->FailCreation(Platform::E_FAIL); // the locator is never created
        Load(on);
        auto a = Call(u"SIP/100", 1, true);
        Add(a);
        State(a, T::CS_CONNECTED);
        EXPECT_EQ(logger_->OnCallInfoChanged(a->Info()), Platform::S_OK);
        Remove(a);
        EXPECT_EQ(logger_->TrackedCalls(), 0u);
        EXPECT_FALSE(logger_->CallGuid(a->Info()));
    }
    EXPECT_FALSE(std::filesystem::exists(Platform::StateDir() / "calllog.db"));
}

TEST_P(TrackingTest, InternalCallPairsTheCallingLegFirstAndWritesWhenBothLegsAreGone)
{
    Load();
    auto a = Call(u"SIP/100", 7, true);  // Ann dials
    auto b = Call(u"SIP/101", 7, false); // Bob's phone rings
    Add(b);
    Add(a);
    const auto guid = logger_->CallGuid(a->Info());
    Add(a); // a second report changes nothing
    EXPECT_EQ(logger_->CallGuid(a->Info()), guid);
    EXPECT_EQ(logger_->TrackedCalls(), 2u);
    EXPECT_EQ(Pairs(7, {{"A", a}, {"B", b}}), (std::vector<std::string>{"A>B t2"}));

    Tick();
    State(a, T::CS_CONNECTED);
    EXPECT_EQ(Pairs(7, {{"A", a}, {"B", b}}), (std::vector<std::string>{"A>B t2 c"}));
    Tick();
    State(b, T::CS_CONNECTED);
    State(b, T::CS_CONNECTED); // counted once: the time stays
    EXPECT_EQ(Pairs(7, {{"A", a}, {"B", b}}), (std::vector<std::string>{"A>B t2 c b"}));

    Tick(3);
    EndState(a, 256);
    Remove(a);
    EXPECT_TRUE(Pairs(7, {}).empty());
    EXPECT_TRUE(SystemRows().empty()) << "the identifier still has a call";
    Tick();
    Remove(b);
    EXPECT_EQ(SystemRows(), (std::vector<std::string>{"SIP/100>SIP/101 t2 s0 b2 e5 d256"}));
    EXPECT_EQ(UserRows(), (std::vector<std::string>{"Ann:2>Bob:6 t2 b2"}));
    EXPECT_EQ(logger_->TrackedCalls(), 0u);
}

TEST_P(TrackingTest, AThirdUserLegMakesAConferenceOfEveryPair)
{
    Load();
    auto a = Call(u"SIP/100", 9, true);
    auto b = Call(u"SIP/101", 9, false);
    auto c = Call(u"SIP/102", 9, false);
    Add(a);
    Add(b);
    EXPECT_EQ(Pairs(9, {{"A", a}, {"B", b}}), (std::vector<std::string>{"A>B t2"}));
    State(a, T::CS_CONNECTED);
    State(b, T::CS_CONNECTED);
    Tick();
    Add(c);
    // c pairs with a (a called, so a is first) and with b (neither called: the earlier leg first).
    EXPECT_EQ(Sorted(Pairs(9, {{"A", a}, {"B", b}, {"C", c}})),
              (std::vector<std::string>{"A>B t3 c b", "A>C t3 c", "B>C t3 c"}));
    Tick();
    State(c, T::CS_CONNECTED);
    Tick();
    for (auto* leg : {&c, &b, &a}) Remove(*leg);
    EXPECT_EQ(Sorted(SystemRows()), (std::vector<std::string>{"SIP/100>SIP/101 t3 s0 b0 e3 d256",
                                                               "SIP/100>SIP/102 t3 s1 b2 e3 d256",
                                                               "SIP/101>SIP/102 t3 s1 b2 e3 d256"}));
    EXPECT_EQ(UserRows().size(), 3u);
}

// A user's call to the IVR line: a conversation with a service line, type 1, which the
// system log keeps only when Verbose says so; the settings are read for every conversation.
TEST_P(TrackingTest, ServiceLineCallsAndTheLogSettings)
{
    const struct {
        std::uint32_t system, user, verbose;
        std::vector<std::string> systemRows, userRows;
    } cases[] = {
        {1, 1, 0, {}, {"Ann:2><Unknown>:6 t1 b1"}},
        {1, 1, 1, {"SIP/100>IVR/1 t1 s0 b1 e2 d256"}, {"Ann:2><Unknown>:6 t1 b1"}},
        {0, 1, 1, {}, {"Ann:2><Unknown>:6 t1 b1"}},
        {1, 0, 1, {"SIP/100>IVR/1 t1 s0 b1 e2 d256"}, {}},
    };
    int id = 100;
    for (const auto& c : cases) {
        const auto key = LedgerKey();
        key.SetDword("EnableSystemLog", c.system);
        key.SetDword("EnableUserLog", c.user);
        key.SetDword("Verbose", c.verbose);
        Load();
        Db::Connection db(Open());
        db.Execute("DELETE FROM Tally2_Conversation");
        db.Execute("DELETE FROM Tally2_Conversation2");
        seconds_ = 0;
        auto a = Call(u"SIP/100", ++id, true);
        auto ivr = Call(u"IVR/1", id, false);
        State(a, T::CS_CONNECTED);
        Add(a);
        Add(ivr);
        EXPECT_EQ(Pairs(id, {{"A", a}, {"I", ivr}}), (std::vector<std::string>{"A>I t1 c"}));
        Tick();
        State(ivr, T::CS_CONNECTED);
        Tick();
        Remove(ivr);
        Remove(a);
        EXPECT_EQ(SystemRows(), c.systemRows) << c.system << c.user << c.verbose;
        EXPECT_EQ(UserRows(), c.userRows) << c.system << c.user << c.verbose;
    }
}

// A leg that goes on hold and back while the other leg never connects: the second count
// fixes the both-connected time, later ones change nothing.
TEST_P(TrackingTest, HoldAndBackFixesTheBothConnectedTime)
{
    Load();
    auto a = Call(u"SIP/100", 12, true);
    auto b = Call(u"SIP/101", 12, false);
    Add(a);
    Add(b);
    Tick();
    State(a, T::CS_CONNECTED);
    Tick();
    State(a, T::CS_HOLD);
    Tick();
    State(a, T::CS_CONNECTED);
    Tick();
    Remove(a);
    Remove(b);
    EXPECT_EQ(SystemRows(), (std::vector<std::string>{"SIP/100>SIP/101 t2 s0 b2 e4 d256"}));
}

TEST_P(TrackingTest, NeverConnectedLegsLeaveNoBothConnectedTime)
{
    Load();
    auto a = Call(u"SIP/100", 13, true);
    auto b = Call(u"SIP/101", 13, false);
    Add(a);
    Add(b);
    State(a, T::CS_CONNECTED);
    Tick(4);
    EndState(a, 259); // no answer
    Remove(a);
    Remove(b);
    EXPECT_EQ(SystemRows(), (std::vector<std::string>{"SIP/100>SIP/101 t2 s0 b- e4 d259"}));
    EXPECT_EQ(UserRows(), (std::vector<std::string>{"Ann:2>Bob:6 t2 b-"}));
}

// The server stops during calls: the manager unloads the logger before the event handler has
// reported the calls' ends. Unload ends every conversation in progress at that moment, with
// the state its switchboard call has then (a call still connected: the normal end, 256), and
// returns with both logs written; a call not yet bound to an identifier was no conversation
// yet. What is reported after it changes nothing.
TEST_P(TrackingTest, UnloadWritesEveryConversationInProgress)
{
    LedgerKey().SetDword("Verbose", 1);
    Load();
    auto a = Call(u"SIP/100", 14, true);
    auto b = Call(u"SIP/101", 14, false);
    auto c = Call(u"SIP/102", 15, true);
    auto d = Call(u"IVR/1", 15, false);
    auto ringing = Call(u"SIP/101", 0, false);
    for (const auto& call : {a, b, c, d, ringing}) Add(call);
    Tick();
    State(a, T::CS_CONNECTED);
    Tick();
    State(b, T::CS_CONNECTED);
    Tick(3);
    EndState(a, 0x40);
    EndState(b, 0x40);
    EndState(c, 262); // its switchboard call failed meanwhile
    EndState(d, 0);   // and this one is gone already

    EXPECT_EQ(logger_->Unload(), Platform::S_OK);
    {
        // Read at once: Unload returns once the writes have run.
        Db::Connection db(connectString_);
        EXPECT_EQ(db.Query("SELECT COUNT(*) FROM Tally2_Conversation")[0][0].AsInt64(), 2);
        EXPECT_EQ(db.Query("SELECT COUNT(*) FROM Tally2_Conversation2")[0][0].AsInt64(), 2);
    }
    EXPECT_EQ(SystemRows(), (std::vector<std::string>{"SIP/100>SIP/101 t2 s0 b2 e5 d256", "SIP/102>IVR/1 t1 s0 b- e5 d262"}));
    EXPECT_EQ(UserRows(), (std::vector<std::string>{"Ann:2>Bob:6 t2 b2", "Cid:2><Unknown>:6 t1 b-"}));
    EXPECT_EQ(logger_->TrackedCalls(), 0u);

    Tick();
    for (const auto& call : {a, b, c, d, ringing}) {
        State(call, T::CS_DISCONNECTED);
        Remove(call);
    }
    auto late = Call(u"SIP/100", 16, true);
    Add(late);
    EXPECT_EQ(logger_->TrackedCalls(), 0u);
    EXPECT_EQ(logger_->Unload(), Platform::S_OK);
    EXPECT_EQ(SystemRows().size(), 2u);
}

// The end state is the switchboard state of the leg that ended the pair; a state outside
// the disconnected group, or none at all (16), leaves the stored code at 256.
TEST_P(TrackingTest, EndStateOfTheSwitchboardCall)
{
    const struct {
        std::int32_t state;
        const char* row;
    } cases[] = {
        {257, "SIP/100>SIP/101 t2 s0 b- e0 d257"},
        {268, "SIP/100>SIP/101 t2 s0 b- e0 d268"},
        {0, "SIP/100>SIP/101 t2 s0 b- e0 d256"}, // the switchboard call is gone: 16
        {0x40, "SIP/100>SIP/101 t2 s0 b- e0 d256"},
    };
    Load();
    int id = 200;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        auto a = Call(u"SIP/100", ++id, true);
        auto b = Call(u"SIP/101", id, false);
        Add(a);
        Add(b);
        EndState(b, c.state);
        Remove(b);
        Remove(a);
        expected.push_back(c.row);
        EXPECT_EQ(SystemRows(), expected) << c.state;
    }
}

// An external party calling in: the user fields of its leg come from the called or the
// redirection identity, and a number dialled out on the trunk is kept with its leg.
TEST_P(TrackingTest, ExternalLegs)
{
    Load();
    auto caller = Call(u"PSTN/1", 14, false);
    caller->SetString(T::CIS_CALLEDIDNAME, u"Front desk");
    caller->SetString(T::CIS_CALLEDIDNUMBER, u"100");
    caller->SetString(T::CIS_REDIRECTIONIDNAME, u"Ann's phone");
    caller->SetString(T::CIS_REDIRECTIONIDNUMBER, u"4100");
    auto a = Call(u"SIP/100", 14, false);
    Add(caller);
    Add(a);
    Remove(a);
    Remove(caller);

    auto b = Call(u"SIP/101", 15, true);
    auto trunk = Call(u"PSTN/1", 15, true);
    trunk->SetString(T::CIS_CALLERIDNAME, u"Bob");
    trunk->SetString(T::CIS_CALLEDIDNUMBER, u"5551234");
    Add(b);
    Add(trunk);
    Remove(trunk);
    Remove(b);
    EXPECT_EQ(SystemRows(), (std::vector<std::string>{"PSTN/1>SIP/100 t2 s0 b- e0 d256",
                                                       "SIP/101>PSTN/1 t2 s0 b- e0 d256 n/5551234"}));
    EXPECT_EQ(UserRows(), (std::vector<std::string>{"Ann's phone:2>Ann:6 t2 b-", "Bob:2>Bob:6 t2 b-"}));
}

// A call whose identifier changes ends its pairs under the old one, which is finalised
// when it was the last call there, and pairs anew under the new one.
TEST_P(TrackingTest, IdentifierChangeFinalisesTheOldIdentifier)
{
    Load();
    auto a = Call(u"SIP/100", 20, true);
    auto b = Call(u"SIP/101", 20, false);
    Add(a);
    Add(b);
    State(a, T::CS_CONNECTED);
    State(b, T::CS_CONNECTED);
    Tick();
    b->SetId(21);
    EXPECT_EQ(logger_->OnCallInfoChanged(b->Info()), Platform::S_OK);
    EXPECT_TRUE(Pairs(20, {}).empty());
    EXPECT_TRUE(SystemRows().empty()) << "a is still on 20";
    Tick();
    a->SetId(21);
    EXPECT_EQ(logger_->OnCallInfoChanged(a->Info()), Platform::S_OK);
    EXPECT_EQ(SystemRows(), (std::vector<std::string>{"SIP/100>SIP/101 t2 s0 b0 e1 d256"}));
    // b was connected when a joined it, and a's own connection counts at once: both at 2.
    EXPECT_EQ(Pairs(21, {{"A", a}, {"B", b}}), (std::vector<std::string>{"A>B t2 c b"}));
    Tick();
    State(b, T::CS_CONNECTED);
    Tick();
    // An identifier of 0 unbinds the call: 21 loses its last call but one.
    a->SetId(0);
    EXPECT_EQ(logger_->OnCallInfoChanged(a->Info()), Platform::S_OK);
    Remove(b);
    Remove(a);
    EXPECT_EQ(SystemRows(), (std::vector<std::string>{"SIP/100>SIP/101 t2 s0 b0 e1 d256",
                                                       "SIP/100>SIP/101 t2 s2 b2 e4 d256"}));
}

// A blind transfer moves the transferring leg to a hub of its own, forwarded, before the new
// party's leg is offered in the old hub. The news of the move and of the new leg come on two
// lines, in either order, and the move may first read as no identifier at all: every order
// writes the same two conversations, the transferring leg's ended as forwarded. A leg whose
// switchboard call is still in the hub stays, and a new leg makes a conference with it.
TEST_P(TrackingTest, ABlindTransferWritesTheSameConversationsWhateverTheOrderOfItsNews)
{
    // Steps after the transfer: 'm' the moved leg tells its own hub, '0' it tells no
    // identifier, 'n' the new leg is reported.
    const struct {
        const char* steps;
    } orders[] = {{"mn"}, {"0mn"}, {"nm"}, {"n0m"}, {"0nm"}};
    Load();
    std::int32_t hub = 40;
    std::vector<std::string> expected;
    auto inHub = [](const ComPtr<CStandInCall>& c, std::int32_t state, std::int32_t id) {
        auto engine = CStandInEngineCall::Make();
        engine->SetState(KELvo::CCR_STATE(state));
        engine->SetHub(id);
        c->SetEngineCall(engine);
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(order.steps);
        hub += 10;
        const std::int32_t own = hub + 1;
        seconds_ = 0;
        auto trunk = Call(u"PSTN/1", hub, false);
        auto attendant = Call(u"SIP/100", hub, false);
        inHub(trunk, 0x40, hub);
        inHub(attendant, 0x40, hub);
        Add(trunk);
        Add(attendant);
        State(trunk, T::CS_CONNECTED);
        State(attendant, T::CS_CONNECTED);
        Tick();
        // The transfer: the switchboard has moved the attendant's leg before it offers the new one.
        inHub(attendant, 265, own);
        auto bob = Call(u"SIP/101", hub, false);
        inHub(bob, 0x20, hub);
        for (const char* step = order.steps; *step; ++step) {
            if (*step == 'n') {
                Add(bob);
                continue;
            }
            attendant->SetId(*step == 'm' ? own : 0);
            EXPECT_EQ(logger_->OnCallInfoChanged(attendant->Info()), Platform::S_OK);
        }
        EXPECT_EQ(Pairs(hub, {{"T", trunk}, {"A", attendant}, {"B", bob}}), (std::vector<std::string>{"T>B t2 c"}));
        EXPECT_TRUE(logger_->Pairs(own).empty());
        Tick();
        State(bob, T::CS_CONNECTED);
        Tick();
        Remove(attendant);
        EndState(bob, 256);
        Remove(bob);
        Remove(trunk);
        expected.push_back("PSTN/1>SIP/100 t2 s0 b0 e1 d265");
        expected.push_back("PSTN/1>SIP/101 t2 s1 b2 e3 d256");
        EXPECT_EQ(SystemRows(), expected);
        EXPECT_EQ(logger_->TrackedCalls(), 0u);
    }

    // No transfer: a third leg in the hub joins the two that are still there.
    auto trunk = Call(u"PSTN/1", 90, false);
    auto attendant = Call(u"SIP/100", 90, false);
    auto bob = Call(u"SIP/101", 90, false);
    for (const auto* leg : {&trunk, &attendant, &bob}) {
        inHub(*leg, 0x40, 90);
        Add(*leg);
    }
    EXPECT_EQ(Sorted(Pairs(90, {{"T", trunk}, {"A", attendant}, {"B", bob}})),
              (std::vector<std::string>{"A>B t3", "T>A t3", "T>B t3"}));
    for (const auto* leg : {&bob, &attendant, &trunk}) Remove(*leg);
}

// A call that binds only when its state or information tells its identifier.
TEST_P(TrackingTest, LateIdentifierBindsOnStateChange)
{
    Load();
    auto a = Call(u"SIP/100", 0, true);
    auto b = Call(u"SIP/101", 0, false);
    Add(a);
    Add(b);
    a->SetId(30);
    State(a, T::CS_INPROGRESS);
    b->SetId(30);
    State(b, T::CS_CONNECTED);
    EXPECT_EQ(Pairs(30, {{"A", a}, {"B", b}}), (std::vector<std::string>{"A>B t2 c"}));
    Remove(a);
    Remove(b);
    EXPECT_EQ(SystemRows(), (std::vector<std::string>{"SIP/100>SIP/101 t2 s0 b- e0 d256"}));
}

// The handler may let go of a call before it reports the removal: the logger's own
// reference keeps it, so pairing a later leg with it reads a live object (the sanitizers
// watch), and its removal still ends its pair.
TEST_P(TrackingTest, ACallReleasedBeforeItsRemovalStaysUsable)
{
    Load();
    T::ITCallInfo* raw = nullptr;
    {
        auto a = Call(u"SIP/100", 40, true);
        a->SetState(T::CS_CONNECTED);
        Add(a);
        raw = a->Info();
    }
    auto b = Call(u"SIP/101", 40, false);
    Add(b);
    EXPECT_EQ(Pairs(40, {{"B", b}}), (std::vector<std::string>{"?>B t2 c"}));
    EXPECT_EQ(logger_->OnRemoveCall(raw), Platform::S_OK);
    Remove(b);
    EXPECT_EQ(SystemRows(), (std::vector<std::string>{"SIP/100>SIP/101 t2 s0 b- e0 d256"}));
    EXPECT_EQ(logger_->TrackedCalls(), 0u);
}

// A mandatory query that fails ends the notification with its result and leaves the call
// untracked; the locator's failure to know the line is one of them.
TEST_P(TrackingTest, FailedMandatoryQueriesLeaveTheCallUntracked)
{
    Load();
    auto a = Call(u"SIP/100", 50, true);
    a->FailAddress(Platform::E_ACCESSDENIED);
    EXPECT_EQ(logger_->OnAddCall(a->Info()), Platform::E_ACCESSDENIED);
    EXPECT_EQ(logger_->TrackedCalls(), 0u);
    auto unknown = Call(u"SIP/999", 50, true);
    EXPECT_TRUE(Platform::FAILED(logger_->OnAddCall(unknown->Info())));
    EXPECT_EQ(logger_->TrackedCalls(), 0u);
    a->FailAddress(Platform::S_OK);
    Add(a);
    EXPECT_EQ(logger_->TrackedCalls(), 1u);
    EXPECT_EQ(logger_->OnAddCall(nullptr), Platform::E_POINTER);
    Remove(a);
}

} // namespace
} // namespace KELvo::CallLedger::Tests
