// The phone session's operations over the live distributor: placed calls and multi-dial
// with the number check and the wait for the new request on the module clock, call-backs
// with their campaign settings and do-not-call lists, prompt requests and the prompt
// locations they accept, personal greetings, activity codes, request data and the call
// operations that go to a call's controls.
#include "Components/Acd/AgentDesk/DeskErrors.h"
#include "Components/Acd/AgentDesk/PhoneCampaign.h"
#include "Components/Acd/AgentDesk/tests/PhoneFixture.h"
#include "Components/Acd/Common/CampaignSettings.h"
#include "Platform/Com/ClassRegistry.h"

#include <fstream>
#include <thread>

namespace KELvo::Acd::Desk::Tests {
namespace {

using namespace Platform;
using Strings = std::vector<std::string>;

// Request properties with empty attributes, priority 0 and no property, so what a case finds
// beyond them in a request was put there by the operation itself.
constexpr char16_t kNoProps[] = u"<new_request_props version=\"2\" id=\"\" dn=\"\" url=\"\" priority=\"0\" cust_id=\"\">"
                                u"<properties count=\"0\"></properties></new_request_props>";

// The handler of a queue's new requests, as the outbound module would be: it notes each one,
// and handles those of a kind the case names: it subscribes as their handler, ends their
// initialisation and puts them into the state the case names.
class CQueueHandler final : public ComObject<CQueueHandler, IACDQueueNotification, IACDSessionHandlerNotification> {
public:
    // Read without the lock in OnRequestAdded, so a case fills it before it makes a request. A
    // kind that is missing here is noted but neither initialised nor moved to a state; the
    // time-out case relies on that.
    std::map<std::u16string, std::int32_t> answer; // kind -> state
    HRESULT OnRequestAdded(IACDCustomerSession* request) override
    {
        Bstr kind;
        request->get_Type(&kind);
        {
            // The lock covers only the list, so none of the calls into the request below runs
            // while it is held.
            std::lock_guard g(lock_);
            requests_.emplace_back(request);
        }
        auto found = answer.find(std::u16string(kind.View()));
        if (found != answer.end()) {
            ComPtr<IConnectionPointContainer> container;
            ComPtr<IConnectionPoint> point;
            DWORD cookie = 0;
            // The handler subscribes before the initialisation ends and the state changes, so it
            // is already listening when those steps let the request be taken. The && also keeps
            // FindConnectionPoint from being called on a null container.
            if (SUCCEEDED(request->QueryInterface(IID_IConnectionPointContainer, container.PutVoid())) &&
                SUCCEEDED(container->FindConnectionPoint(IID_IACDSessionHandlerNotification, point.Put())))
                point->Advise(static_cast<IACDSessionHandlerNotification*>(this), &cookie);
            ComPtr<IACDSessionManager> manager;
            if (SUCCEEDED(request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()))) manager->FinishInitialization();
            // Comes last of the steps on the request, because the operation that opened it may be
            // waiting for just this state.
            request->put_State(found->second);
        }
        // Counted after everything else, so a case that has waited for `added` finds the request
        // in Last() and already in the state named for it.
        added.Add();
        return S_OK;
    }
    HRESULT OnRequestRemoved(IACDCustomerSession*) override { return S_OK; }
    HRESULT InitOnAdvise(IACDCustomerSessionCollection*) override { return S_OK; }
    HRESULT OnAction(std::int32_t, const Bstr&, const Variant&) override { return S_OK; }
    // Shows that a request went on to a connection, which `added` alone does not.
    HRESULT OnStartConnection(IACDDistribution*) override
    {
        started.Add();
        return S_OK;
    }
    HRESULT OnSessionEnded() override { return S_OK; }
    // Null while no request has been noted, so cases wait for `added` first. With several queues
    // watched it is the latest of them all.
    ComPtr<IACDCustomerSession> Last()
    {
        std::lock_guard g(lock_);
        return requests_.empty() ? nullptr : requests_.back();
    }
    std::vector<ComPtr<IACDCustomerSession>> All()
    {
        std::lock_guard g(lock_);
        return requests_;
    }
    // Closes every request noted and lets them go.
    void CloseAll()
    {
        // The list is swapped out under the lock and the requests are closed without it, so a
        // notification that a Close brings about can still take the lock.
        std::vector<ComPtr<IACDCustomerSession>> all;
        {
            std::lock_guard g(lock_);
            all.swap(requests_);
        }
        for (auto& r : all) r->Close();
    }
    Testing::Counter added, started;

private:
    std::mutex lock_;
    std::vector<ComPtr<IACDCustomerSession>> requests_;
};

// The description the last failure left with the thread.
std::string LastError()
{
    // GetErrorInfo takes the error off the thread, so a second call gives an empty text. In the
    // checks below it stands after <<, where it runs only when the check has failed.
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK || !info) return "";
    Bstr d;
    info->GetDescription(&d);
    return d.Utf8();
}

class PhoneOperationsTest : public PhoneFixture {
protected:
    void SetUp() override
    {
        PhoneFixture::SetUp();
        ASSERT_EQ(RegisterModule(KELVO_PROPERTY_SET_MODULE), S_OK);
        // An ASSERT that fails inside OpenPhone only leaves OpenPhone; without this wrapper the
        // set-up would carry on with a phone session that is not ready.
        ASSERT_NO_FATAL_FAILURE(OpenPhone());
        Watch(personal_.Get());
    }
    void TearDown() override
    {
        // The handler stops listening first, so no new request is noted while the noted ones are
        // closed. They close before the base's TearDown, which waits for the agent session to have
        // no party left and could be held up by a placed call still open.
        for (auto& [point, cookie] : watched_) point->Unadvise(cookie);
        watched_.clear();
        handler_->CloseAll();
        handler_.Reset();
        PhoneFixture::TearDown();
    }
    // One handler serves every watched queue, so `added` counts their requests together. The point
    // and its cookie are kept because both are needed to unsubscribe.
    void Watch(IACDQueue* queue)
    {
        ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(queue->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()), S_OK);
        ComPtr<IConnectionPoint> point;
        ASSERT_EQ(container->FindConnectionPoint(IID_IACDQueueNotification, point.Put()), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(static_cast<IACDQueueNotification*>(handler_.Get()), &cookie), S_OK);
        watched_.emplace_back(point, cookie);
    }
    static std::string Text(IACDCustomerSession* r, const char16_t* name)
    {
        Variant v;
        EXPECT_EQ(r->get_Property(Bstr(name), &v), S_OK);
        Variant t;
        if (v.IsEmpty() || FAILED(ChangeType(t, v, VT_BSTR))) return "<none>";
        return t.Str().Utf8();
    }
    // Reads the settings back from the request's text, so a case can check single fields without
    // depending on how the text is laid out. The property must hold a string.
    static CCampaignSettings Campaign(IACDCustomerSession* r)
    {
        Variant v;
        EXPECT_EQ(r->get_Property(Bstr(u"CampaignProperties"), &v), S_OK);
        CCampaignSettings s;
        Acd::ParseCampaignSettings(v.Str(), s, AbsentName::ReadsEmpty);
        return s;
    }
    // The class reaches IUnknown through more than one interface, so the conversion has to name
    // the one to go through.
    IUnknown* Unk(CControlStandIn* c) { return static_cast<IAgentCallControl*>(c); }

    ComPtr<CQueueHandler> handler_ = CQueueHandler::Make();
    std::vector<std::pair<ComPtr<IConnectionPoint>, DWORD>> watched_;
};
// The cases are parameterised and run only through this line, once each, with the Sqlite backend.
INSTANTIATE_TEST_SUITE_P(Sqlite, PhoneOperationsTest, ::testing::Values(Acd::Tests::Backend::Sqlite),
                         Acd::Tests::BackendName);

TEST_P(PhoneOperationsTest, PlacedNumbersAreCheckedAndKeptAsGiven)
{
    // Without an answer for this kind the accepted row would sit in its wait for the new request,
    // on a clock that nobody advances here.
    handler_->answer[u"Outbound"] = CustomerState(u"Waiting");
    struct Case {
        const char16_t* numbers;
        HRESULT expected;
    };
    // An empty number between two separators counts as no number, just as an empty text does, and
    // a letter is refused with an error of its own. A single separator at the end is accepted.
    const Case cases[] = {
        {u"2001;;2002", kErrNoNumber},
        {u"20x1", kErrUndialableCharacter},
        {u"", kErrNoNumber},
        {u"2001;", S_OK},
    };
    for (const Case& c : cases) {
        // Taken afresh for each row, so a row's check does not depend on how many requests the
        // earlier rows opened.
        const int before = handler_->added.Value();
        EXPECT_EQ(phone_->PlaceCall(Bstr(c.numbers), Bstr(kNoProps), VARIANT_FALSE), c.expected)
            << Bstr(c.numbers).Utf8() << " " << LastError();
        if (c.expected == S_OK)
            EXPECT_TRUE(handler_->added.WaitFor(before + 1));
        else
            EXPECT_EQ(handler_->added.Value(), before) << "a refused text opens no request";
    }
    // Only the last row opens a request, so this is the one for "2001;".
    ComPtr<IACDCustomerSession> placed = handler_->Last();
    ASSERT_TRUE(placed);
    EXPECT_TRUE(handler_->started.WaitFor(1)) << "taken by the agent";
    Bstr address;
    // The address and the number property keep the trailing separator, although the translator is
    // asked about "2001" alone. It is asked just once in all, so the refused texts never got as
    // far as the rights check.
    ASSERT_EQ(placed->get_Address(&address), S_OK);
    EXPECT_EQ(address.Utf8(), "2001;");
    EXPECT_EQ(Text(placed.Get(), u"PhoneNumber"), "2001;");
    EXPECT_EQ(Text(placed.Get(), u"Priority"), "0");
    // The agent's rights judge the number.
    EXPECT_EQ(services_.Asked(), Strings{Bstr(kAnnSid).Utf8() + " 2001"});
    // 16 | 1 is 17: the bit that means valid is still set, and the number is refused all the same
    // because of the other bit.
    services_.Rate(u"2009", 16 | 1);
    EXPECT_EQ(phone_->PlaceCall(Bstr(u"2009"), Bstr(kNoProps), VARIANT_FALSE), kErrForbiddenNumber);
}

TEST_P(PhoneOperationsTest, MultiDialDiffersFromPlaceCallOnlyInEnableMultidial)
{
    handler_->answer[u"Outbound"] = CustomerState(u"Waiting");
    ASSERT_EQ(phone_->PlaceCall(Bstr(u"2001"), Bstr(kNoProps), VARIANT_TRUE), S_OK) << LastError();
    ASSERT_TRUE(handler_->added.WaitFor(1));
    ComPtr<IACDCustomerSession> placed = handler_->Last();
    ASSERT_EQ(phone_->MultiDial(Bstr(u"2001"), Bstr(kNoProps), VARIANT_TRUE), S_OK) << LastError();
    ASSERT_TRUE(handler_->added.WaitFor(2));
    ComPtr<IACDCustomerSession> multi = handler_->Last();
    // Were both pointers the same request, the comparison below would hold without proving
    // anything.
    ASSERT_NE(placed.Get(), multi.Get());
    CCampaignSettings a = Campaign(placed.Get()), b = Campaign(multi.Get());
    EXPECT_FALSE(a.multiDial);
    EXPECT_TRUE(b.multiDial);
    EXPECT_TRUE(a.playCallProgressTone);
    // Every redial rule is cut to one attempt for a placed call; default settings have more, such
    // as 3 for busy, as the call-back case shows.
    for (const CRedialRule& rule : a.redial) EXPECT_EQ(rule.attempts, 1);
    // The one expected difference is levelled out first. Comparing the formatted texts then covers
    // every other setting they contain, with no need to list them.
    b.multiDial = false;
    EXPECT_EQ(FormatCampaignSettings(a).Utf8(), FormatCampaignSettings(b).Utf8());
    EXPECT_EQ(Text(placed.Get(), u"PhoneNumber"), Text(multi.Get(), u"PhoneNumber"));
}

TEST_P(PhoneOperationsTest, ANewRequestThatDoesNotReachItsStateIsLeftToTheDistributor)
{
    // No answer is set in this case, so the request is noted but never moves on. The count of
    // sleeps is taken before the thread starts, so waiting for one more proves that the operation
    // has reached its wait; advancing the clock earlier could miss it.
    const auto sleeps = clock_.sleepsBegun();
    HRESULT placed = S_OK;
    // PlaceCall blocks on the module clock, and that clock moves only when the case advances it,
    // so the call needs a thread of its own.
    std::thread place([&] { placed = phone_->PlaceCall(Bstr(u"2001"), Bstr(kNoProps), VARIANT_FALSE); });
    ASSERT_TRUE(clock_.waitForSleepsBegun(sleeps + 1));
    // The two steps add up to exactly kNewRequestWaitMs, so the wait has to end at its limit and
    // may not need a millisecond more.
    clock_.advance(std::chrono::milliseconds(kNewRequestWaitMs - 1));
    clock_.advance(std::chrono::milliseconds(1));
    place.join();
    // Read only after the join, which makes the other thread's write visible here.
    EXPECT_EQ(placed, kErrRequestTimeout);
    ASSERT_TRUE(handler_->added.WaitFor(1));
    ComPtr<IACDCustomerSession> left = handler_->Last();
    ASSERT_TRUE(left);
    std::int32_t state = 0;
    EXPECT_EQ(left->get_State(&state), S_OK) << "not closed";
    // A prompt request waits for "Initialized" alike.
    const auto again = clock_.sleepsBegun();
    // The location is one that PlayPrompt accepts, so the failure below can only come from the
    // wait and not from the location check.
    HRESULT prompt = S_OK;
    std::thread play([&] { prompt = phone_->PlayPrompt(Bstr(u"mr:Prompts\\hello"), Bstr(u""), Bstr(kNoProps)); });
    ASSERT_TRUE(clock_.waitForSleepsBegun(again + 1));
    clock_.advance(std::chrono::milliseconds(kNewRequestWaitMs));
    play.join();
    EXPECT_EQ(prompt, kErrRequestTimeout);
    // Two in all: the placed call's request, which was left open, and the prompt's.
    EXPECT_TRUE(handler_->added.WaitFor(2));
}

TEST_P(PhoneOperationsTest, PromptsComeFromTheStoreOrTheStateFolderOnly)
{
    // Both kinds need an answer, since every accepted location is used twice, for playing and for
    // editing, and each use waits for its request.
    handler_->answer[u"PromptPlayer"] = CustomerState(u"Initialized");
    handler_->answer[u"Dictaphone"] = CustomerState(u"Initialized");
    // The file has to exist: "missing.wav" in the same folder is refused. The braces around the
    // stream close it, so the file is complete before it is used.
    const std::filesystem::path inside = Platform::StateDir() / "greeting.wav";
    { std::ofstream(inside) << "RIFF"; }
    struct Case {
        std::u16string file;
        HRESULT expected;
    };
    // Being in the right place is not enough. Beside a path outside the folder, the refused rows
    // are one that starts inside and climbs out with "..", a store location containing "..", a
    // missing file, the folder itself and an empty text.
    const Case cases[] = {
        {u"mr:Prompts\\hello", S_OK},
        {inside.u16string(), S_OK},
        {u"/etc/passwd", E_ACCESSDENIED},
        {(Platform::StateDir() / ".." / ".." / "etc" / "x").u16string(), E_ACCESSDENIED},
        {u"mr:PersonalGreetings\\..\\..\\other", E_ACCESSDENIED},
        {(Platform::StateDir() / "missing.wav").u16string(), E_ACCESSDENIED},
        {Platform::StateDir().u16string(), E_ACCESSDENIED},
        {u"", E_ACCESSDENIED},
    };
    int made = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(phone_->PlayPrompt(Bstr(c.file), Bstr(u""), Bstr(kNoProps)), c.expected) << Bstr(c.file).Utf8();
        EXPECT_EQ(phone_->EditPrompt(Bstr(c.file), Bstr(u""), Bstr(kNoProps)), c.expected) << Bstr(c.file).Utf8();
        // An accepted row opens one request for playing and one for editing. Two rows are
        // accepted, so `made` ends at 4.
        made += c.expected == S_OK ? 2 : 0;
    }
    ASSERT_TRUE(handler_->added.WaitFor(made));
    EXPECT_EQ(handler_->added.Value(), made) << "a refused location opens no request";
    // The rows after the second open nothing, so the last request is the one from editing
    // `inside`.
    ComPtr<IACDCustomerSession> last = handler_->Last();
    Bstr kind;
    ASSERT_EQ(last->get_Type(&kind), S_OK);
    EXPECT_EQ(kind.Utf8(), "Dictaphone");
    EXPECT_EQ(Text(last.Get(), u"FileName"), inside.string());
}

TEST_P(PhoneOperationsTest, GreetingsOfTheEmptyQueueIdAreThePersonalQueues)
{
    Bstr personalId;
    ASSERT_EQ(personal_->get_QueueID(&personalId), S_OK);
    // The greeting is stored under the personal queue's real id, so the empty id finds it only if
    // the session turns one into the other.
    services_.AddGreeting(std::u16string(personalId.View()));
    // A recognisable value set beforehand shows whether the call wrote its result. For the queue
    // without a greeting, S_FALSE comes back and the text stays as it was.
    Bstr greeting(u"untouched");
    EXPECT_EQ(phone_->GetOnAnswerGreeting(Bstr(u""), &greeting), S_OK);
    EXPECT_EQ(greeting.Utf8(), "mr:PersonalGreetings\\" + personalId.Utf8());
    auto sales = MakeQueue(u"Sales", u"{D1E5A1E5-0000-0000-0000-000000000001}");
    greeting = Bstr(u"untouched");
    EXPECT_EQ(phone_->GetOnAnswerGreeting(Bstr(u"{D1E5A1E5-0000-0000-0000-000000000001}"), &greeting), S_FALSE);
    EXPECT_EQ(greeting.Utf8(), "untouched");
    EXPECT_EQ(phone_->GetOnAnswerGreeting(Bstr(u""), nullptr), E_INVALIDARG);

    ASSERT_EQ(phone_->SetOnAnswerGreeting(Bstr(u"mr:Prompts\\mine"), Bstr(u"")), S_OK) << LastError();
    Variant set;
    // Setting a greeting is kept with the agent, in a property whose name ends in the queue's id,
    // so here too the empty id was turned into the personal queue's.
    ASSERT_EQ(ann_->get_Property(Bstr(u"PersonalGreeting" + std::u16string(personalId.View())), &set), S_OK);
    EXPECT_EQ(set.Str().Utf8(), "mr:Prompts\\mine");

    ASSERT_EQ(phone_->RemoveOnAnswerGreeting(Bstr(u"")), S_OK);
    EXPECT_EQ(services_.DeletedGreetings(), Strings{"PersonalGreetings [] 0 all"}) << "the empty id is not resolved";
    // The name is the one OpenPhone gave to Init; the store is opened for that user and not for
    // the account "KELVO\ann".
    for (const std::string& user : services_.StoreUsers()) EXPECT_EQ(user, "ann-user");

    // Recording asks for a Dictaphone request at the greeting's item; a display name that
    // would change the item's path is refused.
    handler_->answer[u"Dictaphone"] = CustomerState(u"Initialized");
    // The display name becomes the last part of the item's path. An apostrophe and a blank do not
    // alter the path and are kept as they are.
    ASSERT_EQ(sales->put_DisplayName(Bstr(u"Ann's line")), S_OK);
    EXPECT_EQ(phone_->RecordOnAnswerGreeting(Bstr(u"{D1E5A1E5-0000-0000-0000-000000000001}")), S_OK) << LastError();
    // The greeting belongs to Sales, but only the personal queue is watched here, so a count of 1
    // shows where the request was opened.
    ASSERT_TRUE(handler_->added.WaitFor(1)) << "in the personal queue";
    EXPECT_EQ(Text(handler_->Last().Get(), u"FileName"),
              "mr:PersonalGreetings\\{D1E5A1E5-0000-0000-0000-000000000001}\\Ann's line");
    // Both kinds of slash are refused, and so are two dots anywhere in the name: "x..y" fails like
    // "..", although it would not climb by itself.
    for (const char16_t* name : {u"a\\b", u"a/b", u"..", u"x..y"}) {
        ASSERT_EQ(sales->put_DisplayName(Bstr(name)), S_OK);
        EXPECT_EQ(phone_->RecordOnAnswerGreeting(Bstr(u"{D1E5A1E5-0000-0000-0000-000000000001}")), E_INVALIDARG)
            << Bstr(name).Utf8();
    }
}

TEST_P(PhoneOperationsTest, ActivityCodesAndRequestDataOfACall)
{
    ComPtr<IACDDistribution> distribution;
    ComPtr<IACDCustomerSession> request = Hand(&distribution);
    ComPtr<CCallDistribution> d;
    // The distributor tells the phone session of the request some time after Hand returns, so the
    // case waits until call 1 is known before using it.
    ASSERT_TRUE(Testing::Eventually([&] { return phone_->GetDistribution(1, d); }));
    EXPECT_EQ(phone_->SetActivityCode(1, Bstr(u"")), S_OK) << "a code the distributor refuses changes nothing";
    // For a call it does not know, SetActivityCode answers S_FALSE, which is no failure.
    // SetCustomerID, get_URL and Hold fail with kErrUnknownCall for the same id further down.
    EXPECT_EQ(phone_->SetActivityCode(9, Bstr(u"Sold")), S_FALSE);
    EXPECT_EQ(phone_->SetActivityCode(1, Bstr(u"Sold")), S_OK);
    std::int32_t sold = 0, state = 0;
    // Registering the name once more gives the number it already has, so the request's state can
    // be compared with it without a fixed number in the case.
    ASSERT_EQ(connection_->RegisterCustomState(Bstr(u"Sold"), ACDObjectsType_CustomerSession, Bstr(), &sold), S_OK);
    ASSERT_EQ(request->get_State(&state), S_OK);
    EXPECT_EQ(state, sold);

    EXPECT_EQ(phone_->SetCallProperty(1, Bstr(u"Order"), Variant(std::int32_t(42))), S_OK);
    Variant order;
    EXPECT_EQ(phone_->GetCallProperty(1, Bstr(u"Order"), &order), S_OK);
    EXPECT_EQ(order.I4(), 42);
    EXPECT_EQ(phone_->SetDisplayName(1, Bstr(u"Mr. Smith")), S_OK);
    EXPECT_EQ(Text(request.Get(), u"DisplayName"), "Mr. Smith");
    EXPECT_EQ(phone_->SetPriority(1, 7), S_OK);
    std::int32_t priority = 0;
    ASSERT_EQ(request->get_RelativePriority(&priority), S_OK);
    EXPECT_EQ(priority, 7);
    // The URL is kept in the request as the property "PopupURL", where the check below finds it
    // without going through the phone session.
    EXPECT_EQ(phone_->put_URL(1, Bstr(u"http://crm/1")), S_OK);
    Bstr url;
    EXPECT_EQ(phone_->get_URL(1, &url), S_OK);
    EXPECT_EQ(url.Utf8(), "http://crm/1");
    EXPECT_EQ(Text(request.Get(), u"PopupURL"), "http://crm/1");

    // Turns a failing result into a raised error and catches it as a pair of code and description,
    // so one comparison covers both. The description differs from method to method although the
    // code is the same.
    const auto unknown = [&](auto&& call) { return Acd::Tests::Raised([&] { CheckComResult(call()); }); };
    using Raised = std::pair<HRESULT, std::string>;
    EXPECT_EQ(unknown([&] { return phone_->SetCustomerID(9, Bstr(u"c")); }),
              (Raised{kErrUnknownCall, "Assertion failed - GetRequestByCallID(call_id,&request)"}));
    EXPECT_EQ(unknown([&] { return phone_->get_URL(9, &url); }), (Raised{kErrUnknownCall, "Assertion failed - i != m_Calls.end()"}));
    EXPECT_EQ(unknown([&] { return phone_->Hold(9); }),
              (Raised{kErrUnknownCall, "Assertion failed - GetDistribution(call_id,__spDistribution)"}));
    EXPECT_EQ(phone_->MergeInConference(1, 2), E_NOTIMPL);
    EXPECT_EQ(phone_->DeletePrompt(Bstr(u"x")), E_NOTIMPL);

    // The call operations go to the call's controls.
    auto control = CControlStandIn::Make(CControlStandIn::kCall);
    ASSERT_EQ(distribution->SetControl(Unk(control.Get())), S_OK);
    // The session subscribes on its own time, and an event fired before that would be lost. This
    // control offers call control only, so one sink is all there will be.
    ASSERT_TRUE(Testing::Eventually([&] { return control->Subscribers() == 1; }));
    // GetInfo reported operations 0, so the session refuses Hold by itself and the control is not
    // asked.
    EXPECT_EQ(phone_->Hold(1), kErrCallOperationRefused);
    // The event replaces the operations known so far. With these two bits Hold and
    // ConsultativePlay get through, while Unhold is still refused because its bit is not among
    // them.
    control->CallState(2, 0, CallOperation::Hold | CallOperation::ConsultativeCall);
    EXPECT_EQ(phone_->Hold(1), S_OK);
    EXPECT_EQ(phone_->ConsultativePlay(1, Bstr(u"mr:Prompts\\wait")), S_OK);
    EXPECT_EQ(phone_->Unhold(1), kErrCallOperationRefused);
    // The whole list is compared, which also proves that the two refused operations never reached
    // the control.
    EXPECT_EQ(control->Calls(), (Strings{"GetInfo", "Hold", "ConsultativePlay mr:Prompts\\wait"}));
}

TEST_P(PhoneOperationsTest, CallBackDialingModes)
{
    struct Row {
        std::int32_t code;
        std::int32_t mode;
        bool tones, multi;
    };
    // The first three codes give modes 0 to 2 with both flags off; later ones add tones,
    // multi-dial or both. The modes do not rise with the codes: 5 gives mode 1 and 7 gives mode 0.
    // Code 10 and the negative ones end at mode 0 with both flags off.
    const Row rows[] = {{1, 0, false, false}, {2, 1, false, false}, {3, 2, false, false}, {4, 0, true, false},
                        {5, 1, true, false},  {6, 1, false, true},  {7, 0, false, true},  {8, 1, true, true},
                        {9, 0, true, true},   {10, 0, false, false}, {-1, 0, false, false}, {-5, 0, false, false}};
    for (const Row& r : rows) {
        // The settings start with values the rows have to change: mode 3 is in no row, and both
        // flags are on, so a flag that was not cleared shows up. `previewMode` must come through
        // unchanged.
        CCampaignSettings s;
        s.dialingMode = 3;
        s.playCallProgressTone = true;
        s.multiDial = true;
        s.previewMode = true;
        CallBackSettings cb;
        cb.dialingMode = r.code;
        ApplyCallBackSettings(cb, s);
        EXPECT_EQ(s.dialingMode, r.mode) << r.code;
        EXPECT_EQ(s.playCallProgressTone, r.tones) << r.code;
        EXPECT_EQ(s.multiDial, r.multi) << r.code;
        EXPECT_TRUE(s.previewMode) << r.code;
    }
    // Code 0 differs from the negative codes: it leaves the campaign's mode and flags as they
    // were.
    CCampaignSettings kept;
    kept.dialingMode = 3;
    kept.playCallProgressTone = true;
    CallBackSettings zero;
    zero.dialingMode = 0;
    // Only the fields given here replace the campaign's values. For no answer, the attempts become
    // 9 while the time-out stays 600; for busy it is the other way round, with a time-out of 30
    // and the attempts still 3.
    zero.noAnswerAttempts = 9;
    zero.busyRedialTimeout = 30;
    zero.recurrenceType = 2;
    ApplyCallBackSettings(zero, kept);
    EXPECT_EQ(kept.dialingMode, 3);
    EXPECT_TRUE(kept.playCallProgressTone);
    EXPECT_EQ(kept.redial[kNoAnswer].attempts, 9);
    EXPECT_EQ(kept.redial[kNoAnswer].redialTimeout, 600) << "-1 keeps the campaign's value";
    EXPECT_EQ(kept.redial[kBusy].redialTimeout, 30);
    EXPECT_EQ(kept.redial[kBusy].attempts, 3);
    EXPECT_EQ(kept.connectedPriority, 51);
    EXPECT_EQ(kept.recurrenceType, 2);
    EXPECT_EQ(kept.redial[kError].attempts, 10);
}

TEST_P(PhoneOperationsTest, CallBacksCarryTheirSettingsAndAreCheckedAgainstTheCampaignsLists)
{
    // The personal queue's campaign names a do-not-call list and a prefix.
    CCampaignSettings own;
    // The prefix goes into the number the translator is asked about, giving "95550123", but not
    // into the do-not-call check: the list holds "5550199" without it and still matches.
    own.prefix = Bstr(u"9");
    own.doNotCall = {u"dnc1"};
    Variant text(FormatCampaignSettings(own));
    ASSERT_EQ(personal_->put_Property(Bstr(u"CampaignProperties"), &text), S_OK);
    services_.AddDoNotCallList(u"dnc1", {u"5550199"});
    // Fields at -1 leave the campaign's values alone. The ones that count are recurrence 1 with
    // period 2, five attempts when nobody answers, and dialling mode 6.
    const std::u16string callBack =
        u"<cb version=\"2\" connected_priority=\"-1\" start_time0=\"0\" start_time1=\"1088648448\" end_time0=\"0\" "
        u"end_time1=\"0\" recurrence_type=\"1\" recurrence_flags=\"0\" recurrence_period=\"2\" busy_redial_timeout=\"-1\" "
        u"noanswer_redial_timeout=\"-1\" noanswer_attempts=\"5\" busy_attempts=\"-1\" daily_noanswer_attempts=\"-1\" "
        u"daily_busy_attempts=\"-1\" first_day_noanswer_attempts=\"-1\" first_day_busy_attempts=\"-1\" "
        u"noanswer_priority_decrement=\"-1\" busy_priority_decrement=\"-1\" noanswer_timeout=\"-1\" dialing_mode=\"6\"/>";
    EXPECT_EQ(phone_->CreateCallBack(Bstr(u"5550199"), Bstr(u""), Bstr(kNoProps), Bstr(callBack)), kErrDoNotCall);
    EXPECT_EQ(handler_->added.Value(), 0);
    // No answer is set for any kind and the clock is not advanced, so a success here also shows
    // that CreateCallBack does not wait for the new request to reach a state.
    ASSERT_EQ(phone_->CreateCallBack(Bstr(u"5550123"), Bstr(u""), Bstr(kNoProps), Bstr(callBack)), S_OK) << LastError();
    ASSERT_TRUE(handler_->added.WaitFor(1));
    ComPtr<IACDCustomerSession> made = handler_->Last();
    ASSERT_TRUE(made);
    VARIANT_BOOL restorable = VARIANT_FALSE;
    ASSERT_EQ(made->get_IsRestorable(&restorable), S_OK);
    EXPECT_TRUE(restorable);
    EXPECT_EQ(Text(made.Get(), u"PhoneNumber"), "5550123");
    EXPECT_EQ(Text(made.Get(), u"RecurrenceType"), "1");
    EXPECT_EQ(Text(made.Get(), u"RecurrencePeriod"), "2");
    // Dialling mode 6 of the text arrives as mode 1 with multi-dial on. No answer has the 5
    // attempts given, and busy keeps 3 because its field was -1.
    const CCampaignSettings s = Campaign(made.Get());
    EXPECT_EQ(s.dialingMode, 1);
    EXPECT_TRUE(s.multiDial);
    EXPECT_EQ(s.redial[kNoAnswer].attempts, 5);
    EXPECT_EQ(s.redial[kBusy].attempts, 3);
    // The agent's rights for the personal queue, the system user's for a named one.
    EXPECT_EQ(services_.Asked().back(), Bstr(kAnnSid).Utf8() + " 95550123");
    auto sales = MakeQueue(u"Sales", u"{D1E5A1E5-0000-0000-0000-000000000002}");
    // Needed for the count to reach 2, since the next call-back opens its request in this queue
    // and not in the personal one.
    Watch(sales.Get());
    ASSERT_EQ(phone_->CreateCallBack(Bstr(u"5550124"), Bstr(u"{D1E5A1E5-0000-0000-0000-000000000002}"), Bstr(kNoProps),
                                     Bstr(u"")),
              S_OK);
    // Sales has no campaign settings and so no prefix, which is why the number is asked about
    // exactly as given.
    EXPECT_EQ(services_.Asked().back(), Bstr(kSystemSid).Utf8() + " 5550124");
    ASSERT_TRUE(handler_->added.WaitFor(2));
    EXPECT_EQ(Text(handler_->Last().Get(), u"CampaignProperties"), "<none>") << "no call-back settings, no campaign text";
}

} // namespace
} // namespace KELvo::Acd::Desk::Tests
