/*
 * Checks the event wrapper and the SID helpers. Each wait has a zero timeout, so it only polls the
 * state and a wrong one shows as a result instead of a hang. The SID test goes both ways, from
 * text to SID and back.
 */
#include "SecurityFixture.h"

#include "Components/Common/Security/SystemHelpers.h"
#include "Platform/Sync/SyncTypes.h"

using namespace KELvo::Security;
using Platform::Bstr;

namespace {

TEST(SystemHelpersTest, AutoEventSignalsAndResets)
{
    // Manual reset and signaled from the start, so waits succeed until Reset is called.
    CAutoEvent event(true, true);
    EXPECT_EQ(Platform::Sync::Wait(event.Get(), 0), Platform::Sync::WAIT_OBJECT_0);
    event.Reset();
    EXPECT_EQ(Platform::Sync::Wait(event.Get(), 0), Platform::Sync::WAIT_TIMEOUT);
    event.Set();
    EXPECT_EQ(Platform::Sync::Wait(event.Get(), 0), Platform::Sync::WAIT_OBJECT_0);
    EXPECT_EQ(Platform::Sync::Wait(event.Get(), 0), Platform::Sync::WAIT_OBJECT_0);  // manual reset

    // A named one is the same object for everyone who opens the name.
    CAutoEvent named(false, false, "Global\\KelvoSecurityTestEvent");
    Platform::Sync::Event other;
    ASSERT_EQ(Platform::Sync::Event::Open("Global\\KelvoSecurityTestEvent", other), Platform::S_OK);
    named.Set();
    EXPECT_EQ(Platform::Sync::Wait(other, 0), Platform::Sync::WAIT_OBJECT_0);
    EXPECT_EQ(Platform::Sync::Wait(other, 0), Platform::Sync::WAIT_TIMEOUT);  // auto reset
}

TEST(SystemHelpersTest, SidHelpers)
{
    Sid admins = Sid::Parse("S-1-5-32-544");
    EXPECT_EQ(DuplicateSid(admins), admins);
    Bstr text(u"stale");
    // BA is the standard alias of the built-in administrators group; it prints in full form and
    // replaces the old text.
    ConvertSidToBstr(Sid::Parse("BA"), &text);
    EXPECT_EQ(text.View(), u"S-1-5-32-544");

    // Aliases such as WD and a lowercase prefix are accepted; account names and incomplete SIDs
    // are not.
    const std::pair<std::u16string, bool> cases[] = {
        {u"S-1-5-32-544", true}, {u"s-1-5-32-544", true}, {u"WD", true},       {u"S-1-", false},
        {u"S-2-5", false},       {u"KelvoAdmins", false}, {u"", false},        {u"S-1-5-x", false},
    };
    for (const auto& [sid, valid] : cases)
        EXPECT_EQ(IsValidStringSid(sid), valid) << Platform::Utf16ToUtf8(sid);
}

} // namespace
