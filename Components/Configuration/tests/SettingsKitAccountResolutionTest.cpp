// Account names resolved for the toolkit's callers: a name that turns out to be a domain is
// looked up once more inside that domain.
#include "Components/Configuration/SettingsKitSupport/AccountResolution.h"
#include "Platform/Security/AccountSource.h"

#include <gtest/gtest.h>

namespace KELvo {
namespace {

using Platform::Bstr;
using Platform::Security::Account;
using Platform::Security::Sid;
using Platform::Security::SidType;

// A domain "SALES" whose own account "SALES\SALES" is a user, and a domain "EMPTY" without one.
class DomainsOfTheirOwn final : public Platform::Security::IAccountSource {
public:
    std::optional<Account> FindName(std::string_view domain, std::string_view name) override
    {
        if (domain.empty() && (name == "SALES" || name == "EMPTY"))
            return Account{std::string(name), std::string(name), SidType::Domain, Sid(5, {21, 7, 7, 7})};
        if (domain == "SALES" && name == "SALES")
            return Account{"SALES", "SALES", SidType::User, Sid(5, {21, 7, 7, 7, 1105})};
        return std::nullopt;
    }
    std::optional<Account> FindSid(const Sid&) override { return std::nullopt; }
};

TEST(SettingsKitAccountResolutionTest, ADomainsNameIsLookedUpOnceMoreInsideIt)
{
    Platform::Security::ScopedAccountSource source(std::make_shared<DomainsOfTheirOwn>());
    struct {
        const char16_t* name;
        bool found;
        const char* sid;
        const char* domain;
        SidType type;
    } cases[] = {
        {u"SALES", true, "S-1-5-21-7-7-7-1105", "SALES", SidType::User},
        {u"EMPTY", false, "", "", SidType::User},
        {u"Everyone", true, "S-1-1-0", "", SidType::WellKnownGroup},
        {u"no such account here", false, "", "", SidType::User},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Bstr(c.name).Utf8());
        Sid sid;
        Bstr domain(u"untouched");
        SidType type = SidType::User;
        EXPECT_EQ(ResolveAccountName(c.name, &sid, &domain, &type), c.found);
        if (!c.found) {
            EXPECT_EQ(domain.Utf8(), "untouched");
            continue;
        }
        EXPECT_EQ(sid.ToString(), c.sid);
        EXPECT_EQ(domain.Utf8(), c.domain);
        EXPECT_EQ(type, c.type);
    }
    // Every out value is optional.
    EXPECT_TRUE(ResolveAccountName(u"SALES", nullptr, nullptr, nullptr));
}

} // namespace
} // namespace KELvo
