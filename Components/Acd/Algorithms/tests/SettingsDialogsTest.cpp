// The two settings dialogs drawn offscreen: each control found by its id shows the record,
// the clicks follow the enable rules, OK stores the controls and Cancel stores nothing; both
// languages, with a picture of each dialog in each written to the build tree.
#include "Components/Acd/Algorithms/LeastOccupied/IdlestAgentRouterInfo/LeastOccupiedDialog.h"
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouterInfo/PersonalAgentDialog.h"
#include "Testing/Ui/OffscreenApplication.h"

#include <QDir>
#include <QPushButton>

#include <gtest/gtest.h>

namespace KELvo::Acd {
namespace {

// Initialised before the tests run, because Qt needs its application object before the first
// widget is made. The value itself is not used.
static const bool g_app = Testing::UseOffscreenApplication();

constexpr unsigned kEnglish = 1033, kRussian = 1049;

// Finds a control by its number. The dialogs must give each control its decimal id as object name,
// and W must fit as well, since findChild filters by class. A miss is reported with the id.
template <class W>
W* Control(QDialog& dialog, int id)
{
    W* w = dialog.findChild<W*>(QString::number(id));
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
}

// Saves the dialog as a PNG named after its kind and language. KELVO_SCREENSHOT_DIR has to be a
// string literal, since it is joined with the slash at compile time, and mkpath also creates
// missing parent directories.
void Picture(QDialog& dialog, const char* name)
{
    QDir().mkpath(KELVO_SCREENSHOT_DIR);
    dialog.show();
    EXPECT_TRUE(dialog.grab().save(QStringLiteral(KELVO_SCREENSHOT_DIR "/") + name + ".png")) << name;
}

TEST(LeastOccupiedDialogTest, ShowsTheRecordAndOkStoresTheControls)
{
    for (unsigned language : {kEnglish, kRussian}) {
        // A new record for each language: the OK below stores into it, and the second pass must
        // again begin from the defaults. The record is declared before the dialog, which writes to
        // it and so must not outlive it.
        LeastOccupiedSettings settings;
        CLeastOccupiedDialog dialog(settings, language);
        EXPECT_TRUE(Control<QRadioButton>(dialog, 201)->isChecked());
        EXPECT_FALSE(Control<QRadioButton>(dialog, 202)->isChecked());
        EXPECT_TRUE(Control<QCheckBox>(dialog, 203)->isChecked());
        EXPECT_TRUE(Control<QCheckBox>(dialog, 207)->isChecked());
        EXPECT_FALSE(Control<QCheckBox>(dialog, 208)->isChecked());
        EXPECT_TRUE(Control<QCheckBox>(dialog, 209)->isChecked());
        auto* ok = Control<QPushButton>(dialog, 1);
        EXPECT_TRUE(ok->isEnabled());
        EXPECT_TRUE(ok->isDefault());
        Picture(dialog, language == kEnglish ? "LeastOccupied-en" : "LeastOccupied-ru");
        EXPECT_EQ(dialog.windowTitle().toStdString(),
                  language == kEnglish ? "Least Occupied Agent" : "Конфигурация алгоритма Наименее занятый оператор");

        // These three are the boxes checked by default, so the clicks leave no call type selected
        // and OK becomes disabled. Box 208, checked next, is enough to enable it again.
        for (int id : {203, 207, 209}) Control<QCheckBox>(dialog, id)->click();
        EXPECT_FALSE(ok->isEnabled());
        Control<QCheckBox>(dialog, 208)->click();
        EXPECT_TRUE(ok->isEnabled());
        Control<QRadioButton>(dialog, 202)->click();
        // Clicking closes the dialog without exec ever having run, so the outcome is read from
        // result().
        ok->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // The first field comes from radio button 202 and the last from box 208; the three false
        // values are the boxes unchecked above.
        EXPECT_EQ(settings, (LeastOccupiedSettings{true, false, false, false, true}));
    }
    LeastOccupiedSettings settings{true, true, true, true, true};
    const LeastOccupiedSettings before = settings;
    CLeastOccupiedDialog dialog(settings, kEnglish);
    EXPECT_TRUE(Control<QRadioButton>(dialog, 202)->isChecked());
    // Changes a control but not the record. The controls are copied back only by OK, so Cancel has
    // nothing to undo.
    Control<QCheckBox>(dialog, 203)->click();
    Control<QPushButton>(dialog, 2)->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(settings, before);
}

TEST(PersonalAgentDialogTest, ShowsTheRecordWithItsEnableRules)
{
    for (unsigned language : {kEnglish, kRussian}) {
        PersonalAgentSettings settings;
        CPersonalAgentDialog dialog(settings, language);
        // The radio buttons stand for select_kind: 205 is 0, 209 is 1 and 206 is 2, so the ids do
        // not follow the order of the values.
        EXPECT_TRUE(Control<QRadioButton>(dialog, 205)->isChecked());
        EXPECT_TRUE(Control<QCheckBox>(dialog, 201)->isChecked());
        EXPECT_TRUE(Control<QCheckBox>(dialog, 202)->isChecked());
        EXPECT_FALSE(Control<QCheckBox>(dialog, 208)->isChecked());
        auto* period = Control<QComboBox>(dialog, 204);
        EXPECT_TRUE(period->isEnabled());
        EXPECT_EQ(period->count(), 7);
        // The default period of 30 days selects the fifth of the seven entries.
        EXPECT_EQ(period->currentText().toStdString(), language == kEnglish ? "last month" : "последний месяц");
        Picture(dialog, language == kEnglish ? "PersonalAgent-en" : "PersonalAgent-ru");
        // OK on an untouched dialog has to give the same record back, which needs the chosen entry
        // to stand for exactly 30 days.
        Control<QPushButton>(dialog, 1)->click();
        EXPECT_EQ(settings, PersonalAgentSettings{});
    }
    EXPECT_EQ(PeriodLabels(kRussian)[5].toStdString(), "последний квартал");
    EXPECT_EQ(PeriodLabels(kRussian)[6].toStdString(), "с самого начала");

    // A period of 0 means no history: box 202 is unchecked and the period list is disabled with no
    // entry selected.
    PersonalAgentSettings settings{0, true, true, 1};
    CPersonalAgentDialog dialog(settings, kEnglish);
    auto* period = Control<QComboBox>(dialog, 204);
    auto* ok = Control<QPushButton>(dialog, 1);
    EXPECT_FALSE(period->isEnabled());
    EXPECT_EQ(period->currentIndex(), -1);
    EXPECT_TRUE(Control<QRadioButton>(dialog, 209)->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(dialog, 208)->isChecked());
    // Box 201 was the only source of statistics in use, so OK is disabled until box 202 turns the
    // history on.
    Control<QCheckBox>(dialog, 201)->click();
    EXPECT_FALSE(ok->isEnabled());
    Control<QCheckBox>(dialog, 202)->click();
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_TRUE(period->isEnabled());
    // Turning the history on selects index 4, the last month, because the list had no entry to
    // return to.
    EXPECT_EQ(period->currentIndex(), 4);
    period->setCurrentIndex(5);
    Control<QRadioButton>(dialog, 206)->click();
    ok->click();
    // Index 5 is stored as 122 days, box 201 is off, box 208 was checked from the start and radio
    // button 206 gives kind 2.
    EXPECT_EQ(settings, (PersonalAgentSettings{122, false, true, 2}));

    // 10000 days is beyond the longest entry: the history box is checked, yet the list shows no
    // selection. Cancel must keep the 10000, which no entry could reproduce.
    PersonalAgentSettings untouched{10000, true, false, 0};
    CPersonalAgentDialog cancelled(untouched, kRussian);
    EXPECT_TRUE(Control<QCheckBox>(cancelled, 202)->isChecked());
    EXPECT_EQ(Control<QComboBox>(cancelled, 204)->currentIndex(), -1);
    Control<QCheckBox>(cancelled, 201)->click();
    Control<QPushButton>(cancelled, 2)->click();
    EXPECT_EQ(untouched, (PersonalAgentSettings{10000, true, false, 0}));
}

} // namespace
} // namespace KELvo::Acd
