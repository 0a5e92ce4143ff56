// The "Select Users" picker over the real configuration toolkit: normal users only, sorted in
// the natural order of their names, the first header click descending, and OK only with a
// selection. Built into the configuration store's test program, which has the seeded store
// and the toolkit's fakes.
#include "Components/Configuration/tests/ToolkitUsersTest.h"
#include "Components/ScenarioEditor/FlowStep2/ExtraPages.h"
#include "Testing/Ui/OffscreenApplication.h"

#include <QHeaderView>
#include <QPushButton>

namespace KELvo::SettingsStore::Tests {
namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using KELvo::FlowStep2::CAuthPINGeneralPage;
using KELvo::FlowStep2::CUserBrowser::CUserListDlg;
using Platform::S_OK;

class UserPickerToolkitTest : public ToolkitUsersTest {};

QStringList Names(QTreeWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
    return out;
}

TEST_P(UserPickerToolkitTest, NormalUsersInNaturalOrder)
{
    accounts_.Table().Add({u"user10-0010", u"S-1-5-21-1-2-3-1210", u"User10", u"LAB\\user10"});
    accounts_.Table().Add({u"user9-0009", u"S-1-5-21-1-2-3-1209", u"User9", u"LAB\\user9"});
    accounts_.Table().Add({u"user010-0011", u"S-1-5-21-1-2-3-1211", u"User010", u"LAB\\user010"});
    for (const char16_t* id : {u"user10-0010", u"user9-0009", u"user010-0011"}) Import(id);
    Import(kInternalAnonymousId, UT_ANONYMOUS_INTERNAL);
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << ErrorDescription().Utf8();

    CUserListDlg picker(connection_.Get(), CAuthPINGeneralPage::kColumns, nullptr);
    ASSERT_EQ(picker.Initialise(), S_OK) << ErrorDescription().Utf8();
    picker.show();
    EXPECT_EQ(Names(picker.List()), (QStringList{"User9", "User10", "User010"}));
    emit picker.List()->header()->sectionClicked(0);
    EXPECT_EQ(Names(picker.List()), (QStringList{"User010", "User10", "User9"}));

    EXPECT_FALSE(picker.OkButton()->isEnabled());
    picker.List()->topLevelItem(2)->setSelected(true);
    EXPECT_TRUE(picker.OkButton()->isEnabled());
    picker.OkButton()->click();
    ASSERT_EQ(picker.Chosen().size(), 1u);
    Bstr guid;
    ASSERT_EQ(picker.Chosen()[0].user->get_Guid(&guid), S_OK);
    EXPECT_EQ(picker.Chosen()[0].guid, guid);
    EXPECT_EQ(picker.Chosen()[0].displayName, Bstr(u"User9"));
}

INSTANTIATE_TEST_SUITE_P(Sqlite, UserPickerToolkitTest, ::testing::Values(Backend::Sqlite), BackendName);

} // namespace
} // namespace KELvo::SettingsStore::Tests
