// The built module's registration: the event source "ACD Service Blocks" first, the eight
// classes with their keys (the blocks with their categories and the telephony context they
// require, the monitor with its type library), nothing when the registrar cannot be
// loaded, and unregistration that removes the classes and the source.
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/RegistryReading.h"

#include <gtest/gtest.h>

namespace {

namespace Reg = Platform::Registry;
using Testing::RegistryReading::Text;
using Testing::RegistryReading::Opens;

constexpr char kSource[] = "ACD Service Blocks";

// One expected class: the key under CLSID, the versioned ProgID and the key's default text.
struct Class {
    const char *clsid, *progId, *name;
};
// The monitor is the one row that is not a service block; the loop below tells it apart by its
// ProgID.
const Class kClasses[] = {
    {"{89E19112-AA79-4B48-A6C8-5669D14F63A7}", "KELvo.ServiceBlock.ChangeAgentState.1", "Auto Attendant Change Agent State Service Block"},
    {"{E421637A-F2C7-4145-91C8-3F705794AE03}", "KELvo.ServiceBlock.AA.WaitOnHold.1", "Auto Attendant Wait on Hold Service Block"},
    {"{C5289731-447B-41F8-8EA3-75BD883B165D}", "KELvo.ServiceBlock.ACD.EnterQueue.1", "ACD Enter in Queue Service Block"},
    {"{2BAC029C-0B98-4BF4-A572-A19E77DBA4C4}", "KELvo.ACD.CallMonitor.1", "ACD Call Monitor Class"},
    {"{550072D5-E6DB-43E8-80F7-68396212A78F}", "KELvo.ServiceBlock.CC.NoRingSessionStart.1", "Start No-Ring Agent Session Service Block"},
    {"{30E2D17C-CF64-4B07-BB9D-C5BE47BA39F4}", "KELvo.ServiceBlock.ACD.StartWaitInQueue.1", "ACD Start Wait in Queue Service Block"},
    {"{2E0CD76C-C566-4E56-9E92-E020711978C3}", "KELvo.ServiceBlock.CC.TransferOnSessionEnd.1", "Transfer Call On Session End Service Block"},
    {"{BD4AFE61-C83B-4E8B-BF89-BAC37B75B7A7}", "KELvo.ServiceBlock.ACD.StopWaitInQueue.1", "ACD Stop Wait in Queue Service Block"},
};

// True as soon as one class key is left, so a false result vouches for all eight at once.
bool AnyClass()
{
    for (const Class& c : kClasses)
        if (Opens(std::string("CLSID\\") + c.clsid)) return true;
    return false;
}

TEST(QueueBlocksRegistrationTest, TheSourceAndEveryClassAreRegisteredAndRemoved)
{
    // The registrar is chosen before the module registers, since registration writes the event
    // source through it.
    ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_EVENT_REGISTRAR));
    ASSERT_EQ(Platform::RegisterModule(KELVO_QUEUE_BLOCKS_MODULE), Platform::S_OK);
    Reg::Key source = Testing::RegisteredEventSource(kSource);
    ASSERT_TRUE(source.IsOpen());
    // Both start at 0, which differs from the expected 1 and 7, so a value that is missing fails
    // the checks below.
    std::uint32_t displayName = 0, types = 0;
    source.QueryDword("DisplayNameID", displayName);
    source.QueryDword("TypesSupported", types);
    EXPECT_EQ(Text(source, "EventMessageFile"), KELVO_QUEUE_BLOCKS_MODULE);
    EXPECT_EQ(displayName, 1u);
    EXPECT_EQ(types, 7u);
    for (const Class& c : kClasses) {
        SCOPED_TRACE(c.progId);
        // Compared as std::string, by content; comparing the two char pointers would not be
        // reliable.
        const bool monitor = std::string(c.progId) == "KELvo.ACD.CallMonitor.1";
        Reg::Key key, sub;
        ASSERT_TRUE(Opens(std::string("CLSID\\") + c.clsid, &key));
        EXPECT_EQ(Text(key), c.name);
        // Asserted, because the read that follows needs the opened key; `sub` is reused for each
        // subkey in turn.
        ASSERT_EQ(key.Open("ProgID", sub, Reg::KEY_READ), 0);
        EXPECT_EQ(Text(sub), c.progId);
        ASSERT_EQ(key.Open("InprocServer32", sub, Reg::KEY_READ), 0);
        EXPECT_EQ(Text(sub, "ThreadingModel"), "Free");
        // Checks both directions: the monitor must have a TypeLib key and the seven blocks must
        // not.
        EXPECT_EQ(key.Open("TypeLib", sub, Reg::KEY_READ) == 0, monitor);
        if (monitor) EXPECT_EQ(Text(sub), "{894139B8-2EBE-4a26-8271-B0B46F0CC5AE}");
        // The same two-way check with the sense turned round: each category must be there for a
        // block and absent for the monitor.
        for (const char* category : {"Implemented Categories\\{EE3623B1-02CE-11D3-9602-00000101371B}",
                                     "Implemented Categories\\{EE3623B2-02CE-11D3-9602-00000101371B}",
                                     "Implemented Categories\\{EE3623B4-02CE-11D3-9602-00000101371B}",
                                     "Required Categories\\{EE3623B5-02CE-11D3-9602-00000101371B}"})
            EXPECT_EQ(key.Open(category, sub, Reg::KEY_READ) == 0, !monitor) << category;
        // Drops the last two characters to get the version-independent ProgID:
        // "KELvo.ACD.CallMonitor.1" becomes "KELvo.ACD.CallMonitor". This holds only while
        // versions have a single digit.
        const std::string vi = std::string(c.progId).substr(0, std::string(c.progId).size() - 2);
        Reg::Key curVer;
        // CurVer leads from the version-independent name back to the versioned one, closing the
        // circle with the ProgID read above.
        ASSERT_TRUE(Opens(vi + "\\CurVer", &curVer));
        EXPECT_EQ(Text(curVer), c.progId);
    }
    ASSERT_EQ(Platform::UnregisterModule(KELVO_QUEUE_BLOCKS_MODULE), Platform::S_OK);
    // Looks at the CLSID keys only; the ProgID keys are not checked after removal.
    EXPECT_FALSE(AnyClass());
    EXPECT_FALSE(Testing::RegisteredEventSource(kSource).IsOpen());
}

TEST(QueueBlocksRegistrationTest, ARegistrarThatCannotBeLoadedRegistersNothing)
{
    ASSERT_TRUE(Testing::UseEventRegistrar("/nonexistent/libEventRegistrar.so"));
    // The source is registered first, so a registrar that fails to load must stop the module
    // before it writes a class key. The two checks below confirm that neither part was left
    // behind.
    EXPECT_TRUE(Platform::FAILED(Platform::RegisterModule(KELVO_QUEUE_BLOCKS_MODULE)));
    EXPECT_FALSE(AnyClass());
    EXPECT_FALSE(Testing::RegisteredEventSource(kSource).IsOpen());
    ASSERT_TRUE(Testing::UseEventRegistrar(""));
}

} // namespace
