// The clean-up walk the line kinds run when a line goes: the line leaves a translator and
// every child translator reached through groups of one service type, and no other.
#include "Components/Configuration/SettingsKitSupport/ToolkitTreeWalks.h"
#include "Components/Configuration/tests/ToolkitDialPlanTest.h"

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::E_INVALIDARG;
using Platform::S_OK;

class ToolkitResourcesTreeWalkTest : public ToolkitDialPlanTest {
protected:
    // Tells whether the translator lists the line, using a new enumeration for each call so that
    // it sees the current state. Lines are matched by interface pointer, which is why the caller
    // must pass the generic line interface.
    static bool Lists(ICtkSwitchboardAddressTranslator2* translator, ICtkSwitchboardGenericLine* line)
    {
        ComPtr<IEnumCtkSwitchboardLine> lines;
        EXPECT_EQ(translator->EnumerateLines(lines.Put()), S_OK);
        for (;;) {
            ComPtr<ICtkSwitchboardGenericLine> next;
            Platform::ULONG fetched = 0;
            // The end of the list, a failed call and a missing enumerator all count as not listed;
            // the expectation above reports the missing enumerator separately.
            if (!lines || lines->Next(1, next.Put(), &fetched) != S_OK || fetched == 0) return false;
            if (next.Get() == line) return true;
        }
    }
};
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(ToolkitResourcesTreeWalkTest);

TEST_P(ToolkitResourcesTreeWalkTest, TheLineLeavesTheTranslatorsOfTheServiceTypeBelow)
{
    ComPtr<ICtkSwitchboardLines> lines;
    ASSERT_EQ(switchboard_->get_Lines(lines.Put()), S_OK);
    ComPtr<ICtkSwitchboardVirtualLine> made;
    ASSERT_EQ(lines->CreateNamedVirtualLine(Bstr(u"VL1"), Bstr(u"Virtual 1"), made.Put()), S_OK)
        << ErrorDescription().Utf8();
    ComPtr<ICtkSwitchboardGenericLine> line;
    // The translators list and remove lines through the generic interface, so the virtual line is
    // converted once here.
    ASSERT_EQ(made->QueryInterface(IID_ICtkSwitchboardGenericLine, line.PutVoid()), S_OK);

    // root -1-> a -2-> b, all of the service prefix type; root -3-> other, of another type.
    ComPtr<ICtkSwitchboardAddressTranslator2> a = Child(root_.Get(), u"71", CTK_AT_SERVICE_PREFIX);
    ComPtr<ICtkSwitchboardAddressTranslator2> b = Child(a.Get(), u"2", CTK_AT_SERVICE_PREFIX);
    ComPtr<ICtkSwitchboardAddressTranslator2> other = Child(root_.Get(), u"73", CTK_AT_INTERNAL_PREFIX);
    // The line is put on all four translators, so what is missing afterwards was taken off by the
    // walk. The one on "other" is the control.
    for (ICtkSwitchboardAddressTranslator2* translator : {root_.Get(), a.Get(), b.Get(), other.Get()})
        ASSERT_EQ(translator->AddLine(line.Get()), S_OK) << ErrorDescription().Utf8();
    ASSERT_TRUE(Lists(b.Get(), line.Get()));

    // The walk takes the line from root, then from a, and reaches b through a. The group leading
    // to "other" has a different type and is not followed.
    EXPECT_EQ(RemoveLineFromTranslatorTree(root_.Get(), Bstr(CTK_AT_SERVICE_PREFIX), line.Get()), S_OK)
        << ErrorDescription().Utf8();
    EXPECT_FALSE(Lists(root_.Get(), line.Get()));
    EXPECT_FALSE(Lists(a.Get(), line.Get()));
    EXPECT_FALSE(Lists(b.Get(), line.Get()));
    EXPECT_TRUE(Lists(other.Get(), line.Get())) << "reached through a group of another service type";

    // Running the clean-up again is harmless: finding nothing to remove is success.
    EXPECT_EQ(RemoveLineFromTranslatorTree(root_.Get(), Bstr(CTK_AT_SERVICE_PREFIX), line.Get()), S_OK)
        << "a line that is on none of them";
    EXPECT_EQ(RemoveLineFromTranslatorTree(nullptr, Bstr(), line.Get()), E_INVALIDARG);
    EXPECT_EQ(RemoveLineFromTranslatorTree(root_.Get(), Bstr(), nullptr), E_INVALIDARG);
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
