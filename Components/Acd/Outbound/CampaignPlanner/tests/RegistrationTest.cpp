// The built module's registration: the catalogue's and the facade factory's class keys, and
// the factory's key below DeskGate, by which the facade engine finds it; registering twice
// rewrites the same keys; unregistration removes them, DeskGate itself staying.
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"

#include <gtest/gtest.h>

namespace {

namespace Reg = Platform::Registry;

// The factory's class identifier names two keys: its class key and its key below DeskGate.
constexpr char kFactory[] = "{89F90031-D945-4845-92F7-F20D7DE0B140}";
constexpr char kLibrary[] = "{8ED0300C-4BC9-408D-8E83-7E41A38D5597}";

struct Class {
    const char *clsid, *progId, *name, *threading;
};
const Class kClasses[] = {
    {"{AF4BC19C-4176-425A-85C1-2BE1D6702DD4}", "KELvo.CC.CampaignPlanner.1", "CampaignManager Class", "Both"},
    {kFactory, "OCMFacade.OCMFacadeFactory.1", "OCMFacadeFactory Class", "Free"},
};

// The query's status is dropped, because the callers compare the text itself with what they
// expect.
std::string Text(const Reg::Key& key, const char* value = "")
{
    std::string text;
    key.QueryString(value, text);
    return text;
}

// The caller's key is replaced even when the open fails, so the result must be checked before the
// key is used.
bool Opens(Reg::RootKey root, const std::string& path, Reg::Key* out = nullptr)
{
    Reg::Key key;
    const bool open = Reg::Key::Root(root).Open(path, key, Reg::KEY_READ) == 0;
    if (out) *out = std::move(key);
    return open;
}

// A failed ASSERT here leaves this function but not the test that called it, so the unregistration
// further down still runs.
void ExpectRegistered()
{
    for (const Class& c : kClasses) {
        // Both classes pass through the same checks, so the trace tells which one a failure
        // belongs to.
        SCOPED_TRACE(c.progId);
        Reg::Key key, sub;
        ASSERT_TRUE(Opens(Reg::RootKey::ClassesRoot, std::string("CLSID\\") + c.clsid, &key));
        EXPECT_EQ(Text(key), c.name);
        ASSERT_EQ(key.Open("ProgID", sub, Reg::KEY_READ), 0);
        EXPECT_EQ(Text(sub), c.progId);
        ASSERT_EQ(key.Open("InprocServer32", sub, Reg::KEY_READ), 0);
        EXPECT_EQ(Text(sub), KELVO_CAMPAIGN_PLANNER_MODULE);
        EXPECT_EQ(Text(sub, "ThreadingModel"), c.threading);
        ASSERT_EQ(key.Open("TypeLib", sub, Reg::KEY_READ), 0);
        EXPECT_EQ(Text(sub), kLibrary);
        // Cuts the last two characters to get the name without its version:
        // OCMFacade.OCMFacadeFactory.1 becomes OCMFacade.OCMFacadeFactory. This holds for versions
        // of one digit.
        const std::string vi = std::string(c.progId).substr(0, std::string(c.progId).size() - 2);
        Reg::Key curVer;
        ASSERT_TRUE(Opens(Reg::RootKey::ClassesRoot, vi + "\\CurVer", &curVer));
        EXPECT_EQ(Text(curVer), c.progId);
    }
    Reg::Key gate;
    ASSERT_TRUE(Opens(Reg::RootKey::LocalMachine, KELvo::SuiteKeyPath(std::string("DeskGate\\") + kFactory), &gate));
    EXPECT_EQ(Text(gate), "OCMFacade Facade");
}

TEST(CampaignPlannerRegistrationTest, RegisteringTwiceLeavesTheSameKeysAndUnregisteringRemovesThem)
{
    ASSERT_EQ(Platform::RegisterModule(KELVO_CAMPAIGN_PLANNER_MODULE), Platform::S_OK);
    ExpectRegistered();
    // The second registration meets the keys of the first and must neither fail on them nor change
    // what they say.
    ASSERT_EQ(Platform::RegisterModule(KELVO_CAMPAIGN_PLANNER_MODULE), Platform::S_OK);
    ExpectRegistered();
    ASSERT_EQ(Platform::UnregisterModule(KELVO_CAMPAIGN_PLANNER_MODULE), Platform::S_OK);
    for (const Class& c : kClasses)
        EXPECT_FALSE(Opens(Reg::RootKey::ClassesRoot, std::string("CLSID\\") + c.clsid)) << c.progId;
    // The key below DeskGate lies outside the class keys and needs a check of its own.
    EXPECT_FALSE(Opens(Reg::RootKey::LocalMachine, KELvo::SuiteKeyPath(std::string("DeskGate\\") + kFactory)));
    // An unregistration that deleted the whole DeskGate branch would pass the check above and fail
    // here.
    EXPECT_TRUE(Opens(Reg::RootKey::LocalMachine, KELvo::SuiteKeyPath("DeskGate")));
}

} // namespace
