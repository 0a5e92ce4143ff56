#include "Components/Configurator/FirstRunConsole/ConsoleWizard.h"

#include "Components/Configurator/FirstRunConsole/ConsoleText.h"
#include "Components/Configurator/FirstRunConsole/FirstRunConsoleStrings.h"  // generated
#include "Platform/Ui/Prompter.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QScreen>

namespace KELvo::FirstRun {

namespace {

QString Text(unsigned id)
{
    return QString::fromStdU16String(ConsoleText(id));
}

} // namespace

CConsoleWizard::CConsoleWizard(const QString& caption, QWidget* parent) : QWizard(parent)
{
    setWindowTitle(caption);
    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::NoBackButtonOnStartPage, false);
    setButtonText(QWizard::BackButton, Text(IDS_WIZARD_BACK));
    setButtonText(QWizard::NextButton, Text(IDS_WIZARD_NEXT));
    setButtonText(QWizard::FinishButton, Text(IDS_WIZARD_FINISH));
    setButtonText(QWizard::CancelButton, Text(IDS_WIZARD_CANCEL));
    connect(this, &QWizard::currentIdChanged, this, [this] { ApplyMask(); });
}

void CConsoleWizard::AddPage(int templateId, CConsoleWizardPage* page)
{
    setPage(templateId, page);
}

void CConsoleWizard::ApplyMask()
{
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
    if (m_centred)
        return;
    m_centred = true;
    const QWidget* over = parentWidget() && parentWidget()->isVisible() && !parentWidget()->isMinimized()
                              ? parentWidget()->window()
                              : nullptr;
    const QRect area = over ? over->frameGeometry()
                            : (screen() ? screen()->availableGeometry() : QRect(0, 0, width(), height()));
    move(area.center() - rect().center());
}

void CPrompterMessages::Show(const std::u16string& text, MessageIcon icon, const std::u16string& caption)
{
    const auto shown = icon == MessageIcon::Error     ? Platform::Ui::MessageIcon::Stop
                       : icon == MessageIcon::Warning ? Platform::Ui::MessageIcon::Exclamation
                                                      : Platform::Ui::MessageIcon::Information;
    Platform::Ui::Prompter().ShowMessage(m_owner, QString::fromStdU16String(text), QString::fromStdU16String(caption),
                                         shown);
}

} // namespace KELvo::FirstRun
