/*
 * Builds the settings dialog in one of two languages and moves values between its widgets and a
 * PersonalAgentPage, which holds the rules. The constructor fills the widgets from a page opened
 * on the caller's settings. A click on either statistics check box reads the controls into a new
 * page, applies the rule there and copies the enable states and the period back. Only accept
 * writes to the caller's settings, which are held by reference and must outlive the dialog.
 */
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouterInfo/PersonalAgentDialog.h"

#include "Components/Acd/Algorithms/DialogTemplate.h"

#include <QGroupBox>
#include <QLabel>

namespace KELvo::Acd {

// The order must match kPeriodDays, because the index of the chosen label later selects the days:
// the fourth label, "last week", has index 3 and gives 7.
QStringList PeriodLabels(unsigned language)
{
    if (IsRussian(language))
        return {QString::fromUtf8("текущий день"),      QString::fromUtf8("текущий и предыдущий дни"),
                QString::fromUtf8("3 последних дня"),   QString::fromUtf8("последняя неделя"),
                QString::fromUtf8("последний месяц"),   QString::fromUtf8("последний квартал"),
                QString::fromUtf8("с самого начала")};
    return {"current day", "last 2 days", "last 3 days", "last week", "last month", "last quarter", "all time"};
}

CPersonalAgentDialog::CPersonalAgentDialog(PersonalAgentSettings& settings, unsigned language, QWidget* parent)
    : QDialog(parent), m_settings(settings)
{
    auto u = [](const char* text) { return QString::fromUtf8(text); };
    // The two layouts differ in geometry and captions but use the same control numbers and fill
    // the same members, so the code after the branch serves both. A control added to one branch
    // must be added to the other, or its pointer stays null.
    if (IsRussian(language)) {
        CDialogTemplate dialog(*this, 229, 162, u("Конфигурация алгоритма Персональный оператор"));
        dialog.Add<QGroupBox>(0, {7, 8, 215, 52}, u("Критерий выбора персонального оператора"));
        m_talkTime = dialog.Add<QRadioButton>(205, {17, 21, 163, 10}, u("Суммарное &время предыдущих разговоров"));
        m_count = dialog.Add<QRadioButton>(206, {17, 34, 137, 10}, u("Суммарное &количество разговоров"));
        m_last = dialog.Add<QRadioButton>(209, {17, 46, 87, 10}, u("Последний &разговор"));
        m_crm = dialog.Add<QCheckBox>(208, {11, 67, 195, 10}, u("&Оператор может быть выбран CRM системой"));
        m_current = dialog.Add<QCheckBox>(201, {11, 83, 208, 8}, u("Использовать &текущую статистику соединений"));
        dialog.Add<QGroupBox>(0, {7, 98, 215, 32}, QString());
        m_database = dialog.Add<QCheckBox>(202, {11, 98, 111, 10}, u("Выбирать статистику из &БД"));
        auto* label = dialog.Add<QLabel>(0, {16, 114, 30, 9}, u("&период:"));
        m_period = dialog.Add<QComboBox>(204, {48, 112, 167, 45});
        // As the label's buddy, the combo box gets the focus when the label's mnemonic is pressed.
        // The English layout has no such label; its check box caption introduces the list.
        label->setBuddy(m_period);
        m_ok = dialog.AddOkCancel({58, 140, 50, 14}, {120, 140, 50, 14}, u("Cancel"));
        dialog.Centre();
    } else {
        CDialogTemplate dialog(*this, 229, 142, u("Personal Agent"));
        dialog.Add<QGroupBox>(0, {6, 4, 215, 52}, u("Personal agent selection criteria"));
        m_talkTime = dialog.Add<QRadioButton>(205, {16, 17, 71, 10}, u("Previous talk &time"));
        m_count = dialog.Add<QRadioButton>(206, {16, 29, 106, 10}, u("Previous conversation &count"));
        m_last = dialog.Add<QRadioButton>(209, {16, 42, 72, 10}, u("&Last conversation"));
        m_crm = dialog.Add<QCheckBox>(208, {6, 65, 195, 10}, u("Agent can be &selected by CRM system"));
        m_current = dialog.Add<QCheckBox>(201, {6, 84, 170, 8}, u("Use &run-time statistics"));
        m_database = dialog.Add<QCheckBox>(202, {6, 103, 98, 10}, u("Use &database statistics for:"));
        m_period = dialog.Add<QComboBox>(204, {107, 101, 116, 45});
        m_ok = dialog.AddOkCancel({58, 122, 50, 14}, {120, 122, 50, 14}, u("Cancel"));
        dialog.Centre();
    }
    // A drop-down list: the combo box's height in the template is that of its open list.
    m_period->setFixedHeight(m_period->sizeHint().height());
    // The entries have to be in the list before the page's index is set below, since an index
    // outside the list selects nothing.
    m_period->addItems(PeriodLabels(language));

    const PersonalAgentPage page = PersonalAgentPage::Open(settings);
    m_current->setChecked(page.useCurrentStatistics);
    m_database->setChecked(page.useDatabase);
    m_crm->setChecked(page.crmAgent);
    (page.kind == 2 ? m_count : page.kind == 1 ? m_last : m_talkTime)->setChecked(true);
    // An index of -1, for a record without a usable period, leaves the combo box with no
    // selection.
    m_period->setCurrentIndex(page.periodIndex);
    m_period->setEnabled(page.periodEnabled);
    m_ok->setEnabled(page.okEnabled);
    // The clicked signal comes from a press of the box and not from setChecked, so filling the
    // widgets above does not run the rule.
    for (QCheckBox* box : {m_current, m_database})
        connect(box, &QCheckBox::clicked, this, [this] { StatisticsClicked(); });
}

// Fills only the values the user can edit; periodEnabled and okEnabled keep their defaults until
// StatisticsClicked of the page sets them.
PersonalAgentPage CPersonalAgentDialog::Controls() const
{
    PersonalAgentPage page;
    page.useCurrentStatistics = m_current->isChecked();
    page.useDatabase = m_database->isChecked();
    page.crmAgent = m_crm->isChecked();
    // The reverse of the constructor's mapping: 1 is the last conversation, 2 the count, and 0 the
    // talk time, which is also the result if no button is checked.
    page.kind = m_last->isChecked() ? 1 : m_count->isChecked() ? 2 : 0;
    page.periodIndex = m_period->currentIndex();
    return page;
}

void CPersonalAgentDialog::StatisticsClicked()
{
    PersonalAgentPage page = Controls();
    page.StatisticsClicked();
    m_period->setEnabled(page.periodEnabled);
    m_ok->setEnabled(page.okEnabled);
    // The rule may have chosen a period: ticking the database box with nothing selected turns -1
    // into 4, "last month".
    m_period->setCurrentIndex(page.periodIndex);
}

void CPersonalAgentDialog::accept()
{
    // Stored before the base call ends the modal run, so the caller finds the new settings as soon
    // as the run returns.
    m_settings = Controls().Settings();
    QDialog::accept();
}

} // namespace KELvo::Acd
