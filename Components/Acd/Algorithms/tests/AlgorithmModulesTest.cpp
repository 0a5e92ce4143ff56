// The plug-in modules as the distributor's host registers and loads them: the classes with
// their ProgIDs, free threading and both categories, the least-occupied module's event source
// registered first (so a machine without the registrar gets no class) and removed after it,
// and the classes created by identifier answering with their own module's texts.
#include "Components/Acd/Algorithms/AcdAlgorithms.h"
#include "Components/Locus/tests/ClassesRootKeys.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/FakeEventRegistrar.h"

#include <gtest/gtest.h>

namespace KELvo::Acd {
namespace {

using KELvo::Locus::Tests::KeyExists;
using KELvo::Locus::Tests::RegistryText;
using Platform::Bstr;
using Platform::ComPtr;

// Gives each test a fake event registrar and leaves no module registered afterwards, so the tests
// do not depend on their order.
class AlgorithmModulesTest : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so no module is registered
    // without the fake registrar in place.
    void SetUp() override { ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR)); }
    void TearDown() override
    {
        // The results are ignored on purpose: a test may have unregistered the modules already or
        // never registered some of them.
        Platform::UnregisterModule(KELVO_IDLEST_AGENT_ROUTER_MODULE);
        Platform::UnregisterModule(KELVO_SKILL_ROUTER_MODULE);
        Platform::UnregisterModule(KELVO_PREFERRED_AGENT_ROUTER_MODULE);
        // Puts the fake registrar back, since a test may have replaced its path with one that does
        // not exist.
        Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR);
    }
};

// These constants serve both as the start of longer key paths and, after unregistration, to check
// that the whole class key is gone.
constexpr char kLeastOccupiedKey[] = "CLSID\\{A0530F2E-D04D-4F7C-8828-EC6D30496BE1}";
constexpr char kSkillKey[] = "CLSID\\{1CA02AFA-B34C-48FA-BBAB-47C1924DE39E}";
constexpr char kPersonalKey[] = "CLSID\\{754E6AD8-D74D-4011-9B02-A2876E03CF0D}";

// One full cycle for all three modules: registration, registry contents, creation by identifier
// and removal.
TEST_F(AlgorithmModulesTest, RegistrationWritesTheClassesInBothCategories)
{
    ASSERT_EQ(Platform::RegisterModule(KELVO_IDLEST_AGENT_ROUTER_MODULE), Platform::S_OK);
    ASSERT_EQ(Platform::RegisterModule(KELVO_SKILL_ROUTER_MODULE), Platform::S_OK);
    ASSERT_EQ(Platform::RegisterModule(KELVO_PREFERRED_AGENT_ROUTER_MODULE), Platform::S_OK);
    // Values are compared by exact spelling, so an identifier stored with lower-case letters, such
    // as "48fa", must be written that way here even where the key constant above uses upper case.
    const struct {
        std::string path, name, value;
    } values[] = {
        {"KELvo.ACD.Algorithms.LeastOccupied.1", "", "ACD Least Occupied Algorithm"},
        {"KELvo.ACD.Algorithms.LeastOccupied\\CurVer", "", "KELvo.ACD.Algorithms.LeastOccupied.1"},
        {std::string(kLeastOccupiedKey) + "\\InprocServer32", "ThreadingModel", "Free"},
        {std::string(kLeastOccupiedKey) + "\\InprocServer32", "", KELVO_IDLEST_AGENT_ROUTER_MODULE},
        {"KELvo.ACD.Algorithms.SkillBased.1\\CLSID", "", "{1CA02AFA-B34C-48fa-BBAB-47C1924DE39E}"},
        {"KELvo.ACD.Algorithms.SkillBased\\CurVer", "", "KELvo.ACD.Algorithms.SkillBased.1"},
        {std::string(kSkillKey), "", "ACD Sill Based Algorithm"},
        {std::string(kSkillKey) + "\\InprocServer32", "ThreadingModel", "Free"},
        {std::string(kSkillKey) + "\\TypeLib", "", "{8A88FE90-B8EC-4525-8280-08E996438C79}"},
        {"KELvo.ACD.Algorithms.PersonalAgent\\CurVer", "", "KELvo.ACD.Algorithms.PersonalAgent.1"},
        {"KELvo.ACD.Counters.PreferredAgentRouter.1\\CLSID", "", "{5FC5DF74-C81A-4b27-9E71-0768890A5C32}"},
        {"CLSID\\{5FC5DF74-C81A-4B27-9E71-0768890A5C32}\\InprocServer32", "ThreadingModel", "Free"},
        {std::string(kPersonalKey) + "\\InprocServer32", "ThreadingModel", "Free"},
        {std::string(kPersonalKey) + "\\InprocServer32", "", KELVO_PREFERRED_AGENT_ROUTER_MODULE},
    };
    for (const auto& v : values)
        EXPECT_EQ(RegistryText(v.path, v.name), v.value) << v.path << " " << v.name;
    // Kept out of the table because only the presence of the key is checked, not a value.
    EXPECT_TRUE(KeyExists(std::string(kSkillKey) + "\\Programmable"));
    // Covers the three algorithms; the counters class, which the personal-agent module registers
    // as well, is not checked for categories.
    for (const auto& info :
         {ClassInfo_LeastOccupiedAlgorithm, ClassInfo_SkillBasedAlgorithm, ClassInfo_PersonalAgentAlgorithm}) {
        EXPECT_TRUE(Platform::ClassImplementsCategory(info.clsid, CATID_KelvoAcdRouters));
        EXPECT_TRUE(Platform::ClassImplementsCategory(info.clsid, CATID_KelvoComponents));
    }
    // The event source must name the module itself as its message file, the same path that the
    // class has under InprocServer32.
    Platform::Registry::Key source = Testing::RegisteredEventSource("Least Occupied Agent Algorithm");
    ASSERT_TRUE(source.IsOpen());
    std::string text;
    EXPECT_EQ(source.QueryString("EventMessageFile", text), 0);
    EXPECT_EQ(text, KELVO_IDLEST_AGENT_ROUTER_MODULE);

    // Created by identifier, each answers with its own module's name.
    const struct {
        const Platform::CoClassInfo& info;
        const char16_t* name;
    } classes[] = {{ClassInfo_LeastOccupiedAlgorithm, u"Least Occupied Agent"},
                   {ClassInfo_SkillBasedAlgorithm, u"Most skilled agent Algorithm"},
                   {ClassInfo_PersonalAgentAlgorithm, u"Personal Agent Algorithm"}};
    // All three modules are in the process together at this point, so a name loaded from the wrong
    // one would not match its row.
    for (const auto& c : classes) {
        ComPtr<IACDAlgorithm> algorithm;
        // The class is found through the registry entries checked above, so this has to run before
        // the modules are unregistered.
        ASSERT_EQ(Platform::CoCreateInstance(c.info.clsid, nullptr, Platform::CLSCTX_INPROC_SERVER, IID_IACDAlgorithm,
                                             reinterpret_cast<void**>(algorithm.Put())),
                  Platform::S_OK);
        Bstr name;
        ASSERT_EQ(algorithm->get_DisplayName(&name), Platform::S_OK);
        EXPECT_EQ(name.View(), c.name);
    }

    // Asserted here, unlike in TearDown, because removal is part of what this test checks.
    ASSERT_EQ(Platform::UnregisterModule(KELVO_IDLEST_AGENT_ROUTER_MODULE), Platform::S_OK);
    ASSERT_EQ(Platform::UnregisterModule(KELVO_SKILL_ROUTER_MODULE), Platform::S_OK);
    ASSERT_EQ(Platform::UnregisterModule(KELVO_PREFERRED_AGENT_ROUTER_MODULE), Platform::S_OK);
    EXPECT_FALSE(KeyExists(kPersonalKey));
    EXPECT_FALSE(KeyExists(kLeastOccupiedKey));
    EXPECT_FALSE(KeyExists(kSkillKey));
    EXPECT_FALSE(KeyExists("KELvo.ACD.Algorithms.SkillBased.1"));
    // Removing the module must take its event source along with its class keys.
    EXPECT_FALSE(Testing::RegisteredEventSource("Least Occupied Agent Algorithm").IsOpen());
}

// Shows that a module which cannot register its event source leaves no class behind, and that a
// module without a source is unaffected.
TEST_F(AlgorithmModulesTest, WithoutTheRegistrarTheLeastOccupiedClassIsNotRegistered)
{
    // Setting the path succeeds even though no such file exists; the failure appears only when a
    // module needs the registrar.
    ASSERT_TRUE(Testing::UseEventRegistrar("/nonexistent/EventRegistrar.so"));
    EXPECT_TRUE(Platform::FAILED(Platform::RegisterModule(KELVO_IDLEST_AGENT_ROUTER_MODULE)));
    EXPECT_FALSE(KeyExists(kLeastOccupiedKey));
    // The skill-based module needs no registrar.
    EXPECT_EQ(Platform::RegisterModule(KELVO_SKILL_ROUTER_MODULE), Platform::S_OK);
    // Proves that the failure belongs to the one module and not to registration in general.
    EXPECT_TRUE(KeyExists(kSkillKey));
}

} // namespace
} // namespace KELvo::Acd
