// The FlowStep module as the editor's process has it: registered from its scripts, its
// classes created by name, and unregistered again.
#include "Components/ScenarioEditor/FlowStep/FlowStep.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/Ui/OffscreenApplication.h"

#include <gtest/gtest.h>

namespace {

// Registers the module, compares what that wrote under the classes root with a table of expected
// values, makes one class by its version-independent name, then unregisters the module and looks
// again. ClassesValue does the reading on both sides, so a key that is gone and a value that
// differs fail in the same comparison. The steps depend on their order: creation by name needs the
// registration, and the created object is released before the module is unregistered. The
// application object is set up by a static initialiser, before the test body runs.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

namespace Reg = Platform::Registry;
using Platform::Bstr;
using Platform::ComPtr;

// The value of a classes-root key ("" the default value); nullopt when the key or value is missing.
std::optional<std::string> ClassesValue(const std::string& path, const std::string& name = "")
{
    // A missing key and a missing value both end as nullopt, so a value that exists but is empty
    // still differs from one that is absent.
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) != Reg::ERROR_SUCCESS)
        return std::nullopt;
    std::string value;
    if (key.QueryString(name, value) != Reg::ERROR_SUCCESS) return std::nullopt;
    return value;
}

TEST(FlowStepModule, RegistersItsClassesAndKeepsTheCategoryOnRemoval)
{
    // Stops the test on failure, since the lookups and the creation by name below rest on this
    // call.
    ASSERT_EQ(Platform::RegisterModule(KELVO_FLOWSTEP_MODULE), Platform::S_OK);
    // One expected value: key path, value name ("" for the default value) and text. The local name
    // doesn't clash with the registry's Key, which is written Reg::Key here.
    struct Key {
        std::string path;
        std::string name;
        std::string value;
    };
    const std::string answer = "CLSID\\{449E5C75-6A35-483C-B2B3-DBB97290821D}";
    const std::string disconnect = "CLSID\\{10AC35FD-5A81-4192-A637-6B9B6A3AB8AF}";
    const std::string player = "CLSID\\{9D252B90-C534-46E2-BAB5-044D98EF4D63}";
    // Texts are compared exactly, so a class's description and those of its ProgIDs are pinned
    // separately where they differ, as with "Answer Object" and "Answer Switcher Object". The
    // TypeLib values differ between classes too: Answer's ends in D523, Disconnect's and Player's
    // in D512.
    const Key keys[] = {
        {"FlowStep.AAAnswer.1", "", "Kelvo Auto Attendant Answer Object"},
        {"FlowStep.AAAnswer.1\\CLSID", "", "{449E5C75-6A35-483C-B2B3-DBB97290821D}"},
        {"FlowStep.AAAnswer", "", "Kelvo Auto Attendant Answer Switcher Object"},
        {"FlowStep.AAAnswer\\CLSID", "", "{449E5C75-6A35-483C-B2B3-DBB97290821D}"},
        {"FlowStep.AAAnswer\\CurVer", "", "FlowStep.AAAnswer.1"},
        {answer, "", "Kelvo Auto Attendant Answer Object"},
        {answer + "\\ProgID", "", "FlowStep.AAAnswer.1"},
        {answer + "\\VersionIndependentProgID", "", "FlowStep.AAAnswer"},
        {answer + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {answer + "\\TypeLib", "", "{4781D3DB-0FA8-474E-90B8-CE5BD652D523}"},
        {"FlowStep.AADisconnect.1", "", "Kelvo AA Disconnect Object"},
        {"FlowStep.AADisconnect", "", "Kelvo AA Disconnect Object"},
        {disconnect, "", "Kelvo Auto Attendant Disconnect Object"},
        {disconnect + "\\TypeLib", "", "{4781D3DB-0FA8-474E-90B8-CE5BD652D512}"},
        {player, "", "Kelvo Auto Attendant Player Object"},
        {player + "\\TypeLib", "", "{4781D3DB-0FA8-474E-90B8-CE5BD652D512}"},
        // Served here, though its ProgIDs carry the queue module's prefix.
        {"FlowStepQueue.AALanguage.1\\CLSID", "", "{E20959FD-4B8E-4609-B2A9-62E60E5AC57C}"},
        {"FlowStepQueue.AALanguage\\CurVer", "", "FlowStepQueue.AALanguage.1"},
        {"CLSID\\{E20959FD-4B8E-4609-B2A9-62E60E5AC57C}", "", "Kelvo Auto Attendant Language Switcher Object"},
        {"CLSID\\{E20959FD-4B8E-4609-B2A9-62E60E5AC57C}\\TypeLib", "", "{4781D3DB-0FA8-474E-90B8-CE5BD652D523}"},
        // Disconnect's script writes "Kelvo ...", the classes after it "KELvo ...": the last stays.
        {"Component Categories\\{09AB0FDA-0185-4abc-8E88-709E969B1CD8}", "409", "KELvo Auto Attendant Objects"},
    };
    // EXPECT lets the loop go on, so one run reports each differing row with its path and value
    // name.
    for (const Key& k : keys) EXPECT_EQ(ClassesValue(k.path, k.name), k.value) << k.path << " " << k.name;
    Reg::Key programmable;
    // Opened directly, because ClassesValue would return nullopt for a key that exists without a
    // default value.
    EXPECT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(answer + "\\Programmable", programmable, Reg::KEY_READ),
              Reg::ERROR_SUCCESS);
    // Only part of the server's path is checked, as the rest depends on where the module was
    // built. value_or turns a missing value into a failed expectation.
    EXPECT_TRUE(ClassesValue(answer + "\\InprocServer32").value_or("").find("FlowStep") != std::string::npos);

    {
        // The inner scope releases the object before UnregisterModule is called.
        ComPtr<KELvo::IFlowStep> state;
        ASSERT_EQ(Platform::CreateInstanceByName(u"FlowStep.AAAnswer", nullptr, KELvo::IFlowStep::iid, state.PutVoid()),
                  Platform::S_OK);
        Bstr name;
        EXPECT_EQ(state->get_HardDisplayName(-1, &name), Platform::S_OK);
        EXPECT_EQ(name, Bstr(u"Answer"));
        // Starts at zero, so a call that fails or leaves the value alone is caught by the check
        // below.
        std::uint32_t bitmap = 0;
        state->get_Bitmap32(-1, &bitmap);
        EXPECT_NE(bitmap, 0u);
    }

    ASSERT_EQ(Platform::UnregisterModule(KELVO_FLOWSTEP_MODULE), Platform::S_OK);
    EXPECT_FALSE(ClassesValue(answer).has_value());
    EXPECT_FALSE(ClassesValue("FlowStep.AAPlayer.1").has_value());
    // The category and its name stay: the other modules' classes are still in it.
    EXPECT_EQ(ClassesValue("Component Categories\\{09AB0FDA-0185-4abc-8E88-709E969B1CD8}", "409"),
              "KELvo Auto Attendant Objects");
}

} // namespace
