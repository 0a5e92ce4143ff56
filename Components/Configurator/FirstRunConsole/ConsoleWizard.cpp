/*
 * Supplies what the console's wizards share: string table texts as Qt strings and labels, the
 * extension and role controls, a sheet that shows the buttons its current page asks for, and
 * message boxes owned by a widget. The sheet recomputes its buttons on every change of page, and a
 * page whose mask changes while it is shown has to call ApplyMask itself. Role controls carry
 * values both ways: Show copies a user record into the widgets and Read copies them back.
 */
#include "Components/Configurator/FirstRunConsole/ConsoleWizard.h"

#include "Components/Configurator/FirstRunConsole/ConsoleText.h"
#include "Components/Configurator/FirstRunConsole/FirstRunConsoleStrings.h"  // generated
#include "Platform/Ui/Prompter.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QGuiApplication>
#include <QScreen>

namespace KELvo::FirstRun {

QString WizardText(unsigned id)
{
    return QString::fromStdU16String(ConsoleText(id));
}

void AddTextLabels(QBoxLayout* layout, QWidget* page, unsigned id)
{
    // Empty lines are kept by the split, so "A\n\nB" gives three labels with a blank one in the
    // middle, and an empty text still gives one empty label.
    for (const QString& line : WizardText(id).split(u'\n')) {
        auto* label = new QLabel(line, page);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
}

std::u16string FieldText(const QLineEdit* edit)
{
    return edit->text().toStdU16String();
}

// The widgets belong to the page, and this struct holds plain pointers to them, so it must not be
// used after the page is gone.
CRoleControls::CRoleControls(QFormLayout* form, QWidget* page)
{
    extension = new QLineEdit(page);
    // The pattern also accepts an empty edit, so whether a number is required has to be checked
    // elsewhere.
    extension->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), extension));
    form->addRow(WizardText(IDS_LABEL_EXTENSION), extension);
    // The array order is the order of the rows on the form; the ids are the keys under which Show
    // and Read find the boxes again.
    const std::pair<int, unsigned> boxes[] = {{208, IDS_BOX_AGENT},
                                              {212, IDS_BOX_KNOWLEDGE_WORKER},
                                              {209, IDS_BOX_SUPERVISOR},
                                              {210, IDS_BOX_CAMPAIGN_MANAGER},
                                              {211, IDS_BOX_RECORDING_MANAGER}};
    for (const auto& [id, label] : boxes) {
        roles[id] = new QCheckBox(WizardText(label), page);
        form->addRow(roles[id]);
    }
    QCheckBox* agent = roles[208];
    QCheckBox* worker = roles[212];
    // The signal is clicked, which setChecked does not emit, so the two handlers cannot set each
    // other off. Checking one box clears the other, while unchecking leaves the other alone, so
    // both may be off.
    QObject::connect(agent, &QCheckBox::clicked, page, [worker](bool on) { if (on) worker->setChecked(false); });
    QObject::connect(worker, &QCheckBox::clicked, page, [agent](bool on) { if (on) agent->setChecked(false); });
}

// Setting the boxes from code does not run the agent and knowledge worker exclusion; the record's
// flags appear as they stand. A role added here needs its box in the constructor, since at()
// throws for an unknown id, and its line in Read.
void CRoleControls::Show(const ServerUserParams& user)
{
    extension->setText(QString::fromStdU16String(user.extension));
    roles.at(208)->setChecked(user.agent);
    roles.at(212)->setChecked(user.knowledgeWorker);
    roles.at(209)->setChecked(user.supervisor);
    roles.at(210)->setChecked(user.campaignManager);
    roles.at(211)->setChecked(user.recordingManager);
}

void CRoleControls::Read(ServerUserParams& user) const
{
    user.extension = FieldText(extension);
    user.agent = roles.at(208)->isChecked();
    user.knowledgeWorker = roles.at(212)->isChecked();
    user.supervisor = roles.at(209)->isChecked();
    user.campaignManager = roles.at(210)->isChecked();
    user.recordingManager = roles.at(211)->isChecked();
}

CConsoleWizard::CConsoleWizard(const QString& caption, QWidget* parent) : QWizard(parent)
{
    setWindowTitle(caption);
    setWizardStyle(QWizard::ModernStyle);
    // Back is left to the page's mask on the start page too, not to a rule of the sheet.
    setOption(QWizard::NoBackButtonOnStartPage, false);
    setButtonText(QWizard::BackButton, WizardText(IDS_WIZARD_BACK));
    setButtonText(QWizard::NextButton, WizardText(IDS_WIZARD_NEXT));
    setButtonText(QWizard::FinishButton, WizardText(IDS_WIZARD_FINISH));
    setButtonText(QWizard::CancelButton, WizardText(IDS_WIZARD_CANCEL));
    connect(this, &QWizard::currentIdChanged, this, [this] { ApplyMask(); });
}

void CConsoleWizard::AddPage(int templateId, CConsoleWizardPage* page)
{
    setPage(templateId, page);
}

// Builds the row from left to right. Mask 3 (Back and Next) gives Back, Next, Cancel; mask 5 gives
// Back, Finish, Cancel; mask 8 shows Finish greyed, because it is laid out for 4 or 8 but enabled
// for 4 alone.
void CConsoleWizard::ApplyMask()
{
    // There is no current page while the sheet restarts, and currentIdChanged is emitted then as
    // well.
    auto* page = qobject_cast<CConsoleWizardPage*>(currentPage());
    if (!page)
        return;
    const int mask = page->Mask();
    QList<QWizard::WizardButton> layout{QWizard::Stretch};
    if (mask & kMaskBack)
        layout << QWizard::BackButton;
    if (testOption(QWizard::HaveCustomButton1))
        layout << QWizard::CustomButton1;  // a page's own Back
    if (mask & kMaskNext)
        layout << QWizard::NextButton;
    if (mask & (kMaskFinish | kMaskDisabledFinish))
        layout << QWizard::FinishButton;
    layout << QWizard::CancelButton;
    setButtonLayout(layout);
    // The sheet shows Next only off its last page by its own rule; the page's mask decides.
    button(QWizard::NextButton)->setVisible(mask & kMaskNext);
    button(QWizard::FinishButton)->setVisible(mask & (kMaskFinish | kMaskDisabledFinish));
    button(QWizard::BackButton)->setEnabled(mask & kMaskBack);
    button(QWizard::FinishButton)->setEnabled((mask & kMaskFinish) != 0);
}

void CConsoleWizard::showEvent(QShowEvent* event)
{
    QWizard::showEvent(event);
    // Later shows leave the sheet where the user has moved it.
    if (m_centred)
        return;
    m_centred = true;
    const QWidget* over = parentWidget() && parentWidget()->isVisible() && !parentWidget()->isMinimized()
                              ? parentWidget()->window()
                              : nullptr;
    const QRect area = over ? over->frameGeometry()
                            : (screen() ? screen()->availableGeometry() : QRect(0, 0, width(), height()));
    // Both centres are half sizes, so an area of 1920 by 1080 at the origin and a sheet of 600 by
    // 400 give (959, 539) - (299, 199) = (660, 340).
    move(area.center() - rect().center());
}

void CPrompterMessages::Show(const std::u16string& text, MessageIcon icon, const std::u16string& caption)
{
    // Any icon other than Error and Warning is shown as Information.
    const auto shown = icon == MessageIcon::Error     ? Platform::Ui::MessageIcon::Stop
                       : icon == MessageIcon::Warning ? Platform::Ui::MessageIcon::Exclamation
                                                      : Platform::Ui::MessageIcon::Information;
    Platform::Ui::Prompter().ShowMessage(m_owner, QString::fromStdU16String(text), QString::fromStdU16String(caption),
                                         shown);
}

} // namespace KELvo::FirstRun
