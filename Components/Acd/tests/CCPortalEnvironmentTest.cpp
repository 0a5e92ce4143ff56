// The call-center facade's environment: "CallCenterBase" decides between the suite and a
// bare switch (read when the first use makes the environment), the accessors answer
// 0x80040DE1 for what is not there, and the users document lists the locator's or the
// directory's users without the system's own.
#include "Components/Acd/CCPortal/FacadeEnvironment.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ErrorInfo.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Common/PropertyMap/PropertyMap.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/ToolkitFakes/FakeAccountBook.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace KELvo::Acd::Tests {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
namespace Reg = Platform::Registry;
using Portal::kNoKelvoError;

// The cases share one machine-wide registry value, so each sets it before its first
// CFacadeEnvironmentUse: the environment reads the value when the first use makes it and keeps
// that answer while a use lives. Fakes are declared ahead of the use, so they are in place before
// it and, being destroyed in reverse order, outlive it.
class CCPortalEnvironmentTest : public ::testing::Test {
protected:
    // Leaves the value removed, the state that a case which never calls SetBase starts from.
    void TearDown() override { SetBase(std::nullopt); }

    // The setting as a string, a DWORD (dword set), or removed.
    static void SetBase(std::optional<std::string> text, bool dword = false)
    {
        // The dword flag wins over text. An ASSERT here ends only this helper, not the case that
        // called it.
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kSuiteKeyPath, key), 0);
        if (dword) ASSERT_EQ(key.SetDword("CallCenterBase", 1), 0);
        else if (text) ASSERT_EQ(key.SetString("CallCenterBase", *text), 0);
        else key.DeleteValue("CallCenterBase");
    }

    // The users of the document, "id: DN|LN|Ph" with "-" for an item that is not there.
    static std::vector<std::string> UsersOf(const Bstr& document)
    {
        std::u16string_view text = document.View();
        const std::u16string_view open = u"<KelvoUsers>", close = u"</KelvoUsers>";
        EXPECT_TRUE(text.starts_with(open) && text.ends_with(close)) << document.Utf8();
        // The expectation above does not stop the helper, and on a text shorter than both tags the
        // unsigned length in the substr below would wrap around.
        if (text.size() < open.size() + close.size()) return {};
        CPropertyMapPtr map(new CPropertyMap);
        const std::u16string_view inner = text.substr(open.size(), text.size() - open.size() - close.size());
        // LoadXml returns how much it consumed, so equality with the whole length shows that
        // nothing was left unparsed between the tags.
        EXPECT_EQ(map->LoadXml(inner), inner.size());
        std::vector<std::string> users;
        for (std::size_t i = 0; i < map->GetCount(); ++i) {
            CPropertyMapItem& node = map->GetAt(static_cast<std::ptrdiff_t>(i));
            std::string line = Platform::Utf16ToUtf8(node.Name()) + ":";
            for (const char16_t* name : {u"DN", u"LN", u"Ph"}) {
                // An item that is no node has no inner map, so its three fields all come out as
                // "-". An item that is present but empty gives empty text instead, which is how
                // "id: ||" differs from "id: Ann|KELVO\ann|-".
                CPropertyMapItem* item = node.GetNode() ? node.GetNode()->FindItem(name) : nullptr;
                line += (name == std::u16string_view(u"DN") ? " " : "|") +
                        (item ? Platform::Utf16ToUtf8(item->GetText()) : std::string("-"));
            }
            users.push_back(line);
        }
        return users;
    }
};

TEST_F(CCPortalEnvironmentTest, TheSettingChoosesTheSuiteOrTheBareSwitch)
{
    struct Case {
        const char* what;
        std::optional<std::string> text;
        bool dword;
        bool suite;
    };
    // Only the switch's name, in either case shown, leaves suite mode; a missing value, one of
    // another type and one that is too long (11 characters and 30 spaces, 41 in all) fall back to
    // the suite.
    const Case cases[] = {
        {"missing", std::nullopt, false, true},
        {"a DWORD", std::nullopt, true, true},
        {"the suite", "KelvoCommSuite", false, true},
        {"lower case", "kelvoswitch", false, false},
        {"as written", "KelvoSwitch", false, false},
        {"longer than a setting holds", "KelvoSwitch" + std::string(30, ' '), false, true},
    };
    Testing::FakeLocator locator;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetBase(c.text, c.dword);
        // Made inside the loop, after SetBase, and released at the end of each pass; a use kept
        // across passes would hold the first case's answer.
        Portal::CFacadeEnvironmentUse use;
        EXPECT_EQ(use->SuiteMode(), c.suite);
        ComPtr<ILocationManager> found;
        EXPECT_EQ(use->GetLocationManager(found.Put()), c.suite ? Platform::S_OK : kNoKelvoError);
        // No virtual PBX runs here, and a bare switch never has one.
        ComPtr<IVirtualPBX> pbx;
        EXPECT_EQ(use->GetVirtualPBX(pbx.Put()), kNoKelvoError);
        // The null pointer is reported in both modes, so on a bare switch it takes precedence over
        // the missing locator.
        EXPECT_EQ(use->GetLocationManager(nullptr), Platform::E_POINTER);
        // The locator does not know the user; a bare switch has no locator to ask.
        Bstr address;
        const Platform::HRESULT hr = use->GetUserDialableAddress(Bstr(u"KELVO\\ann"), &address);
        EXPECT_TRUE(Platform::FAILED(hr));
        // Both modes fail, but with different codes: the suite passes on a failure other than
        // kNoKelvoError for an unknown user, while the bare switch answers kNoKelvoError itself.
        EXPECT_EQ(hr == kNoKelvoError, !c.suite);
    }
}

TEST_F(CCPortalEnvironmentTest, TheSettingIsReadWhenTheFirstUseMakesTheEnvironment)
{
    SetBase("KelvoSwitch");
    Portal::CFacadeEnvironmentUse first;
    SetBase(std::nullopt);
    {
        // The first use is still alive, so this one joins its environment. Had it made its own, it
        // would find the value removed and report suite mode.
        Portal::CFacadeEnvironmentUse second;
        EXPECT_FALSE(second->SuiteMode());
    }
    EXPECT_FALSE(first->SuiteMode());
}

TEST_F(CCPortalEnvironmentTest, SuiteUsersComeFromTheLocatorWithTheirNumbers)
{
    Testing::FakeLocator locator;
    auto user = [&](const char16_t* id, const char16_t* logon, const char16_t* display, const char16_t* phone) {
        LmUserInfo info;
        info.strUserId = Bstr(id);
        info.strLogonName = Bstr(logon);
        info.strDisplayName = Bstr(display);
        info.strDialableAddress = Bstr(phone);
        locator.AddUser(info);
    };
    // Added out of order, since the expected list below runs by id: 2002 goes in before 2001.
    user(u"S-1-5-21-1-2-3-2002", u"KELVO\\carl", u"Carl", u"202");
    user(u"S-1-5-21-1-2-3-2001", u"KELVO\\ann", u"Ann", u"201");
    user(u"S-1-5-21-1-2-3-2003", u"KELVO\\CallCenterSystemUser1", u"System", u"203");
    user(u"S-1-5-21-1-2-3-2004", u"KELVO\\callcentersystemuser", u"Lower", u"204");
    user(u"S-1-5-21-1-2-3-2005", u"KELVO\\Autoinformer7", u"Dialer", u"205");
    user(u"S-1-5-21-1-2-3-2006", u"", u"", u"");
    Portal::CFacadeEnvironmentUse use;
    ASSERT_TRUE(use->SuiteMode());
    // CallCenterSystemUser1 and Autoinformer7 are left out by logon name, while the lower-case
    // callcentersystemuser stays. The user with empty fields is listed too, its items present but
    // blank.
    EXPECT_EQ(UsersOf(Portal::ReadKelvoUsersDocument(*use)),
              (std::vector<std::string>{"S-1-5-21-1-2-3-2001: Ann|KELVO\\ann|201",
                                        "S-1-5-21-1-2-3-2002: Carl|KELVO\\carl|202",
                                        "S-1-5-21-1-2-3-2004: Lower|KELVO\\callcentersystemuser|204",
                                        "S-1-5-21-1-2-3-2006: ||"}));
    Bstr address;
    // The logon name is matched without regard to case: kelvo\ANN finds the number of KELVO\ann.
    EXPECT_EQ(use->GetUserDialableAddress(Bstr(u"kelvo\\ANN"), &address), Platform::S_OK);
    EXPECT_EQ(address.Utf8(), "201");
    EXPECT_TRUE(Platform::FAILED(use->GetUserDialableAddress(Bstr(u"KELVO\\nobody"), &address)));
}

TEST_F(CCPortalEnvironmentTest, BareSwitchUsersComeFromTheDirectoryWithoutNumbers)
{
    SetBase("kelvoswitch");
    Testing::FakeLocator locator; // there, but a bare switch does not ask it
    Testing::ScopedFakeAccountBook directory;
    // The second column is the account's SID, yet the document names its users by the first, so
    // the lines below begin with u-1 and not S-1-5.
    directory.Table().Add({u"u-2", u"S-1-5-21-1-2-3-2002", u"Carl", u"KELVO\\carl"});
    directory.Table().Add({u"u-1", u"S-1-5-21-1-2-3-2001", u"Ann", u"KELVO\\ann"});
    directory.Table().Add({u"u-3", u"S-1-5-21-1-2-3-2003", u"System", u"KELVO\\CallCenterSystemUser1"});
    directory.Table().Add({u"u-4", u"S-1-5-21-1-2-3-2004", u"Lower", u"KELVO\\callcentersystemuser"});
    Portal::CFacadeEnvironmentUse use;
    ASSERT_FALSE(use->SuiteMode());
    // The locator holds no users, so a list taken from it would be empty. The phone item is absent
    // altogether, hence "-" and not a blank.
    EXPECT_EQ(UsersOf(Portal::ReadKelvoUsersDocument(*use)),
              (std::vector<std::string>{"u-1: Ann|KELVO\\ann|-", "u-2: Carl|KELVO\\carl|-",
                                        "u-4: Lower|KELVO\\callcentersystemuser|-"}));
}

TEST_F(CCPortalEnvironmentTest, WithoutTheComponentTheUsersCannotBeRead)
{
    for (bool suite : {true, false}) {
        SCOPED_TRACE(suite ? "suite without a locator" : "bare switch without a directory");
        // An empty optional removes the value, which selects suite mode.
        SetBase(suite ? std::optional<std::string>() : std::optional<std::string>("KelvoSwitch"));
        Portal::CFacadeEnvironmentUse use;
        try {
            // Unlike the accessors, which return their code, this reports failure by throwing; a
            // normal return must therefore be turned into a test failure by hand.
            Portal::ReadKelvoUsersDocument(*use);
            ADD_FAILURE() << "read";
        } catch (const Platform::ComError& e) {
            EXPECT_EQ(e.Error(), kNoKelvoError);
        }
    }
}

} // namespace
} // namespace KELvo::Acd::Tests
