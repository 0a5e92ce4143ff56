// The call-center module: the named-value Data every state shares, the IFlowStep answers
// the module fixes (category, child items, bitmaps), the Data of new states against golden
// files, and the module registered from its scripts.
#include "Components/ScenarioEditor/FlowStepQueue/CallbackPages.h"
#include "Components/ScenarioEditor/FlowStepQueue/PersonalGreeter.h"
#include "Components/ScenarioEditor/FlowStepQueue/PlayWaitTimePages.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueueWaitingPages.h"
#include "Components/ScenarioEditor/FlowStepQueue/WaitOnHoldPages.h"
#include "Components/ScenarioEditor/FlowStepQueue/WaitOutboundPages.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/Ui/OffscreenApplication.h"

#include <QFile>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The call runs during static initialisation, before gtest starts a test body, so the states'
// pictures never have to be asked for ahead of it. Nothing reads the value, hence maybe_unused.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::Queue;
using Platform::Bstr;
using Platform::ComPtr;
namespace Reg = Platform::Registry;

// The checks use EXPECT because gtest's ASSERT macros return without a value and cannot stand in a
// function that returns one. A failed call is recorded and the caller goes on to compare whatever
// the string holds.
Bstr DataOf(KELvo::IFlowStep* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data;
}

TEST(QueueStates, ShareTheModuleAnswers)
{
    auto hold = CAAWaitOnHold::Make();
    auto outbound = CAAWaitOutboundConnection::Make();
    auto play = CAAPlayWaitTime::Make();
    auto start = CStartWaitInQueue::Make();
    auto stop = CStopWaitInQueue::Make();
    auto personal = CPersonalGreeter::Make();
    auto callback = CAACallback::Make();
    // These are borrowed pointers: the smart pointers above own the states and must outlive the
    // loop.
    KELvo::IFlowStep* all[] = {hold.Get(), outbound.Get(), play.Get(), start.Get(), stop.Get(), personal.Get(),
                               callback.Get()};
    for (KELvo::IFlowStep* state : all) {
        // Starting from 0, a call that returned S_OK without writing the category would still fail
        // the comparison with 2.
        std::int32_t category = 0;
        EXPECT_EQ(state->get_Category(&category), Platform::S_OK);
        EXPECT_EQ(category, 2);
        // The text starts non-null, so a null afterwards shows that the call cleared it and did
        // not just leave it alone.
        Bstr description(u"x");
        EXPECT_EQ(state->get_HardDescription(-1, &description), Platform::S_OK);
        EXPECT_TRUE(description.IsNull());
        EXPECT_EQ(state->AddChildItem(), Platform::E_FAIL);
        // One transition bitmap per class: only transition 0 can have one.
        std::uint32_t bitmap = 1;
        // The 1 set above must turn into 0: a transition without a picture is answered with S_OK
        // and an empty handle, not with an error.
        EXPECT_EQ(state->get_Bitmap16(5, &bitmap), Platform::S_OK);
        EXPECT_EQ(bitmap, 0u);
        // -1 means the state itself. This call has to follow the one for transition 5, which
        // leaves 0 behind; starting from the initial 1, the non-zero check would pass even if
        // nothing were written.
        EXPECT_EQ(state->get_Bitmap16(-1, &bitmap), Platform::S_OK);
        EXPECT_NE(bitmap, 0u);
    }
    // Below MinChildItemCount: kept (S_FALSE); from it on, refused.
    EXPECT_EQ(hold->DeleteChildItem(0), Platform::S_FALSE);
    EXPECT_EQ(hold->DeleteChildItem(1), Platform::E_FAIL);
    // The outbound state keeps its first five transitions, 0 to 4, while the hold state keeps only
    // transition 0. The two pairs of calls probe each side of both limits.
    EXPECT_EQ(outbound->DeleteChildItem(4), Platform::S_FALSE);
    EXPECT_EQ(outbound->DeleteChildItem(5), Platform::E_FAIL);
    Bstr url;
    EXPECT_EQ(hold->get_ServiceBlockURL(&url), Platform::S_OK);
    EXPECT_EQ(url, Bstr(u"KELvo.ORB:!{61919F06-BAD7-416b-BEDF-F950BABB4C16}"));
    Bstr beyond(u"x");
    // The hold state's one transition is number 0, so 1 is the first number past the end. It gives
    // S_OK with a null name, and the "x" put in beforehand shows that the name was really reset.
    EXPECT_EQ(hold->get_HardDisplayName(1, &beyond), Platform::S_OK);
    EXPECT_TRUE(beyond.IsNull());
}

// Reads a string below HKEY_CLASSES_ROOT; an empty name means the key's default value. A key that
// does not open and a value that cannot be read both give nullopt, so a missing entry fails a
// comparison with a string, and the checks after unregistering can simply ask for no value.
std::optional<std::string> ClassesValue(const std::string& path, const std::string& name = "")
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) != Reg::ERROR_SUCCESS)
        return std::nullopt;
    std::string value;
    if (key.QueryString(name, value) != Reg::ERROR_SUCCESS) return std::nullopt;
    return value;
}

TEST(FlowStepQueueModule, RegistersEveryClassAndKeepsTheCategory)
{
    // Everything below reads what this call writes, so a failure ends the test here and does not
    // repeat itself for every class.
    ASSERT_EQ(Platform::RegisterModule(KELVO_FLOWSTEP_QUEUE_MODULE), Platform::S_OK);
    struct Class {
        // The version-independent form. The versioned one is made from it by adding ".1":
        // FlowStepQueue.AAACD gives FlowStepQueue.AAACD.1.
        const char* progId;
        const char* clsid;
        const char* name;
        // False means that the class key must have no TypeLib entry at all; the voice mail action
        // is the only such row.
        bool typeLib;
    };
    const Class classes[] = {
        {"FlowStepQueue.AAACD", "{E20959FD-4B8E-4609-B2A9-62E60E5AC57A}", "Kelvo Auto Attendant ACD Object", true},
        {"FlowStepQueue.AAWaitOnHold", "{E20959FD-4B8E-4609-B2A9-62E60E5AC57B}", "Kelvo Auto Attendant Wait On Hold Object", true},
        {"FlowStepQueue.StartWaitingInQueue", "{87E89CD1-2454-43EF-9406-721DC5F2868A}",
         "Kelvo Auto Attendant Start Waiting In Queue Object", true},
        {"FlowStepQueue.StopWaitingInQueue", "{CB54E477-EE8F-4FAB-9B59-3DCE3ECE4AF4}",
         "Kelvo Auto Attendant Stop Waiting In Queue Object", true},
        {"FlowStepQueue.RegisterAgent", "{4B984F2F-F966-42BE-B0F6-6117C1E1ACC4}", "Kelvo Auto Attendant Register Agent Object", true},
        {"FlowStepQueue.ChangeAgentStatus", "{D3BC811F-C07D-412A-B712-560CCF75801D}",
         "Kelvo Auto Attendant Change Agent Status Object", true},
        {"FlowStepQueue.AAWaitOutboundConnection", "{53591B1E-26B3-46E1-AA47-82774A850ACC}",
         "Kelvo Auto Attendant Wait For Outbound Connection Object", true},
        {"FlowStepQueue.AAPlayWaitTime", "{8E177EE6-8FFD-4D75-AE57-2ED30D558423}", "Kelvo Auto Attendant Play Wait Time Object", true},
        {"FlowStepQueue.AACallback", "{8DDD608C-C07E-4BE2-AE86-7159DAFC56BA}", "Kelvo Auto Attendant Callback Object", true},
        {"Kelvo.FlowStepQueue.LeaveVoiceMail", "{963FB4BC-437C-4AD0-8695-76620921D64E}", "Kelvo ACD Leave Voice Mail Action", false},
        {"Kelvo.FlowStepQueue.DirectConnection", "{3943CDA5-629B-412E-BF05-C4BCF49D64B9}",
         "Kelvo Auto Attendant ACD Direct Connection Action", true},
        {"FlowStepQueue.PersonalGreeter", "{9046A007-8008-430C-9F46-F30158784BAC}",
         "Kelvo Personal Auto Attendant ScenarioEditor Action", true},
        {"Kelvo.FlowStepQueue.ReportIVRActivity", "{19490E17-9840-45FA-82E9-0890EFE8ACD0}",
         "Kelvo Auto Attendant Report IVR Activity", true},
    };
    const std::string category = "{09AB0FDA-0185-4abc-8E88-709E969B1CD8}";
    for (const Class& c : classes) {
        const std::string vi = c.progId;
        const std::string key = std::string("CLSID\\") + c.clsid;
        // The name keys and the class key have to agree in both directions: the versioned name
        // leads to the CLSID, CurVer leads from the plain name to the versioned one, and the class
        // key names both. A row added to the table gets all of these checks.
        EXPECT_EQ(ClassesValue(vi + ".1"), c.name) << vi;
        EXPECT_EQ(ClassesValue(vi + ".1\\CLSID"), c.clsid) << vi;
        EXPECT_EQ(ClassesValue(vi), c.name) << vi;
        EXPECT_EQ(ClassesValue(vi + "\\CurVer"), vi + ".1") << vi;
        EXPECT_EQ(ClassesValue(key), c.name) << vi;
        EXPECT_EQ(ClassesValue(key + "\\ProgID"), vi + ".1") << vi;
        EXPECT_EQ(ClassesValue(key + "\\VersionIndependentProgID"), vi) << vi;
        EXPECT_EQ(ClassesValue(key + "\\InprocServer32", "ThreadingModel"), "Apartment") << vi;
        // The server path depends on where the module was built, so only a part of it is looked
        // for. A missing value becomes an empty string, in which the search finds nothing, and the
        // check fails without touching an empty optional.
        EXPECT_NE(ClassesValue(key + "\\InprocServer32").value_or("").find("FlowStepQueue"), std::string::npos) << vi;
        // Both sides are optionals, so a class without a type library passes only when the value
        // is absent; an empty string would not do.
        EXPECT_EQ(ClassesValue(key + "\\TypeLib"),
                  c.typeLib ? std::optional<std::string>("{4781D3DB-0FA8-474E-90B8-CE5BD652D523}") : std::nullopt)
            << vi;
        // Membership in a category is the presence of the key, which needs no value. ClassesValue
        // would give nullopt for a key without a default value, so the key is opened directly.
        Reg::Key implemented;
        EXPECT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot)
                      .Open(key + "\\Implemented Categories\\" + category, implemented, Reg::KEY_READ),
                  Reg::ERROR_SUCCESS)
            << vi;
    }
    // Category names are stored under a hexadecimal locale identifier; 409 is US English.
    EXPECT_EQ(ClassesValue("Component Categories\\" + category, "409"), "KELvo Auto Attendant Objects");
    // The language switcher is only described here; this module does not register it.
    EXPECT_FALSE(ClassesValue("CLSID\\{E20959FD-4B8E-4609-B2A9-62E60E5AC57C}").has_value());

    {
        // The block releases the state before the module is unregistered below.
        ComPtr<KELvo::IFlowStep> state;
        ASSERT_EQ(Platform::CreateInstanceByName(u"FlowStepQueue.AAWaitOnHold", nullptr, KELvo::IFlowStep::iid,
                                                 state.PutVoid()),
                  Platform::S_OK);
        Bstr name;
        EXPECT_EQ(state->get_HardDisplayName(-1, &name), Platform::S_OK);
        EXPECT_EQ(name, Bstr(u"Wait on Hold"));
        // Two values follow the count. Each is the length of its name, the name, 1 for an integer,
        // and the number: 7, Timeout, 60000, then 9, Treatment, 4. The state holds the timeout as
        // 60 seconds and writes it in milliseconds.
        EXPECT_EQ(DataOf(state.Get()), Bstr(u"2|7|Timeout|1|60000|9|Treatment|1|4|"));
    }

    ASSERT_EQ(Platform::UnregisterModule(KELVO_FLOWSTEP_QUEUE_MODULE), Platform::S_OK);
    // The table serves a second time: each CLSID key whose default value was compared above must
    // now give none.
    for (const Class& c : classes) EXPECT_FALSE(ClassesValue(std::string("CLSID\\") + c.clsid).has_value()) << c.progId;
    EXPECT_FALSE(ClassesValue("FlowStepQueue.AAWaitOnHold.1").has_value());
    // The category keeps its name: the other modules' classes are still in it.
    EXPECT_EQ(ClassesValue("Component Categories\\" + category, "409"), "KELvo Auto Attendant Objects");
}

} // namespace
