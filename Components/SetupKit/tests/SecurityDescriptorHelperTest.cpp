// The security descriptor editor: put and get over SDDL, and explicit entries merged in.
#include "Components/SetupKit/tests/SetupKitFixture.h"

#include "Platform/Base/Win32Errors.h"
#include "Testing/ErrorText.h"

#include <unistd.h>

namespace KELvo::SetupKit::Tests {
namespace {

using Platform::Bstr;
using Platform::HRESULT;

// Drives the editor object through its interface: put_SD loads a descriptor from SDDL text,
// SetPermission merges one entry into the held list, and get_SD gives the text that is compared.
// The editor carries its descriptor from call to call, so each expected text depends on the calls
// before it. Before a first successful put, and after a failed one, reading fails with E_FAIL.
class SecurityDescriptorHelperTest : public SetupKitTest {
protected:
    static Platform::ComPtr<ISecurityDescriptorHelper> Editor()
    {
        return Create<ISecurityDescriptorHelper>(u"KELvo.Install.SecurityDescriptor");
    }
    // A failed get is recorded as a test failure but does not stop the case, so the caller still
    // goes on to compare the text.
    static std::string Read(ISecurityDescriptorHelper* editor)
    {
        Bstr sd;
        EXPECT_EQ(editor->get_SD(&sd), Platform::S_OK);
        return sd.Utf8();
    }
};

TEST_F(SecurityDescriptorHelperTest, PutTakesEveryPartAndGetGivesTheDaclOnly)
{
    auto editor = Editor();
    Bstr sd;
    EXPECT_EQ(editor->get_SD(&sd), Platform::E_FAIL);
    EXPECT_FALSE(Testing::ErrorDescription().empty()) << "the system's text for E_FAIL";
    // With no descriptor held there is no list to merge into, so even a well-formed grant for a
    // known account gets E_FAIL.
    EXPECT_EQ(editor->SetPermission(Bstr(u"SYSTEM"), ACE_ACCESS_GRANT, ACE_ALLOW_DELETE, 0, ACE_NAME_USER),
              Platform::E_FAIL);

    // Owner, group and audit list must be accepted on the way in, though only the D: part, with
    // its PAI flags and both entries in order, is read back.
    ASSERT_EQ(editor->put_SD(Bstr(u"O:BAG:SYD:PAI(A;OICI;KA;;;SY)(D;;SD;;;WD)S:(AU;SA;KA;;;WD)")), Platform::S_OK);
    EXPECT_EQ(Read(editor.Get()), "D:PAI(A;OICI;KA;;;SY)(D;;SD;;;WD)");

    // A failed put leaves nothing held, not the old descriptor.
    EXPECT_EQ(editor->put_SD(Bstr(u"D:(A;;KA;;;SY")), Platform::HRESULT_FROM_WIN32(Platform::ERROR_INVALID_PARAMETER));
    EXPECT_EQ(editor->get_SD(&sd), Platform::E_FAIL);
    // The syntax is whole here and only the trustee is unknown, which is why the error differs
    // from that of the cut-off entry above.
    EXPECT_EQ(editor->put_SD(Bstr(u"D:(A;;KA;;;NOBODY)")), Platform::HRESULT_FROM_WIN32(Platform::ERROR_INVALID_SID));
    EXPECT_EQ(editor->get_SD(&sd), Platform::E_FAIL);
}

TEST_F(SecurityDescriptorHelperTest, SetPermissionMergesOneExplicitEntry)
{
    const std::string me = "S-1-22-1-" + std::to_string(::getuid());
    struct Step {
        const char16_t* account;
        std::int32_t mode;
        std::int32_t rights;
        std::int32_t inherit;
        HRESULT hr;
        // The DACL text expected after this step, also when the step fails: a refused change must
        // leave the list as it was.
        std::string after;
    };
    struct {
        const char* what;
        const char16_t* start;
        // Steps run in order on the same descriptor. In the adding-up case the second grant finds
        // the first one's SD entry and must widen it to a single GWSD entry, not append another.
        std::vector<Step> steps;
    } cases[] = {
        {"grant delete", u"D:(A;;KR;;;BU)",
         {{u"SYSTEM", ACE_ACCESS_GRANT, ACE_ALLOW_DELETE, 0, Platform::S_OK, "D:(A;;KR;;;BU)(A;;SD;;;SY)"}}},
        {"grants of one account add up", u"D:",
         {{u"NT AUTHORITY\\SYSTEM", ACE_ACCESS_GRANT, ACE_ALLOW_DELETE, 0, Platform::S_OK, "D:(A;;SD;;;SY)"},
          {u"system", ACE_ACCESS_GRANT, ACE_ALLOW_READ, 0, Platform::S_OK, "D:(A;;GWSD;;;SY)"}}},
        {"deny goes first", u"D:(A;;KA;;;WD)",
         {{u"Everyone", ACE_ACCESS_DENY, ACE_ALLOW_WRITE, ACE_INHERIT_CONTAINER, Platform::S_OK,
           "D:(D;CI;GX;;;WD)(A;;KA;;;WD)"}}},
        {"revoke removes every entry of the account", u"D:(A;;KA;;;SY)(D;;SD;;;BA)(A;CI;KR;;;BA)(A;;KR;;;WD)",
         {{u"BUILTIN\\Administrators", ACE_ACCESS_REVOKE, 0, 0, Platform::S_OK, "D:(A;;KA;;;SY)(A;;KR;;;WD)"}}},
        {"set replaces the account's entries", u"D:(D;;SD;;;WD)(A;;KR;;;WD)",
         {{u"Everyone", ACE_ACCESS_SET, ACE_ALLOW_EXECUTE, ACE_INHERIT_OBJECT | ACE_INHERIT_NO_PROPAGATE, Platform::S_OK,
           "D:(A;OINP;GA;;;WD)"}}},
        {"inherited entries stay last", u"D:(A;ID;KR;;;BU)",
         {{u"Everyone", ACE_ACCESS_GRANT, ACE_ALLOW_READ, 0, Platform::S_OK, "D:(A;;GW;;;WD)(A;ID;KR;;;BU)"}}},
        {"an unknown account", u"D:(A;;KR;;;BU)",
         {{u"no-such-account-kelvo", ACE_ACCESS_GRANT, ACE_ALLOW_READ, 0,
           Platform::HRESULT_FROM_WIN32(Platform::ERROR_NONE_MAPPED), "D:(A;;KR;;;BU)"}}},
        {"an audit mode is not for a DACL", u"D:",
         {{u"Everyone", ACE_ACCESS_AUDIT_SUCCESS, ACE_ALLOW_READ, 0,
           Platform::HRESULT_FROM_WIN32(Platform::ERROR_INVALID_PARAMETER), "D:"}}},
        {"no list yet starts an empty one", u"O:SY",
         {{u"Everyone", ACE_ACCESS_GRANT, ACE_ALLOW_READ, 0, Platform::S_OK, "D:(A;;GW;;;WD)"}}},
    };
    auto editor = Editor();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The put replaces all that the previous case left in the shared editor. It is an
        // assertion because the steps mean nothing on another starting list.
        ASSERT_EQ(editor->put_SD(Bstr(c.start)), Platform::S_OK);
        for (const auto& step : c.steps) {
            EXPECT_EQ(editor->SetPermission(Bstr(step.account), step.mode, step.rights, step.inherit, ACE_NAME_UNKNOWN),
                      step.hr);
            EXPECT_EQ(Read(editor.Get()), step.after);
        }
    }
    // Starts again from an empty list, since the last case left an entry for Everyone.
    ASSERT_EQ(editor->put_SD(Bstr(u"D:")), Platform::S_OK);
    ASSERT_EQ(editor->SetPermission(Bstr::FromUtf8(me), ACE_ACCESS_GRANT, ACE_ALLOW_READ, 0, ACE_NAME_USER),
              Platform::HRESULT_FROM_WIN32(Platform::ERROR_NONE_MAPPED))
        << "a trustee is a name, not SID text";
}

} // namespace
} // namespace KELvo::SetupKit::Tests
