// The dial plan as the toolkit leaves it in the configuration, on both backends, against
// golden files of data/ written by hand: a translator tree built and edited through the
// virtual PBX facade, and a prefix rename reaching lines, ranges, translators and the
// default address list.
#include "Components/Configuration/SettingsKit/CtkGenericLine.h"
#include "Components/Configuration/SettingsKit/CtkSwitchboardLines.h"
#include "Components/Configuration/tests/ToolkitDialPlanTest.h"
#include "Testing/ConfigLayout/CommitWatch.h"
#include "Testing/ConfigLayout/LayoutWriter.h"

#include <filesystem>
#include <optional>

namespace KELvo::SettingsStore::Tests {
namespace {

namespace Layout = Testing::ConfigLayout;
using Platform::S_OK;

class ToolkitDialPlanLayoutTest : public ToolkitDialPlanTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ToolkitDialPlanTest::SetUp());
        ASSERT_NO_THROW(watch_.emplace(provider_.Get()));
    }
    std::string Written()
    {
        std::string layout;
        EXPECT_NO_THROW(layout = Layout::WriteLayout(Connect(CFG_MODE_READONLY).Get(), watch_->History()));
        return layout;
    }
    static std::string Golden(const char* name)
    {
        return Layout::CanonicalText(Layout::ReadLayoutFile(std::filesystem::path(KELVO_CONFIG_LAYOUT_DATA) / name));
    }

    std::optional<Layout::CommitWatch> watch_;
};
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(ToolkitDialPlanLayoutTest);

// 12 at the root, 8 for external lines (its key marked for the dialable address), 123 under
// 12 renamed to 129, and a setting of 8's translator.
TEST_P(ToolkitDialPlanLayoutTest, TranslatorTreeBuiltThroughTheFacade)
{
    ComPtr<ICtkSwitchboardAddressTranslator2> t12, t8, t123;
    ASSERT_EQ(switchboard_->CreateChildAddressTranslator(Bstr(u"12"), Bstr(), t12.Put()), S_OK);
    ASSERT_EQ(switchboard_->CreateChildAddressTranslator(Bstr(u"8"), Bstr(CTK_AT_EXTERNAL_LINE), t8.Put()), S_OK);
    ASSERT_EQ(switchboard_->CreateChildAddressTranslator(Bstr(u"123"), Bstr(), t123.Put()), S_OK);
    ASSERT_EQ(switchboard_->RenameChildAddressTranslator(Bstr(u"123"), Bstr(u"129")), S_OK);
    ASSERT_EQ(t8->put_MaxAddressLength(4), S_OK);
    ASSERT_EQ(connection_->CommitTransaction(), S_OK);
    EXPECT_EQ(Written(), Golden("ToolkitTranslatorTreeLayout.json"));
}

// The system prefix 1 and the internal prefix 19 make their translators; a line answers to
// 1234 and 300, an internal range is 1900-1999 and the default address list holds
// "10-19; 300". Renaming the system prefix to 7 rewrites all of them.
TEST_P(ToolkitDialPlanLayoutTest, PrefixRenameAcrossTheConfiguration)
{
    ComPtr<ICtkNumberingScheme> scheme;
    ASSERT_EQ(connection_->get_NumberingScheme(scheme.Put()), S_OK);
    ASSERT_EQ(scheme->put_SystemAddressPrefix(Bstr(u"1")), S_OK);
    ASSERT_EQ(scheme->put_InternalLinePrefix(Bstr(u"19")), S_OK);
    ComPtr<ICtkLineAddressRanges> ranges;
    ASSERT_EQ(scheme->get_LineAddressRanges(Bstr(CTK_LINE_TYPE_INTERNAL), ranges.Put()), S_OK);
    ComPtr<ICtkLineAddressRange> range;
    ASSERT_EQ(ranges->AddNew(Bstr(u"1900"), Bstr(u"1999"), Bstr(u"Desks"), -1, range.Put()), S_OK);

    ComPtr<ICtkSwitchboardLines> lines;
    ASSERT_EQ(switchboard_->get_Lines(lines.Put()), S_OK);
    ComPtr<ICtkSwitchboardGenericLine> line;
    ASSERT_EQ(Platform::ComBoundary([&] {
                  CCtkObjectBase* core = nullptr;
                  ComPtr<ICtkObject> made = Core().NewCtkObject(g_ctkGenericLineClass, &core);
                  dynamic_cast<CtkSwitchboardLines&>(*CtkCoreOf(lines.Get())).InsertEntry(-1, MakeNamedEntry(u"Desk", made));
                  ComPtr<IConfigObject> config(core->Config());
                  if (HRESULT hr = PutConfigPropertyString(config.Get(), u"Name", Bstr(u"Desk")); Platform::FAILED(hr)) return hr;
                  if (HRESULT hr = PutConfigPropertyString(config.Get(), u"InternalAddress", Bstr(u"190000004"));
                      Platform::FAILED(hr))
                      return hr;
                  return made->QueryInterface(IID_ICtkSwitchboardGenericLine, line.PutVoid());
              }),
              S_OK);
    ASSERT_EQ(line->put_UserDialableAddresses(Bstr(u"1234; 300")), S_OK);
    ComPtr<IConfigObject> defaultSda;
    ASSERT_EQ(GetConfigPropertyObject(Core().Config(), u"DefaultSDA", defaultSda.Put()), S_OK);
    ASSERT_EQ(PutConfigPropertyString(defaultSda.Get(), u"Value", Bstr(u"10-19; 300")), S_OK);

    ASSERT_EQ(scheme->put_SystemAddressPrefix(Bstr(u"7")), S_OK);
    ASSERT_EQ(connection_->CommitTransaction(), S_OK);
    EXPECT_EQ(Written(), Golden("ToolkitPrefixRenameLayout.json"));
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
