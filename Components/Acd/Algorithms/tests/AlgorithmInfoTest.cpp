// The settings page classes: identity, texts and default settings texts, EditSettings over
// the real dialog closed by OK or Cancel, refusals before any dialog, both languages, and the
// page modules registered in the settings pages' category, whose key stays after removal.
#include "Components/Acd/Algorithms/LeastOccupied/IdlestAgentRouterInfo/LeastOccupiedInfo.h"
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouterInfo/PersonalAgentInfo.h"
#include "Components/Locus/tests/ClassesRootKeys.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/ErrorText.h"
#include "Testing/Ui/OffscreenApplication.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace KELvo::Acd {
namespace {

using KELvo::Locus::Tests::KeyExists;
using KELvo::Locus::Tests::RegistryText;
using Platform::Bstr;

// Initialised for its effect: the application is set up during static initialisation, before any
// test builds a widget.
static const bool g_app = Testing::UseOffscreenApplication();

// Presses a button of the dialog that the next modal run opens.
void PressWhenShown(int id)
{
    // Has to be called before EditSettings, which blocks in the dialog. The zero timer fires once
    // an event loop runs, and here that is the dialog's own modal loop, when the dialog is already
    // the active modal widget.
    QTimer::singleShot(0, [id] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        // The dialog's buttons carry their control number as object name; these tests use 1 for OK
        // and 2 for Cancel.
        auto* button = modal->findChild<QPushButton*>(QString::number(id));
        ASSERT_NE(button, nullptr);
        button->click();
    });
}

// Switches the language of this module for one block and puts the former one back in the
// destructor, which also runs when a failed ASSERT returns early from the test.
class LanguageScope {
public:
    explicit LanguageScope(unsigned language)
        : m_before(Platform::EventLog::ModuleLanguage(Platform::EventLog::ThisModule()))
    {
        Platform::EventLog::SetModuleLanguage(Platform::EventLog::ThisModule(), static_cast<std::uint16_t>(language));
    }
    ~LanguageScope() { Platform::EventLog::SetModuleLanguage(Platform::EventLog::ThisModule(), m_before); }

private:
    Platform::EventLog::LANGID m_before;
};

// Checks the answers that need no dialog. The default texts are compared as whole strings, so
// attribute order and the explicit "yes" and "no" values are part of what is fixed here.
TEST(AlgorithmInfoTest, IdentityTextsAndDefaults)
{
    auto least = CLeastOccupiedInfo::Make();
    auto personal = CPersonalAgentInfo::Make();
    Bstr text;
    ASSERT_EQ(least->get_DefaultSettings(&text), Platform::S_OK);
    EXPECT_EQ(text.View(), u"<least_occupied_algorithm count_by_duration=\"no\" allow_inbound=\"yes\" "
                           u"allow_outbound=\"yes\" allow_voicemail=\"yes\" allow_internal=\"no\"/>");
    ASSERT_EQ(personal->get_DefaultSettings(&text), Platform::S_OK);
    EXPECT_EQ(text.View(), u"<personal_agent_algorithm period=\"30\" use_current_statistics=\"yes\" "
                           u"use_crm_agent=\"no\" select_kind=\"0\"/>");
    // The page answers with the identifier of the algorithm it configures; its own class
    // identifier is a different one, used in the registration test below.
    ASSERT_EQ(least->get_AlgorithmID(&text), Platform::S_OK);
    EXPECT_EQ(text.View(), u"{A0530F2E-D04D-4F7C-8828-EC6D30496BE1}");
    ASSERT_EQ(personal->get_AlgorithmID(&text), Platform::S_OK);
    EXPECT_EQ(text.View(), u"{754E6AD8-D74D-4011-9B02-A2876E03CF0D}");
    Platform::VARIANT_BOOL has = 0;
    ASSERT_EQ(personal->get_HasSettings(&has), Platform::S_OK);
    EXPECT_EQ(has, Platform::VARIANT_TRUE);
    EXPECT_EQ(least->get_DisplayName(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(least->get_Description(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(least->InterfaceSupportsErrorInfo(IID_IACDAlgorithmInfo), Platform::S_OK);
}

// Drives the real dialogs through OK and Cancel, then the refusals. The order matters, because
// text and changed carry over from one step to the next.
TEST(AlgorithmInfoTest, EditSettingsOverTheDialog)
{
    auto least = CLeastOccupiedInfo::Make();
    Bstr text(u"");
    Platform::VARIANT_BOOL changed = 0;
    PressWhenShown(1);
    ASSERT_EQ(least->EditSettings(0, Platform::Variant(), &text, &changed), Platform::S_OK);
    EXPECT_EQ(changed, Platform::VARIANT_TRUE);
    EXPECT_EQ(text.View(), WriteLeastOccupiedSettings({}));

    auto personal = CPersonalAgentInfo::Make();
    // 45 days matches no list entry exactly, so a Cancel that rewrote the record would show up as
    // a different text.
    const std::u16string before = u"<personal_agent_algorithm period=\"45\"/>";
    // 1033 is US English and 1049 Russian; each builds its own branch of the dialog's layout.
    for (unsigned language : {1033u, 1049u}) {
        LanguageScope scope(language);
        text = Bstr(before);
        PressWhenShown(2);
        ASSERT_EQ(personal->EditSettings(0, Platform::Variant(), &text, &changed), Platform::S_OK);
        EXPECT_EQ(changed, Platform::VARIANT_FALSE);
        EXPECT_EQ(text.View(), before);
    }
    // The text is still the 45-day one, as both Cancels left it alone. OK rounds it: 45 falls
    // under index 5, whose entry is 122 days. The other three values are those the reader supplies
    // for attributes that are absent.
    PressWhenShown(1);
    ASSERT_EQ(personal->EditSettings(0, Platform::Variant(), &text, &changed), Platform::S_OK);
    EXPECT_EQ(text.View(), WritePersonalAgentSettings({122, true, false, 0}));

    // Refused before any dialog: nothing presses a button here.
    text = Bstr(u"<least_occupied_algorithm/>");
    // 5 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so finding it unchanged proves that
    // the failed call did not write the flag.
    changed = 5;
    EXPECT_EQ(personal->EditSettings(0, Platform::Variant(), &text, &changed), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "XML: element expected: 'personal_agent_algorithm'");
    EXPECT_EQ(changed, 5);
    EXPECT_EQ(personal->EditSettings(0, Platform::Variant(), nullptr, &changed), Platform::E_INVALIDARG);
    EXPECT_EQ(least->EditSettings(0, Platform::Variant(), &text, nullptr), Platform::E_INVALIDARG);
}

// Goes through the registry from start to end: register both modules, check the keys, create the
// classes by identifier, then unregister and check what is left.
TEST(AlgorithmInfoTest, ThePageModulesRegisterInTheirCategory)
{
    for (const char* module : {KELVO_IDLEST_AGENT_ROUTER_INFO_MODULE, KELVO_PREFERRED_AGENT_ROUTER_INFO_MODULE})
        ASSERT_EQ(Platform::RegisterModule(module), Platform::S_OK) << module;
    EXPECT_EQ(RegistryText("Kelvo.CC.Algorithms.PersonalAgent.Info\\CurVer", ""), "Kelvo.CC.Algorithms.PersonalAgent.Info.1");
    EXPECT_EQ(RegistryText("CLSID\\{88EB8AD1-6CC5-429F-BA94-8EEB2CF3170C}\\InprocServer32", "ThreadingModel"),
              "Apartment");
    // Both pages name the library that declares their interface.
    for (const char* page : {"{88EB8AD1-6CC5-429F-BA94-8EEB2CF3170C}", "{BB46A4B9-F632-455A-8CEF-5AE34FD51E03}"})
        EXPECT_EQ(RegistryText(std::string("CLSID\\") + page + "\\TypeLib", ""), "{400B5BE2-2872-49E4-AAF5-56C396FE06EF}")
            << page;
    constexpr char kCategory[] = "Component Categories\\{BA441B4B-8EA0-4b7a-A910-4E242A42BF8C}";
    EXPECT_EQ(RegistryText(kCategory, "409"), "KELvo ACD Algorithm Infos");
    // Membership is asked through the category interface of the platform, with the class
    // identifiers taken from the class records rather than typed again.
    for (const auto& info : {ClassInfo_LeastOccupiedInfo, ClassInfo_PersonalAgentInfo})
        EXPECT_TRUE(Platform::ClassImplementsCategory(info.clsid, CATID_KelvoAcdAlgorithmInfos));
    // Each module answers with its own texts.
    const struct {
        // A reference, so the row refers to the class record itself and copies nothing.
        const Platform::CoClassInfo& info;
        const char16_t* name;
        const char16_t* description;
    } pages[] = {
        {ClassInfo_LeastOccupiedInfo, u"Least Occupied Agent",
         u"Algorithm chooses an agent with least talk time per hour or least number of calls answered per hour."},
        {ClassInfo_PersonalAgentInfo, u"Personal Agent",
         u"The algorithm choses an agent, who had more talks with this customer than anybody else."},
    };
    // Both modules are loaded into this one process, so a text looked up in the wrong module would
    // appear here as the other page's name or description.
    for (const auto& page : pages) {
        Platform::ComPtr<IACDAlgorithmInfo> info;
        // Creation by identifier works only while the modules are registered, so this loop has to
        // stay ahead of the unregistration below.
        ASSERT_EQ(Platform::CoCreateInstance(page.info.clsid, nullptr, Platform::CLSCTX_INPROC_SERVER,
                                             IID_IACDAlgorithmInfo, reinterpret_cast<void**>(info.Put())),
                  Platform::S_OK);
        Bstr text;
        ASSERT_EQ(info->get_DisplayName(&text), Platform::S_OK);
        EXPECT_EQ(text.View(), page.name);
        ASSERT_EQ(info->get_Description(&text), Platform::S_OK);
        EXPECT_EQ(text.View(), page.description);
    }

    for (const char* module : {KELVO_IDLEST_AGENT_ROUTER_INFO_MODULE, KELVO_PREFERRED_AGENT_ROUTER_INFO_MODULE})
        ASSERT_EQ(Platform::UnregisterModule(module), Platform::S_OK) << module;
    // The class key and the versioned ProgID go with the module, while the category key, which
    // both pages share, must survive.
    EXPECT_FALSE(KeyExists("CLSID\\{88EB8AD1-6CC5-429F-BA94-8EEB2CF3170C}"));
    EXPECT_FALSE(KeyExists("Kelvo.CC.Algorithms.PersonalAgent.Info.1"));
    EXPECT_TRUE(KeyExists(kCategory));
}

} // namespace
} // namespace KELvo::Acd
