/*
 * Builds the settings dialog from fixed positions and a Russian or English text set, and moves
 * values between its controls and the caller's record. The decisions are left to
 * LeastOccupiedPage: the constructor opens a page to fill the controls, each check box click
 * builds a page to decide whether OK is enabled, and accept builds one to make the new record. The
 * controls hold the state between these steps; no page is kept.
 */
#include "Components/Acd/Algorithms/LeastOccupied/IdlestAgentRouterInfo/LeastOccupiedDialog.h"

#include "Components/Acd/Algorithms/DialogTemplate.h"

#include <QGroupBox>

namespace KELvo::Acd {

namespace {

// Both text sets fill this by position, so a member added or moved here must be added or moved in
// each of them. The strings go through QString::fromUtf8 and must be UTF-8; an ampersand marks the
// access key.
struct Texts {
    const char* title;
    const char* criterion;
    const char* answered;
    const char* talkTime;
    const char* callTypes;
    const char* inbound;
    const char* outbound;
    const char* internal;
    const char* voicemail;
    const char* cancel;
    // Widths differ by language because the captions do: the voice mail box takes 50 units in
    // English and 73 in Russian.
    int widths[4]; // of the check boxes 203, 207, 208, 209
};

constexpr Texts kEnglish{"Least Occupied Agent", "Determine least occupied agent by", "&Answered calls number",
                         "&Talk time", "Take in account the following call types", "&Inbound calls",
                         "&Outbound calls", "Int&ernal calls", "&Voice mails", "Cancel", {58, 63, 57, 50}};
constexpr Texts kRussian{"Конфигурация алгоритма Наименее занятый оператор",
                         "Критерий определения наименее занятого оператора",
                         "&Количество обработанных звонков",
                         "&Время разговора",
                         "Учитывать следующие типы звонков",
                         "В&ходящие",
                         "&Исходящие",
                         "Вн&утренние",
                         "&Голосовая почта",
                         "Отменить",
                         {51, 55, 56, 73}};

} // namespace

// The record is held by reference and must outlive the dialog.
CLeastOccupiedDialog::CLeastOccupiedDialog(LeastOccupiedSettings& settings, unsigned language, QWidget* parent)
    : QDialog(parent), m_settings(settings)
{
    const Texts& t = IsRussian(language) ? kRussian : kEnglish;
    CDialogTemplate dialog(*this, 229, 162, QString::fromUtf8(t.title));
    dialog.Add<QGroupBox>(0, {7, 7, 215, 38}, QString::fromUtf8(t.criterion));
    m_answered = dialog.Add<QRadioButton>(201, {17, 18, 139, 10}, QString::fromUtf8(t.answered));
    m_talkTime = dialog.Add<QRadioButton>(202, {17, 30, 139, 10}, QString::fromUtf8(t.talkTime));
    dialog.Add<QGroupBox>(0, {7, 49, 215, 81}, QString::fromUtf8(t.callTypes));
    m_inbound = dialog.Add<QCheckBox>(203, {16, 67, t.widths[0], 10}, QString::fromUtf8(t.inbound));
    m_outbound = dialog.Add<QCheckBox>(207, {16, 82, t.widths[1], 10}, QString::fromUtf8(t.outbound));
    m_internal = dialog.Add<QCheckBox>(208, {16, 97, t.widths[2], 10}, QString::fromUtf8(t.internal));
    m_voicemail = dialog.Add<QCheckBox>(209, {16, 112, t.widths[3], 10}, QString::fromUtf8(t.voicemail));
    m_ok = dialog.AddOkCancel({55, 141, 50, 14}, {123, 141, 50, 14}, QString::fromUtf8(t.cancel));

    // A default record checks 201, 203, 207 and 209 and leaves 208 clear.
    const LeastOccupiedPage page = LeastOccupiedPage::Open(settings);
    (page.byTalkTime ? m_talkTime : m_answered)->setChecked(true);
    m_inbound->setChecked(page.inbound);
    m_outbound->setChecked(page.outbound);
    m_internal->setChecked(page.internal);
    m_voicemail->setChecked(page.voicemail);
    m_ok->setEnabled(page.okEnabled);
    // The clicked signal comes from the user's clicks and not from setChecked, so filling the
    // boxes above never alters the OK button.
    for (QCheckBox* box : {m_inbound, m_outbound, m_internal, m_voicemail})
        connect(box, &QCheckBox::clicked, this, [this] { CheckBoxClicked(); });
    dialog.Centre();
}

void CLeastOccupiedDialog::CheckBoxClicked()
{
    // The radio choice is left out, since OK depends on the check boxes alone.
    LeastOccupiedPage page;
    page.inbound = m_inbound->isChecked();
    page.outbound = m_outbound->isChecked();
    page.internal = m_internal->isChecked();
    page.voicemail = m_voicemail->isChecked();
    page.CheckBoxClicked();
    m_ok->setEnabled(page.okEnabled);
}

void CLeastOccupiedDialog::accept()
{
    LeastOccupiedPage page;
    page.byTalkTime = m_talkTime->isChecked();
    page.inbound = m_inbound->isChecked();
    page.outbound = m_outbound->isChecked();
    page.internal = m_internal->isChecked();
    page.voicemail = m_voicemail->isChecked();
    // The only place the caller's record changes, so cancelling leaves it as it was. It is stored
    // before QDialog::accept ends the modal loop, and the caller finds it complete when exec
    // returns 1.
    m_settings = page.Settings();
    QDialog::accept();
}

} // namespace KELvo::Acd
