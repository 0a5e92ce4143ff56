// The check of a number text: the separators, the length, the dialable characters, the
// do-not-call lists and the translator's rating, each with its own code; and the trustee
// whose rights apply, the system user looked up once in the suite's user directory.
#include "Components/Acd/Common/NumberValidation.h"
#include "Components/Acd/Outbound/OutDialer/tests/OutDialerFixture.h"
#include "Components/Acd/Outbound/OutDialer/tests/OutboundFakes.h"

#include <gtest/gtest.h>

namespace KELvo::Outbound::Tests {

namespace {

// Drives ValidatePhoneNumber with a fake translator and two fake lists, and CValidatorHolder with
// accounts of a test directory. SetUp prepares one holder for the system user; a case sends texts
// through Validate and then compares the code returned and what the fakes noted. The system user's
// SID is remembered outside the holders, so it is forgotten before and after each case, or one
// case would see the SID of another's directory.
class NumberValidationTest : public NumberCheckServices {
protected:
    void SetUp() override
    {
        NumberCheckServices::SetUp();
        ResetSystemUserSid();
        // An empty account name selects the system user. The reset above has to come first, or the
        // holder could take a SID remembered earlier.
        holder.Initialize(Bstr());
        listed->numbers = {u"5551234", u"+1 800 FLOWERS"};
        broken->fails = true;
    }
    void TearDown() override
    {
        ResetSystemUserSid();
        NumberCheckServices::TearDown();
    }
    HRESULT Validate(const std::u16string& text, const char16_t* prefix = u"")
    {
        // The failing list stands before the working one, so each refusal of a listed number also
        // shows that a list's failure does not end the check.
        return ValidatePhoneNumber(holder, Bstr(prefix), Bstr(text),
                                   {ComPtr<ZEZOutboundDNCList>(broken.Get()), ComPtr<ZEZOutboundDNCList>(listed.Get())});
    }
    std::vector<std::string> Asked()
    {
        std::lock_guard guard(translator->lock);
        return translator->asked;
    }

    CValidatorHolder holder;
    ComPtr<CListStandIn> listed = CListStandIn::Make();
    ComPtr<CListStandIn> broken = CListStandIn::Make();
};

TEST_F(NumberValidationTest, EachProblemHasItsCode)
{
    translator->ratings[u"666"] = 4;       // invalid
    translator->ratings[u"777"] = 16 | 1;  // forbidden
    translator->ratings[u"888"] = 32 | 1;  // lines busy: not a problem
    // The translator is asked about prefix and number joined: "123" with prefix "9" is looked up
    // as "9123", while "123" alone has no rating here and passes.
    translator->ratings[u"9123"] = 4;
    translator->failing.insert(u"999");
    struct Case {
        std::u16string text;
        HRESULT expected;
    };
    // The rows also fix the order of the checks. 256 letters x give the length error and not the
    // symbol error, so the length is judged first. An empty piece is an error at the start or in
    // the middle, but one separator at the end is accepted.
    const Case cases[] = {
        {u"", E_CANNOT_DIAL_NUMBER_NUMBER_EMPTY},
        {u";123", E_CANNOT_DIAL_NUMBER_NUMBER_EMPTY},
        {u"12;;34", E_CANNOT_DIAL_NUMBER_NUMBER_EMPTY},
        {u";", E_CANNOT_DIAL_NUMBER_NUMBER_EMPTY},
        {u"123;", Platform::S_OK},
        {std::u16string(255, u'1'), Platform::S_OK},
        {std::u16string(256, u'1'), E_PHONE_NUMBER_TOO_LONG},
        {std::u16string(256, u'x'), E_PHONE_NUMBER_TOO_LONG},
        {u"5551212 ext", E_CANNOT_DIAL_NUMBER_INVALID_SYMBOL_FOUND},
        {u"555+1212", E_CANNOT_DIAL_NUMBER_INVALID_SYMBOL_FOUND},
        {u"555,,1212*45#", Platform::S_OK},
        {u"0-12 34.pPtTwW!@$AaBbCcDd", Platform::S_OK},
        {u"5551234", E_CANNOT_DIAL_DNC_NUMBER},
        {u"111;5551234", E_CANNOT_DIAL_DNC_NUMBER},
        {u"666", E_CANNOT_DIAL_NUMBER_INVALID_PHONE_NUMBER},
        {u"777", E_CANNOT_DIAL_NUMBER_ACCESS_DENIED},
        {u"888", Platform::S_OK},
        {u"999", E_CANNOT_DIAL_NUMBER_INVALID_PHONE_NUMBER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Validate(c.text), c.expected) << Bstr(c.text).Utf8().substr(0, 40);
    // The prefix goes before each number the translator is asked about.
    EXPECT_EQ(Validate(u"123", u"9"), E_CANNOT_DIAL_NUMBER_INVALID_PHONE_NUMBER);
}

TEST_F(NumberValidationTest, EveryNumberIsAskedAboutOnceWithTheSystemUserAsTrustee)
{
    ASSERT_EQ(Validate(u"111;111"), Platform::S_OK);
    EXPECT_EQ(Asked(), std::vector<std::string>{Asking(systemSid, "111")});
    // The translator gets the distinct numbers in sorted order: "222;111;222" with prefix 8 adds
    // 8111 and then 8222. The first entry is left from the call before.
    ASSERT_EQ(Validate(u"222;111;222", u"8"), Platform::S_OK);
    EXPECT_EQ(Asked(), (std::vector<std::string>{Asking(systemSid, "111"), Asking(systemSid, "8111"),
                                                 Asking(systemSid, "8222")}));
    // The lists were asked about each number as it ended, the failing list first.
    EXPECT_EQ(listed->tested, (std::vector<std::string>{"111", "111", "222", "111", "222"}));
    EXPECT_EQ(broken->tested, listed->tested);
}

TEST_F(NumberValidationTest, CharactersAreCheckedOnlyAsFarAsTheScanCame)
{
    // The separator ends 123, so the lists are asked about it. The x stops the scan before 4x5
    // ends, and the translator is asked only after a complete scan.
    EXPECT_EQ(Validate(u"123;4x5"), E_CANNOT_DIAL_NUMBER_INVALID_SYMBOL_FOUND);
    EXPECT_EQ(listed->tested, std::vector<std::string>{"123"});
    EXPECT_TRUE(Asked().empty());
}

TEST_F(NumberValidationTest, TheTrusteeIsTheNamedAccountOrTheSystemUser)
{
    EXPECT_EQ(holder.trustee.View(), systemSid);
    EXPECT_NE(systemSid, agentSid);
    CValidatorHolder agent;
    agent.Initialize(Bstr(u"agent7"));
    EXPECT_EQ(agent.trustee.View(), agentSid);
    ASSERT_EQ(ValidatePhoneNumber(agent, Bstr(u""), Bstr(u"123"), {}), Platform::S_OK);
    EXPECT_EQ(Asked().back(), Asking(agentSid, "123"));
    // The system user was looked up once: a holder made after the account is gone from the
    // directory still finds its SID.
    ASSERT_NO_FATAL_FAILURE(directory.RemoveUser(u"CallCenterSystemUser"));
    CValidatorHolder another;
    another.Initialize(Bstr());
    EXPECT_EQ(another.trustee.View(), systemSid);

    CValidatorHolder missing;
    try {
        missing.Initialize(Bstr(u"nobody"));
        ADD_FAILURE() << "an unknown account was accepted";
    } catch (const Platform::ComError& e) {
        // A named account that is not found gives the access code, unlike a missing system user,
        // which gives E_FAIL in the next case.
        EXPECT_EQ(e.Error(), E_CANNOT_DIAL_NUMBER_ACCESS_DENIED);
        EXPECT_EQ(e.Description().Utf8(), "Assertion failed - S_OK==accountBook->FindObject( UD_OBJECT_TYPE_USER, "
                                          "UD_ID_TYPE_ACCOUNT_NAME,userID, &accountBookObject)");
    }
}

TEST_F(NumberValidationTest, AMissingSystemUserIsNotRemembered)
{
    // SetUp's holder has already made the SID known; without this reset Initialize would succeed
    // in spite of the removal.
    ResetSystemUserSid();
    ASSERT_NO_FATAL_FAILURE(directory.RemoveUser(u"CallCenterSystemUser"));
    // The second attempt shows that the first failure did not leave an empty SID behind as if it
    // were found.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            CValidatorHolder campaign;
            campaign.Initialize(Bstr());
            ADD_FAILURE() << "a holder was made without the system user";
        } catch (const Platform::ComError& e) {
            EXPECT_EQ(e.Error(), Platform::E_FAIL);
        }
    }
    const std::u16string again = directory.AddUser(u"CallCenterSystemUser");
    ASSERT_FALSE(again.empty());
    // No reset comes before this call: the lookup has to be made again by itself after the
    // failures.
    EXPECT_EQ(SystemUserSid().View(), again);
    CValidatorHolder campaign;
    campaign.Initialize(Bstr());
    EXPECT_EQ(campaign.trustee.View(), again);
}

} // namespace

} // namespace KELvo::Outbound::Tests
