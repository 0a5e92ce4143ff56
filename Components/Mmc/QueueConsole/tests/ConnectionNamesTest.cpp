// The connection names the snap-in shows and saves, from the connection manager's settings.
#include "Components/Mmc/QueueConsole/ConnectionNames.h"

#include "Components/Mmc/QueueConsole/tests/FakePortal.h"
#include "Testing/ScriptedConnectionManager.h"

#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo;
using namespace KELvo::QueueConsole;
using Platform::Bstr;
using Platform::HRESULT;

using Testing::ScriptedSettings;

// Feeds scripted settings to ReadConnectionNames and checks the names it makes of them. The
// computer is followed by a colon and the port unless the port is 12330, and the account is the
// domain and user joined by a backslash, or empty without a domain. A setting that cannot be read
// has to come out as a ComError.
TEST(ConnectionNames, ComputerTakesThePortOnlyWhenItIsNotTheDefault)
{
    struct Case {
        const char16_t *computer, *domain, *user;
        std::int32_t port;
        const char16_t *shownComputer, *shownUser;
    };
    // The last two rows differ only in the port: without a computer name the default port gives an
    // empty text, but 12337 still gives ":12337".
    const Case cases[] = {
        {u"ccserver", u"CORP", u"admin", 12400, u"ccserver:12400", u"CORP\\admin"},
        {u"ccserver", u"CORP", u"admin", 12330, u"ccserver", u"CORP\\admin"},
        {u"ccserver", u"", u"admin", 12330, u"ccserver", u""}, // no domain: no account named
        {u"", u"", u"", 12330, u"", u""},                      // this computer
        {u"", u"", u"", 12337, u":12337", u""},
    };
    for (const Case& c : cases) {
        Platform::ComPtr<ScriptedSettings> settings(new ScriptedSettings);
        settings->computer = c.computer;
        settings->domain = c.domain;
        settings->user = c.user;
        settings->port = c.port;
        const ConnectionNames names = ReadConnectionNames(*settings.Get());
        EXPECT_EQ(names.computer, c.shownComputer) << c.port;
        EXPECT_EQ(names.user, c.shownUser) << c.port;
    }
}

// Only the user setting fails, yet the whole call throws with that setting's own code and gives no
// partly filled names.
TEST(ConnectionNames, AFailingSettingRaisesItsError)
{
    Platform::ComPtr<ScriptedSettings> settings(new ScriptedSettings);
    settings->userResult = Platform::E_ACCESSDENIED;
    try {
        ReadConnectionNames(*settings.Get());
        ADD_FAILURE() << "no error raised";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_ACCESSDENIED);
    }
}

} // namespace
