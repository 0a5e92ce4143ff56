/*
 * Shows a warning with a Details button that folds the error text in and out. The constructor
 * converts the text once through ErrorInfoText, so the configuration is not needed afterwards.
 * SetExpanded switches between the full height and the smallest one, and showEvent places the
 * window when it first appears.
 */
#include "Components/Mmc/QueueConsole/ErrorInfoDialog.h"

#include "Components/Mmc/QueueConsole/Configuration.h"
#include "Components/Mmc/QueueConsole/ErrorText.h"
#include "Components/Mmc/QueueConsole/QueueConsoleStrings.h"

#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace KELvo::QueueConsole {

namespace {

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

} // namespace

CDlgErrorInfo::CDlgErrorInfo(const std::u16string& errorText, const CObjConfiguration& configuration, QWidget* parent)
    : QDialog(parent)
{
    setObjectName("errorInfoDialog");
    setWindowTitle(Q(ConsoleText(IDS_ERROR_INFO_TITLE)));
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    auto* message = new QLabel(Q(ConsoleText(IDS_ERROR_INFO_MESSAGE)), this);
    message->setObjectName("message");
    message->setWordWrap(true);
    auto* ok = new QPushButton(tr("OK"), this);
    ok->setObjectName("ok");
    ok->setDefault(true);
    m_details = new QPushButton(this);
    m_details->setObjectName("details");
    m_separator = new QFrame(this);
    m_separator->setFrameShape(QFrame::HLine);
    m_separator->setVisible(false);
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName("errorText");
    m_text->setReadOnly(true);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::Base, Qt::white);
    m_text->setPalette(palette);
    m_text->setPlainText(Q(ErrorInfoText(errorText, configuration, ConsoleLanguage())));

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(message, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(m_details);
    buttons->addStretch();
    top->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_text, 1);
    resize(520, 360);
    // Taken while the dialog still has its full size, before the collapse below. Expanding returns
    // to this height even if the user resized the window in between, while the width stays as the
    // user left it.
    m_fullHeight = height();

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_details, &QPushButton::clicked, this, [this] { SetExpanded(!m_expanded); });
    // m_expanded starts as true, so this call is not stopped by the early return and really hides
    // the text and labels the button. It comes last because it needs the widgets and the layout.
    SetExpanded(false);
}

void CDlgErrorInfo::SetExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    m_details->setText(Q(ConsoleText(expanded ? IDS_DETAILS_HIDE : IDS_DETAILS_SHOW)));
    m_text->setVisible(expanded);
    // Only the height changes; the window stays where it is.
    const QPoint at = pos();
    if (expanded) {
        resize(width(), m_fullHeight);
    } else {
        // Hiding the text only marks the layout as outdated; activating it now makes
        // minimumSizeHint leave out the hidden text.
        layout()->activate();
        resize(width(), minimumSizeHint().height());
    }
    move(at);
}

void CDlgErrorInfo::showEvent(QShowEvent* event)
{
    // The base class goes first, so that a position it may choose is replaced by the one below.
    QDialog::showEvent(event);
    // Only the first show places the window; a later one keeps it where the user moved it.
    if (m_placed)
        return;
    m_placed = true;
    // Centred across the work area, a little below its top.
    if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // For a work area of 1920 by 1040 at the origin, right() is 1919 and bottom() 1039, so a
        // width of 520 gives x 699 and y 129.
        move(area.right() / 2 - width() / 2, area.bottom() / 8);
    }
}

} // namespace KELvo::QueueConsole
