// The conference, personal-rules and journal wrappers over stand-ins of their server
// objects, called as the channel calls them.
#include "Components/DeskGate/tests/GatewayFixture.h"
#include "Testing/DeskGateClient.h"
#include "Testing/ErrorText.h"

namespace KELvo::DeskGate::Tests {
namespace {

using Platform::E_FAIL;
using Platform::E_INVALIDARG;
using Platform::VT_BSTR;
using Platform::VT_VARIANT;

// Make alone does not initialise the wrapper, so the tests take theirs through here and get it
// with Init already called.
template <class W>
ComPtr<W> Made()
{
    auto w = W::Make();
    w->Init();
    return w;
}

class WrapperTest : public GatewayFixture {};

// The elements come in mixed types on purpose: a number for the text, a date and a plain double
// for the two times, and texts for the three numbers. As a date, 46023.5 is noon on 1 January 2026
// and 46023.75 is 18:00 the same day, so the recorded line shows both kinds reaching the scheduler
// as the same sort of value.
TEST_F(WrapperTest, AddSchedulesAConferenceWithEveryElementConvertedToItsType)
{
    auto book = Made<CWrapperMeetingBook>();
    Variant in = ArrayOf(VT_VARIANT, {Variant(42), Variant::Date(46023.5), Variant(46023.75), Variant(u"1"), Variant(u"2"),
                                      Variant(u"30")}),
            out;
    ASSERT_EQ(book->InvokeMethod(Bstr(u"Add"), &in, &out), S_OK) << Testing::ErrorDescription();
    EXPECT_EQ(out, Variant(u"1"));
    ASSERT_EQ(tasks_->calls.size(), 1u);
    EXPECT_EQ(tasks_->calls[0], "Add KELvo.ORB:!{3361B80E-D28C-4438-8D28-6F100CB42FEF} Conference '42' 46023.500000 "
                                "46023.750000 1 2 30 acl null");
}

// The cases stop at different stages: the array check, the count, the element type and the
// conversion of a single element. Texts such as "1" are converted when they sit in an array of
// variants, but an array of strings is refused whole with E_INVALIDARG.
TEST_F(WrapperTest, AddSchedulesNothingForAWrongArgument)
{
    auto book = Made<CWrapperMeetingBook>();
    struct Case {
        const char* what;
        Variant in;
        HRESULT hr;
        std::string description;
    } cases[] = {
        {"five elements", ArrayOf(VT_VARIANT, {Variant(u"p"), Variant(1.0), Variant(2.0), Variant(1), Variant(0)}), E_FAIL,
         "Assertion failed - sa.GetSize() == 6"},
        {"a text that is no date",
         ArrayOf(VT_VARIANT, {Variant(u"p"), Variant(u"no date"), Variant(2.0), Variant(1), Variant(0), Variant(0)}),
         Platform::DISP_E_TYPEMISMATCH, ""},
        {"a scalar", Variant(u"p"), E_FAIL, "Assertion failed - varArgs.vt & VT_ARRAY"},
        {"string elements", ArrayOf(VT_BSTR, {Variant(u"p"), Variant(u"1"), Variant(u"2"), Variant(u"1"), Variant(u"0"),
                                              Variant(u"0")}),
         E_INVALIDARG, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Variant out;
        EXPECT_EQ(book->InvokeMethod(Bstr(u"Add"), &c.in, &out), c.hr);
        // An empty description in the table means that the text is not compared for that case, not
        // that it has to be empty.
        if (!c.description.empty()) EXPECT_EQ(Testing::ErrorDescription(), c.description);
        EXPECT_EQ(out.Type(), Platform::VT_EMPTY);
    }
    // Even the case whose first element is good and whose second fails leaves no trace, so all the
    // elements are converted before the scheduler is called.
    EXPECT_TRUE(tasks_->calls.empty());
}

// Unlike "Add", this method takes a single value and no array, and hands it over in the type it
// came in.
TEST_F(WrapperTest, RemovePassesItsArgumentAndTheSchedulersAnswerOn)
{
    auto book = Made<CWrapperMeetingBook>();
    Variant id(u"7"), index(3), out;
    EXPECT_EQ(book->InvokeMethod(Bstr(u"Remove"), &id, &out), S_OK);
    EXPECT_EQ(book->InvokeMethod(Bstr(u"Remove"), &index, &out), S_OK);
    tasks_->removeResult = Platform::E_ACCESSDENIED;
    EXPECT_EQ(book->InvokeMethod(Bstr(u"Remove"), &id, &out), Platform::E_ACCESSDENIED);
    EXPECT_FALSE(Testing::ErrorDescription().empty());
    EXPECT_EQ(out.Type(), Platform::VT_EMPTY);
    // The number after "Remove" is the variant type: 8 is a string and 3 a 32-bit integer. The
    // refused call is listed too, since the refusal came from the scheduler and not from the
    // wrapper.
    EXPECT_EQ(tasks_->calls, (std::vector<std::string>{"Remove 8 7", "Remove 3 3", "Remove 8 7"}));
    EXPECT_EQ(book->InvokeMethod(Bstr(u"remove"), &id, &out), Platform::E_NOTIMPL);
}

TEST_F(WrapperTest, ThePersonalRulesWrapperPassesTheDataLayersAnswers)
{
    auto rules = Made<CWrapperDataManager>();
    Variant in = ArrayOf(VT_BSTR, {Variant(u"alice"), Variant(u"alice")}), out;
    ASSERT_EQ(rules->InvokeMethod(Bstr(u"CheckForwardCycling"), &in, &out), S_OK);
    EXPECT_EQ(out, Variant(static_cast<std::int32_t>(FC_ONME)));
    in = ArrayOf(VT_BSTR, {Variant(u"alice"), Variant(u"L1")});
    Variant none;
    ASSERT_EQ(rules->InvokeMethod(Bstr(u"ResetData"), &in, &none), S_OK);
    EXPECT_EQ(none.Type(), Platform::VT_EMPTY);
    in = ArrayOf(VT_VARIANT, {Variant(u"alice"), Variant(u"L1")});
    // The same two texts, but held in variants: this wrapper reads strings only and converts
    // nothing.
    EXPECT_EQ(rules->InvokeMethod(Bstr(u"ResetData"), &in, &none), E_INVALIDARG);
    in = ArrayOf(VT_BSTR, {Variant(u"alice"), Variant(u"L1"), Variant(u"x")});
    EXPECT_EQ(rules->InvokeMethod(Bstr(u"ResetData"), &in, &none), E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - sa.GetSize() == 2");
    // Only the two good calls are listed; the one with the wrong element type and the one with
    // three elements ended in the wrapper.
    EXPECT_EQ(data_->calls, (std::vector<std::string>{"CheckForwardCycling alice alice", "ResetData alice L1"}));
}

TEST_F(WrapperTest, OneJournalWrapperPerUserNameAndTheManagersRefusalPassesOn)
{
    // Both spellings are admitted, so that a different answer for the second can only come from
    // how the wrapper keeps its list, not from a refusal.
    journal_->admitted = {u"KELVO\\alice", u"kelvo\\ALICE"};
    auto manager = Made<CWrapperJournalManager>();
    Variant number(5), out;
    // A number is refused and not turned into the name "5".
    EXPECT_EQ(manager->InvokeMethod(Bstr(u"RequestUserJournal"), &number, &out), E_INVALIDARG);
    Variant alice(u"KELVO\\alice"), first, second, otherCase;
    ASSERT_EQ(manager->InvokeMethod(Bstr(u"RequestUserJournal"), &alice, &first), S_OK);
    ASSERT_EQ(manager->InvokeMethod(Bstr(u"RequestUserJournal"), &alice, &second), S_OK);
    ASSERT_EQ(first.Type(), Platform::VT_DISPATCH);
    // The pointers are compared while both variants still hold the object, so equal addresses mean
    // one object, and different ones further down mean two.
    EXPECT_EQ(first.Dispatch(), second.Dispatch());
    Variant upper(u"kelvo\\ALICE");
    ASSERT_EQ(manager->InvokeMethod(Bstr(u"RequestUserJournal"), &upper, &otherCase), S_OK);
    EXPECT_NE(first.Dispatch(), otherCase.Dispatch());
    // Asked again for a user it no longer admits, it refuses though the wrapper is listed.
    journal_->admitted.clear();
    Variant refused;
    EXPECT_EQ(manager->InvokeMethod(Bstr(u"RequestUserJournal"), &alice, &refused), E_FAIL);
    EXPECT_EQ(refused.Type(), Platform::VT_EMPTY);
}

// The values are picked to show in the bytes: a key with four different bytes gives away the byte
// order, -2 the sign, a Cyrillic letter the two-byte characters, and an empty text a length of 0.
// Fields not set here keep their defaults.
JournalRecord Conversation()
{
    JournalRecord r;
    r.DictKey = 0x01020304;
    r.ClientType = 1;
    r.ConvType = -2;
    r.EndTime = {2026, 12, 31, 23, 59, 58, 500000000};
    r.DispName1 = Bstr(u"Al");
    r.DialAddress1 = Bstr(u"100");
    r.DialAddress2 = Bstr(u"\u0416");
    r.LineID1 = Bstr(u"L1");
    r.LineID2 = Bstr(u"");
    return r;
}

TEST_F(WrapperTest, EntriesGoOutByteForByteInTheRecordLayout)
{
    journal_->admitted = {u"alice"};
    journal_->records = {Conversation(), JournalRecord{}};
    auto manager = Made<CWrapperJournalManager>();
    Variant alice(u"alice"), journal;
    ASSERT_EQ(manager->InvokeMethod(Bstr(u"RequestUserJournal"), &alice, &journal), S_OK);
    // The manager answers with a dispatch pointer, while the journal's methods are called through
    // the remote object interface, so that has to be asked for first.
    ComPtr<IKelvoRemoteObject> remote;
    ASSERT_EQ(journal.Dispatch()->QueryInterface(Platform::IidOf<IKelvoRemoteObject>(), remote.PutVoid()), S_OK);

    // Ten entries are asked for and two exist, so the array holds two.
    Variant in = ArrayOf(Platform::VT_I4, {Variant(10), Variant(0)}), out;
    ASSERT_EQ(remote->InvokeMethod(Bstr(u"GetEntryList"), &in, &out), S_OK);
    ASSERT_EQ(out.Type(), Platform::VT_ARRAY | VT_BSTR);
    ASSERT_EQ(out.Array()->Count(), 2u);
    Variant entry;
    ASSERT_EQ(out.Array()->Get({0}, &entry), S_OK);
    // Numbers go out low byte first: 0x01020304 as 04030201, -2 as feffffff, and the half second
    // of 500000000 nanoseconds, 0x1DCD6500, as 0065cd1d. The lengths count bytes and not
    // characters, so "Al" has 4 and "100" has 6. The texts follow without terminators.
    EXPECT_EQ(Hex(entry.Str().Bytes()),
              "04030201" "01000000" "feffffff"
              // no connected time: 16 zero bytes
              "00000000000000000000000000000000"
              // 2026-12-31 23:59:58.5
              "ea070c001f0017003b003a000065cd1d"
              // the six lengths
              "04000000" "06000000" "00000000" "02000000" "04000000" "00000000"
              "41006c00" "310030003000" "1604" "4c003100");
    ASSERT_EQ(out.Array()->Get({1}, &entry), S_OK);
    // The fixed part alone: three numbers of 4 bytes, two times of 16 and six lengths of 4 make 12
    // + 32 + 24 = 68. A record with nothing set has no texts to add.
    EXPECT_EQ(entry.Str().ByteLength(), 68u);
    EXPECT_EQ(entry.Str().Bytes(), std::string(68, '\0'));

    // Nothing asked for: an empty array, not an empty value.
    in = ArrayOf(Platform::VT_I4, {Variant(0), Variant(0)});
    ASSERT_EQ(remote->InvokeMethod(Bstr(u"GetEntryList"), &in, &out), S_OK);
    ASSERT_EQ(out.Type(), Platform::VT_ARRAY | VT_BSTR);
    EXPECT_EQ(out.Array()->Count(), 0u);
    // Starts at -1, so that the 0 expected below must have been written by the call.
    Platform::LONG lower = -1;
    EXPECT_EQ(out.Array()->GetLBound(1, &lower), S_OK);
    EXPECT_EQ(lower, 0);

    in = ArrayOf(Platform::VT_I4, {Variant(1), Variant(0), Variant(0)});
    EXPECT_EQ(remote->InvokeMethod(Bstr(u"GetEntryList"), &in, &out), E_FAIL);
    // The journal wrapper words its count check through the array's bounds, so the text differs
    // from that of the other wrappers.
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - (sa.upper_bound() - sa.low_bound() + 1) == 2");
    in = ArrayOf(VT_VARIANT, {Variant(1), Variant(0)});
    EXPECT_EQ(remote->InvokeMethod(Bstr(u"GetEntryList"), &in, &out), E_INVALIDARG);
    in = ArrayOf(Platform::VT_I4, {Variant(0x7FFFFFFF), Variant(0)});
    // The number asked for decides here, although only two records exist: the largest 32-bit count
    // is answered with a failure and not with those two.
    EXPECT_EQ(remote->InvokeMethod(Bstr(u"GetEntryList"), &in, &out), Platform::E_OUTOFMEMORY);
}

} // namespace
} // namespace KELvo::DeskGate::Tests

namespace KELvo::DeskGate::Tests {
namespace {

constexpr const char* kAlice = "user KELVO\\alice S-1-5-21-1-2-3-1104";

// The same wrappers reached as a desktop reaches them: published on the main engine and
// called over the channel, arguments and results travelling as values.
class WrapperChannelTest : public GatewayFixture {
protected:
    // The control has to be started before the client is made, as the client connects to its port.
    // If the start fails, the assertion leaves SetUp early and desk_ stays null.
    void SetUp() override
    {
        GatewayFixture::SetUp();
        control_ = CreateControl();
        ASSERT_EQ(control_->Start(), S_OK);
        desk_ = std::make_unique<Testing::DeskGateClient>(kDefaultTcpPort, kAlice);
    }
    void TearDown() override
    {
        desk_.reset();
        if (control_) control_->Stop();
        control_ = nullptr;
        GatewayFixture::TearDown();
    }
    ComPtr<IDeskGateControl> control_;
    std::unique_ptr<Testing::DeskGateClient> desk_;
};

TEST_F(WrapperChannelTest, ConferencesAreScheduledAndCancelledThroughTSHelper)
{
    // The number stands for the published object in the calls that follow; 0 would mean that the
    // client did not get it.
    const std::uint32_t book = desk_->Take(u"TSHelper");
    ASSERT_NE(book, 0u);
    auto added = desk_->Invoke(book, u"Add",
                               ArrayOf(VT_VARIANT, {Variant(u"room=5"), Variant::Date(46023.5), Variant::Date(46023.75),
                                                    Variant(u"1"), Variant(u"0"), Variant(u"7")}));
    ASSERT_EQ(added.hr, S_OK);
    EXPECT_EQ(added.value, Variant(u"1"));
    EXPECT_EQ(desk_->Invoke(book, u"Add", ArrayOf(VT_VARIANT, {Variant(u"p"), Variant(1.0), Variant(2.0), Variant(1), Variant(0)}))
                  .hr,
              E_FAIL);
    EXPECT_EQ(desk_->Invoke(book, u"Add",
                            ArrayOf(VT_VARIANT, {Variant(u"p"), Variant(u"no date"), Variant(2.0), Variant(1), Variant(0),
                                                 Variant(0)}))
                  .hr,
              Platform::DISP_E_TYPEMISMATCH);
    auto removed = desk_->Invoke(book, u"Remove", Variant(u"1"));
    EXPECT_EQ(removed.hr, S_OK);
    EXPECT_EQ(removed.value.Type(), Platform::VT_EMPTY);
    // The two refused calls are missing from the list, so over the channel too a bad argument
    // never reaches the scheduler. The 8 shows that the id arrived as a string.
    EXPECT_EQ(tasks_->calls, (std::vector<std::string>{
                                 "Add KELvo.ORB:!{3361B80E-D28C-4438-8D28-6F100CB42FEF} Conference 'room=5' 46023.500000 "
                                 "46023.750000 1 0 7 acl null",
                                 "Remove 8 1"}));
}

TEST_F(WrapperChannelTest, ThePersonalRulesAreCheckedAndResetThroughVORODHelper)
{
    const std::uint32_t rules = desk_->Take(u"VORODHelper");
    ASSERT_NE(rules, 0u);
    auto check = desk_->Invoke(rules, u"CheckForwardCycling", ArrayOf(VT_BSTR, {Variant(u"alice"), Variant(u"alice")}));
    ASSERT_EQ(check.hr, S_OK);
    EXPECT_EQ(check.value, Variant(static_cast<std::int32_t>(FC_ONME)));
    auto reset = desk_->Invoke(rules, u"ResetData", ArrayOf(VT_BSTR, {Variant(u"alice"), Variant(u"L1")}));
    EXPECT_EQ(reset.hr, S_OK);
    EXPECT_EQ(reset.value.Type(), Platform::VT_EMPTY);
    // Names stay case-sensitive over the channel, and the call is missing from the data layer's
    // list below.
    EXPECT_EQ(desk_->Invoke(rules, u"resetData", ArrayOf(VT_BSTR, {Variant(u"alice"), Variant(u"L1")})).hr,
              Platform::E_NOTIMPL);
    EXPECT_EQ(data_->calls, (std::vector<std::string>{"CheckForwardCycling alice alice", "ResetData alice L1"}));
}

} // namespace
} // namespace KELvo::DeskGate::Tests
