// The phone dialogs' cases: an installation with one stored phone at 7201 and a locator of
// five users (one at that number, one without a number).
#pragma once
#include "Components/PhoneConfiguration/Provisioning/tests/ProvisioningFixture.h"
#include "Testing/FakeLocator/FakeLocator.h"

namespace KELvo::ServerConsole {

class ServerConsoleDialogsTest : public Tests::ProvisioningTest {
protected:
    void SetUp() override
    {
        Tests::ProvisioningTest::SetUp();
        locator.AddUser(u"u1", u"Alice", u"7201"); // her number is a stored phone's
        locator.AddUser(u"u2", u"Bob", u"");       // no number
        locator.AddUser(u"u3", u"Carol", u"7203");
        locator.AddUser(u"u4", u"Dave", u"7204"); // the edited phone's line
        locator.AddUser(u"u5", u"Eve Ёлкина", u"7205");
        Start();
        Key("devices\\0a1b2c3d4e5f").SetString("{extension.1}", "7201");
    }
    Testing::FakeLocator locator;
};

} // namespace KELvo::ServerConsole
