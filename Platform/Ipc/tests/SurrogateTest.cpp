// Which program serves a class out of process: its own local server, else the surrogate
// its application id names, the default one when the name is empty.
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/RegistrationStore.h"

#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>
#include <string>

namespace {

using namespace Platform;

const CLSID kClass = {0x5c3e0a41, 0x7d2b, 0x4f19, {0x9a, 0x61, 0x2e, 0x84, 0xc0, 0x17, 0x3b, 0x5d}};
// The surrogate value is always stored under this id, whichever id the class itself names.
constexpr const char* kAppId = "{0B8F6C2E-41D7-4A3B-8E95-6D2C1F0A7B34}";

class SurrogateTest : public ::testing::Test {
protected:
    // The store is shared by the whole process, so each test puts in one held in memory and takes
    // it out again afterwards.
    void SetUp() override { SetRegistrationStore(MakeMemoryRegistrationStore()); }
    void TearDown() override { SetRegistrationStore(nullptr); }
};

TEST_F(SurrogateTest, TheClassRegistryChoosesTheProgramThatServesAClass)
{
    const std::string classKey = "CLSID\\" + GuidToString(kClass);
    const std::optional<std::string> none;
    // Absent and empty differ, hence the optionals: an empty surrogate selects the default
    // program, while an absent one means that there is none. In expected, none means that no
    // program serves the class.
    const struct Case {
        const char* name;
        std::optional<std::string> localServer; // the class's LocalServer32
        std::optional<std::string> appId;       // the class's AppID value
        std::optional<std::string> surrogate;   // DllSurrogate under that application id
        std::optional<std::string> expected;
    } cases[] = {
        {"nothing registered", none, none, none, none},
        {"its own local server", "/opt/kelvo/bin/serve", none, none, "/opt/kelvo/bin/serve"},
        {"its own local server before a surrogate", "/opt/kelvo/bin/serve", kAppId, "", "/opt/kelvo/bin/serve"},
        {"an empty local server falls through", "", kAppId, "", DefaultSurrogateProgram()},
        {"the default surrogate", none, kAppId, "", DefaultSurrogateProgram()},
        {"a named surrogate", none, kAppId, "/opt/kelvo/bin/host", "/opt/kelvo/bin/host"},
        {"a relative surrogate is refused", none, kAppId, "host", none},
        {"an application id without a surrogate", none, kAppId, none, none},
        {"an application id that is no GUID", none, "..\\CLSID", "", none},
        {"an application id without its key", none, "{11111111-2222-3333-4444-555555555555}", none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store for each case; otherwise the local server written by the second case would
        // win in all the later ones.
        SetRegistrationStore(MakeMemoryRegistrationStore());
        auto store = GetRegistrationStore();
        // The class key exists in every case, so "nothing registered" means a key without values.
        store->CreateKey(classKey);
        if (c.localServer) store->SetValue(classKey + "\\LocalServer32", "", *c.localServer);
        if (c.appId) store->SetValue(classKey, "AppID", *c.appId);
        // For "..\CLSID" the value still lands under kAppId. The class does not point there, so
        // nothing may be found.
        if (c.surrogate) store->SetValue(std::string("AppID\\") + kAppId, "DllSurrogate", *c.surrogate);
        EXPECT_EQ(LocalServerProgram(kClass), c.expected);
    }
}

TEST_F(SurrogateTest, TheDefaultSurrogateIsBuiltBesideTheObjectModel)
{
    const std::string program = DefaultSurrogateProgram();
    // The part after the last slash is compared, as the directory depends on where the build lies.
    // The next check needs the surrogate program to have been built already.
    ASSERT_EQ(program.substr(program.rfind('/') + 1), "kelvo-surrogate");
    EXPECT_EQ(::access(program.c_str(), X_OK), 0) << program;
}

} // namespace
