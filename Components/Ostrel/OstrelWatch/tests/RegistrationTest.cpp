// The built module's registration: the event source "Kelvo Ostrel Event Manager" first, the
// four classes with their keys and categories (the blocks with the telephony context they
// require, the filter programmable), nothing when the registrar cannot be loaded, and
// unregistration that removes the classes, then the source.
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/TempStateRoot.h"
#include "Testing/RegistryReading.h"

#include <gtest/gtest.h>

namespace {

namespace Reg = Platform::Registry;
using Testing::RegistryReading::Text;
using Testing::RegistryReading::Opens;

// Also the name of the first class, but looked up here as an event source, which is registered and
// removed apart from the class.
constexpr char kSource[] = "Kelvo Ostrel Event Manager";

// name is the default value of the CLSID key and progIdName that of the ProgID key. They differ
// for the filter, so the two cannot be merged into one field.
struct Class {
    const char *clsid, *progId, *name, *progIdName;
    // Decides whether the three category keys tested in the loop must exist or must be absent.
    bool block;
};
// AnyClass walks this table too, so a class left out here is checked neither for its keys nor for
// its removal.
const Class kClasses[] = {
    {"{795F5C13-B6DB-46B0-81CC-884DC7AD7A72}", "KELvo.Ostrel.EventManager.1", "Kelvo Ostrel Event Manager",
     "Kelvo Ostrel Event Manager", false},
    {"{FD3607FD-0CB9-4904-8A6A-849F16EF66E9}", "KELvo.Switchboard.CallEventFilters.RQFilter.1",
     "Stop call if there is only Zezuzo Rodoredur and its owner in hub",
     "Stop call if there is only Rara Razeroro and its owner in hub", false},
    {"{9BE26516-5AB5-47D9-8068-C6F1B947F169}", "KELvo.ServiceBlock.Ostrel.Record.1", "Ostrel Record Service Block",
     "Ostrel Record Service Block", true},
    {"{18B91DD7-2DFF-4675-8312-F5984B9AF733}", "KELvo.ServiceBlock.Ostrel.MarkForRecord.1",
     "Ostrel MarkForRecord Service Block", "Ostrel MarkForRecord Service Block", true},
};

// Looks at the CLSID keys alone and stops at the first that opens, so false means that none of the
// listed classes is there.
bool AnyClass()
{
    for (const Class& c : kClasses)
        if (Opens(std::string("CLSID\\") + c.clsid)) return true;
    return false;
}

TEST(OstrelWatchRegistrationTest, TheSourceAndEveryClassAreRegisteredAndRemoved)
{
    Testing::TempStateRoot root;
    // Has to come before RegisterModule, which fails when the registrar cannot be loaded, as the
    // second test shows.
    ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_EVENT_REGISTRAR));
    ASSERT_EQ(Platform::RegisterModule(KELVO_OSTREL_WATCH_MODULE), Platform::S_OK);
    Reg::Key source = Testing::RegisteredEventSource(kSource);
    ASSERT_TRUE(source.IsOpen());
    // The results of the queries are not checked. Starting from 0 makes a value that was not read
    // fail below, since 128, 7 and 10 are all expected to be nonzero.
    std::uint32_t displayName = 0, types = 0, categories = 0;
    source.QueryDword("DisplayNameID", displayName);
    source.QueryDword("TypesSupported", types);
    source.QueryDword("CategoryCount", categories);
    EXPECT_EQ(Text(source, "EventMessageFile"), KELVO_OSTREL_WATCH_MODULE);
    EXPECT_EQ(displayName, 128u);
    // The bits for error (1), warning (2) and information (4) together.
    EXPECT_EQ(types, 7u);
    EXPECT_EQ(categories, 10u);
    for (const Class& c : kClasses) {
        SCOPED_TRACE(c.progId);
        Reg::Key key, sub;
        ASSERT_TRUE(Opens(std::string("CLSID\\") + c.clsid, &key));
        EXPECT_EQ(Text(key), c.name);
        ASSERT_EQ(key.Open("ProgID", sub, Reg::KEY_READ), 0);
        EXPECT_EQ(Text(sub), c.progId);
        ASSERT_EQ(key.Open("InprocServer32", sub, Reg::KEY_READ), 0);
        EXPECT_EQ(Text(sub), KELVO_OSTREL_WATCH_MODULE);
        EXPECT_EQ(Text(sub, "ThreadingModel"), "Free");
        // Comparing two truth values checks both directions: the key must exist for the filter and
        // must be missing for the other three classes.
        EXPECT_EQ(key.Open("Programmable", sub, Reg::KEY_READ) == 0,
                  std::string(c.progId).find("RQFilter") != std::string::npos);
        EXPECT_EQ(key.Open("Implemented Categories\\{EE3623B1-02CE-11D3-9602-00000101371B}", sub, Reg::KEY_READ), 0);
        // For a block all three must open, for the event manager and the filter none may. The last
        // one stands under Required Categories, not Implemented Categories.
        for (const char* category : {"Implemented Categories\\{EE3623B2-02CE-11D3-9602-00000101371B}",
                                     "Implemented Categories\\{EE3623B4-02CE-11D3-9602-00000101371B}",
                                     "Required Categories\\{EE3623B5-02CE-11D3-9602-00000101371B}"})
            EXPECT_EQ(key.Open(category, sub, Reg::KEY_READ) == 0, c.block) << category;
        // Cuts the last two characters, so "KELvo.Ostrel.EventManager.1" becomes
        // "KELvo.Ostrel.EventManager", whose CurVer must lead back to the full id. This works only
        // while the version has a single digit.
        const std::string vi = std::string(c.progId).substr(0, std::string(c.progId).size() - 2);
        Reg::Key progId, curVer;
        ASSERT_TRUE(Opens(c.progId, &progId));
        EXPECT_EQ(Text(progId), c.progIdName);
        ASSERT_TRUE(Opens(vi + "\\CurVer", &curVer));
        EXPECT_EQ(Text(curVer), c.progId);
    }
    // The storage's class is described, never registered.
    EXPECT_FALSE(Opens("CLSID\\{125387F9-F6EE-47E8-8018-42AF0A2C0CCA}"));
    ASSERT_EQ(Platform::UnregisterModule(KELVO_OSTREL_WATCH_MODULE), Platform::S_OK);
    EXPECT_FALSE(AnyClass());
    // Looked up afresh, because the key opened before unregistration would say nothing about the
    // removal.
    EXPECT_FALSE(Testing::RegisteredEventSource(kSource).IsOpen());
}

TEST(OstrelWatchRegistrationTest, ARegistrarThatCannotBeLoadedRegistersNothing)
{
    Testing::TempStateRoot root;
    // Setting a path that does not exist succeeds; the failure shows only when the module
    // registers.
    ASSERT_TRUE(Testing::UseEventRegistrar("/nonexistent/libEventRegistrar.so"));
    EXPECT_TRUE(Platform::FAILED(Platform::RegisterModule(KELVO_OSTREL_WATCH_MODULE)));
    // A failed result alone would not be enough: neither a class nor the source may be left behind
    // by the attempt.
    EXPECT_FALSE(AnyClass());
    EXPECT_FALSE(Testing::RegisteredEventSource(kSource).IsOpen());
    ASSERT_TRUE(Testing::UseEventRegistrar(""));
}

} // namespace
