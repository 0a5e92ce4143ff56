// What a line does to an address and to the caller fields before any call exists, and the
// place-call parameters object clients fill.
#include "Components/Switchboard/Engine/LineBase.h"
#include "Components/Switchboard/Engine/PlaceCallParameters.h"
#include "Components/Switchboard/tests/EngineTestCall.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;

// Each row takes one of two paths. A row with a cleaned form is compared with what CleanAddress
// returns; a row with null must make it throw. In the first row the leading p goes, then the
// blank, the hyphen and the dot, which leaves 1234567.
TEST(LineAddressTest, CleaningDropsPrefixAndSeparatorsAndRefusesTheRest)
{
    struct Case {
        const char16_t* address;
        const char16_t* cleaned; // null: refused
    };
    // A lone prefix cleans to an empty address and is accepted, just like an address that was
    // empty to begin with. The x is refused in first place as well as inside, so it does not count
    // as a prefix.
    const Case cases[] = {
        {u"p 123-45.67", u"1234567"},
        {u"TT12", u"T12"},                       // only the first character is a prefix
        {u"", u""},
        {u"t", u""},
        {u"0123456789ABCDabcd*#,!wW@$", u"0123456789ABCDabcd*#,!wW@$"},
        {u"12p3", u"12p3"},                      // a pause inside the address stays
        {u"12x4", nullptr},
        {u"x", nullptr},
        {u"+7123", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Bstr(c.address).Utf8());
        if (c.cleaned) {
            EXPECT_EQ(CleanAddress(Bstr(c.address)), Bstr(c.cleaned));
            // Accepted rows stop here, because the block below expects an exception.
            continue;
        }
        try {
            CleanAddress(Bstr(c.address));
            // Reached only when nothing was thrown. The failure is recorded without leaving the
            // loop, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const Platform::ComError& e) {
            EXPECT_EQ(e.Error(), SWITCHBOARD_E_INVALID_ADDRESS);
            // The insert is the address exactly as it was given; message texts end their line.
            EXPECT_EQ(e.Description().Utf8(), "Invalid address specified: " + Bstr(c.address).Utf8() + ".\r\n");
        }
    }
}

// The calling number decides whose identity is shown: null keeps the line's own 100 and Desk,
// while any other value, even an empty one, replaces both number and name and marks the origin as
// external. The blocking flag overrides a given number: 555 and Front come out blank and the
// origin stays 0.
TEST(LineAddressTest, CallerFieldsFollowTheParameters)
{
    const CallerIdentity own{Bstr(u"100"), Bstr(u"Desk")};
    struct Case {
        const char* name;
        bool withParams;
        std::int32_t flags;
        // Braces give a null string here, which is not the same as the empty string in the third
        // row.
        Bstr callingId, callingName;
        // expected
        Bstr callerId, callerName;
        std::int32_t origin;
    };
    const Case cases[] = {
        {"no parameters", false, 0, {}, {}, Bstr(u"100"), Bstr(u"Desk"), 0},
        {"null calling number keeps the own", true, 0, {}, {}, Bstr(u"100"), Bstr(u"Desk"), 0},
        {"empty calling number replaces it", true, 0, Bstr(u""), Bstr(u""), Bstr(u""), Bstr(u""),
         _SwitchboardCallOrigin_ExternalCallerID},
        {"given number and name", true, 0, Bstr(u"555"), Bstr(u"Front"), Bstr(u"555"), Bstr(u"Front"),
         _SwitchboardCallOrigin_ExternalCallerID},
        {"blocked identity", true, SwitchboardPlaceCallFlag_BlockCallingID, Bstr(u"555"), Bstr(u"Front"), {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchboardPlaceCallParams params{};
        params.lFlags = c.flags;
        params.strCallingID = c.callingId;
        params.strCallingIDName = c.callingName;
        // Set for every row, but it reaches the call info only when the parameters are passed, so
        // the first row expects no called name.
        params.strCalledIDName = Bstr(u"Sales");
        SwitchboardCallInfo info{};
        SetCallerFields(info, own, Bstr(u"200"), c.withParams ? &params : nullptr);
        EXPECT_EQ(info.strCallerID, c.callerId);
        EXPECT_EQ(info.strCallerIDName, c.callerName);
        EXPECT_EQ(info.strCalledID, Bstr(u"200"));
        EXPECT_EQ(info.strCalledIDName, c.withParams ? Bstr(u"Sales") : Bstr());
        EXPECT_EQ(info.lOrigin, c.origin);
    }
}

TEST(PlaceCallParametersTest, StartsEmptyWithAudioAndKeepsNullApartFromEmpty)
{
    ComPtr<ISwitchboardPlaceCallParameters> p = MakePlaceCallParameters();
    SwitchboardMediaType media{};
    ASSERT_EQ(p->get_MediaType(&media), Platform::S_OK);
    EXPECT_EQ(media, SwitchboardMediaType_Audio);
    // Filled beforehand so that a getter that left its output untouched would fail the null check
    // below.
    Bstr id(u"junk");
    ASSERT_EQ(p->get_CallingID(&id), Platform::S_OK);
    EXPECT_TRUE(id.IsNull());
    ASSERT_EQ(p->put_CallingID(Bstr(u"")), Platform::S_OK);
    ASSERT_EQ(p->get_CallingID(&id), Platform::S_OK);
    EXPECT_FALSE(id.IsNull());
    EXPECT_TRUE(id.Empty());

    // Null out pointers are refused with E_INVALIDARG.
    EXPECT_EQ(p->get_Flags(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(p->get_Comment(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(p->get_RelatedCall(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(p->GetParams(nullptr), Platform::E_INVALIDARG);
}

TEST(PlaceCallParametersTest, RelatedCallAndGetParamsGiveOwnCopies)
{
    ComPtr<ISwitchboardPlaceCallParameters> p = MakePlaceCallParameters();
    ComPtr<ISwitchboardCall> none;
    // An unset related call is reported with a success code, so a caller has to compare with
    // S_FALSE or test the pointer.
    EXPECT_EQ(p->get_RelatedCall(none.Put()), Platform::S_FALSE);
    EXPECT_FALSE(none);

    ComPtr<Testing::CTestCall> related = Testing::CTestCall::Make(u"{RELATED}");
    ASSERT_EQ(p->put_RelatedCall(related.Get()), Platform::S_OK);
    ASSERT_EQ(p->put_Flags(SwitchboardPlaceCallFlag_Mute), Platform::S_OK);
    ASSERT_EQ(p->put_Data(Bstr(u"payload")), Platform::S_OK);
    CCR_DIAL_PARAMS dial{};
    dial.lDialPause = 7;
    ASSERT_EQ(p->put_DialParams(dial), Platform::S_OK);

    SwitchboardPlaceCallParams record{};
    record.strComment = Bstr(u"stale"); // reset by GetParams
    ASSERT_EQ(p->GetParams(&record), Platform::S_OK);
    EXPECT_TRUE(record.strComment.IsNull());
    // The media type was never put, so this is the object's starting value carried into the
    // record.
    EXPECT_EQ(record.MediaType, SwitchboardMediaType_Audio);
    EXPECT_EQ(record.lFlags, SwitchboardPlaceCallFlag_Mute);
    EXPECT_EQ(record.strData, Bstr(u"payload"));
    EXPECT_EQ(record.DialParams.lDialPause, 7);
    // The cast brings the test call to the interface type the record holds, so that both sides
    // compare as the same kind of pointer.
    EXPECT_EQ(record.pRelatedCall.Get(), static_cast<ISwitchboardCall*>(related.Get()));

    // The record's reference is its own: clearing the object's leaves it.
    ASSERT_EQ(p->put_RelatedCall(nullptr), Platform::S_OK);
    EXPECT_EQ(p->get_RelatedCall(none.Put()), Platform::S_FALSE);
    EXPECT_EQ(record.pRelatedCall.Get(), static_cast<ISwitchboardCall*>(related.Get()));
}

} // namespace
