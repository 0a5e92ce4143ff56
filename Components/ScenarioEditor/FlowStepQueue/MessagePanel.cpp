/*
 * Turns a message, a reason and a solution with embedded anchors into a modal panel, and routes
 * clicks on those anchors to handlers. The solution text is parsed into items, the items are
 * flattened into one string with link ranges, and Prepare writes that string into the browser so
 * that document positions equal offsets in the ranges. A click becomes such a position, is looked
 * up in the ranges kept from the last Prepare, and its target goes to the details handler first
 * and then to the caller's. Prepare must therefore run before the panel is shown or clicked, as
 * DoModal does.
 */
#include "Components/ScenarioEditor/FlowStepQueue/MessagePanel.h"

#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueuePages.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Ui/Prompter.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QScrollBar>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QSysInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <sys/utsname.h>

#include <cstdio>

namespace KELvo::Queue {

namespace {

// The whitespace allowed between the parts of an anchor. It is a fixed set: backspace counts, a
// non-breaking space does not.
bool IsSpace(QChar c)
{
    return c == u'\r' || c == u'\n' || c == u'\t' || c == u'\v' || c == u'\b' || c == u'\f' || c == u' ';
}

// May return s.size(), so callers check the bound before they read the character there.
int SkipSpaces(const QString& s, int i)
{
    while (i < s.size() && IsSpace(s[i])) ++i;
    return i;
}

// An anchor starting at i: its target, label and the position after it.
struct Anchor {
    QString target;
    QString label;
    int end = 0;
};

// Reads one anchor strictly from left to right and gives up at the first mismatch, leaving the
// text to the caller. For <a href="details">Details </a> at 0, the target is characters 9 to 15,
// the label starts at 18 and loses its trailing space, and end is 30. Tag and attribute names
// match in lower case only.
std::optional<Anchor> MatchAnchor(const QString& s, int i)
{
    if (!QStringView(s).mid(i).startsWith(u"<a")) return std::nullopt;
    int j = i + 2;
    // Whitespace must follow the tag name, or <abbr> would pass as an anchor.
    if (j >= s.size() || !IsSpace(s[j])) return std::nullopt;
    j = SkipSpaces(s, j);
    if (!QStringView(s).mid(j).startsWith(u"href")) return std::nullopt;
    j = SkipSpaces(s, j + 4);
    if (j >= s.size() || s[j] != u'=') return std::nullopt;
    j = SkipSpaces(s, j + 1);
    Anchor a;
    if (j < s.size() && s[j] == u'"') {
        const int close = s.indexOf(u'"', j + 1);
        if (close < 0) return std::nullopt;
        a.target = s.mid(j + 1, close - j - 1);
        j = close + 1;
    } else {
        // A bare target ends at whitespace or '>'. It may be empty, as in <a href=>x</a>; the item
        // then has no link and is shown as plain text.
        const int from = j;
        while (j < s.size() && !IsSpace(s[j]) && s[j] != u'>') ++j;
        a.target = s.mid(from, j - from);
    }
    j = SkipSpaces(s, j);
    // Only whitespace may stand between the target and '>', so an anchor with a second attribute
    // is not recognised.
    if (j >= s.size() || s[j] != u'>') return std::nullopt;
    const int labelStart = j + 1;
    const int closing = s.indexOf(QStringLiteral("</a"), labelStart);
    if (closing < 0) return std::nullopt;
    // Only trailing whitespace is trimmed; leading whitespace stays in the label and is part of
    // the link.
    int labelEnd = closing;
    while (labelEnd > labelStart && IsSpace(s[labelEnd - 1])) --labelEnd;
    a.label = s.mid(labelStart, labelEnd - labelStart);
    j = SkipSpaces(s, closing + 3);
    if (j >= s.size() || s[j] != u'>') return std::nullopt;
    a.end = j + 1;
    return a;
}

// Plain text gathers from plainStart until an anchor matches, then goes out as one item before the
// link. "See <a href=x>y</a>." gives "See ", then "y" linked to x, then ".".
CSolutionParagraph ParseParagraph(const QString& s)
{
    CSolutionParagraph items;
    int plainStart = 0;
    int i = 0;
    while (i < s.size()) {
        if (std::optional<Anchor> a = MatchAnchor(s, i)) {
            if (i > plainStart) items.push_back({s.mid(plainStart, i - plainStart), QString()});
            items.push_back({a->label, a->target});
            i = plainStart = a->end;
        } else {
            // After a failed match only one character is passed, so a valid anchor inside a broken
            // one is still found.
            ++i;
        }
    }
    if (plainStart < s.size()) items.push_back({s.mid(plainStart), QString()});
    return items;
}

} // namespace

std::vector<CSolutionParagraph> ParseSolution(const QString& text)
{
    std::vector<CSolutionParagraph> paragraphs;
    for (const QString& part : text.split(QStringLiteral("###"))) {
        // Leading, trailing or doubled separators leave empty parts, which make no paragraph;
        // empty text gives an empty solution.
        if (part.isEmpty()) continue;
        paragraphs.push_back(ParseParagraph(part));
    }
    return paragraphs;
}

// Paragraphs are joined with nothing between them, so a line break shows only where the text
// itself has one.
CSolutionLayout LayoutSolution(const std::vector<CSolutionParagraph>& solution)
{
    CSolutionLayout layout;
    for (const CSolutionParagraph& paragraph : solution)
        for (const CSolutionItem& item : paragraph) {
            // A carriage return and line feed is one line break in the shown text.
            QString shown = item.Text;
            // This must come before the offsets are taken: the document counts a line break as one
            // position. With "a\r\n" followed by a linked "b", the text is "a\nb" and the link's
            // range is 2 to 3; counting both characters would shift every later link.
            shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            const int start = static_cast<int>(layout.Text.size());
            layout.Text += shown;
            if (!item.Link.isEmpty())
                layout.Links.push_back({start, static_cast<int>(layout.Text.size()), item.Link});
        }
    return layout;
}

// Only the two ends are tested. For a link from 4 to 8, a click at 7 hits and one at 8 misses; a
// selection from 2 to 4 hits, but one from 2 to 10 finds nothing although it covers the link.
std::optional<QString> FindLinkAt(const std::vector<CLinkRange>& links, int start, int end)
{
    for (const CLinkRange& link : links)
        if ((link.Start <= start && start < link.End) || (link.Start <= end && end < link.End)) return link.Target;
    return std::nullopt;
}

// ---- content

CPanelContent::CPanelContent(QString message, QString reason, const QString& solution, QString details,
                             std::uint16_t iconId)
    : Message(std::move(message)), Reason(std::move(reason)), Details(std::move(details)), IconId(iconId),
      Solution(ParseSolution(solution))
{
}

namespace {
QString TextOf(unsigned id) { return id ? QueueText(id) : QString(); }

// Solution 371 carries the support address where its text says %s.
QString SolutionText(unsigned id)
{
    // The address goes in before the text is parsed, so a %s inside an href becomes part of that
    // link's target.
    QString text = TextOf(id);
    if (id == IDS_Q_SOLUTION_371)
        text.replace(QStringLiteral("%s"), QStringLiteral("mailto:%1?subject=error report").arg(SupportAddress()));
    return text;
}
} // namespace

CPanelContent::CPanelContent(unsigned messageId, unsigned reasonId, unsigned solutionId, QString details,
                             std::uint16_t iconId)
    : CPanelContent(TextOf(messageId), TextOf(reasonId), SolutionText(solutionId), std::move(details), iconId)
{
}

// ---- handlers

bool CMessagePanelActionHandler::HandleAction(const QString&, const QString&, bool& close)
{
    // Both values are the neutral answer: the target was not handled and the panel stays open.
    close = false;
    return false;
}

bool CURLAction::HandleAction(const QString& target, const QString&, bool& close)
{
    close = false;
    if (target.isEmpty()) return false;
    // Tolerant parsing accepts the unescaped space in "subject=error report".
    return Platform::Ui::Prompter().OpenUrl(QUrl(target, QUrl::TolerantMode));
}

bool CMessagePanelActionDetails::HandleAction(const QString& target, const QString& details, bool& close)
{
    // The name is matched exactly and is never passed on, so a caller's handler cannot redefine
    // it.
    if (target == QLatin1String("details")) {
        close = false;
        if (view_) view_->ShowDetails();
        return true;
    }
    return next_ ? next_->HandleAction(target, details, close) : false;
}

// ---- details

QString SupportAddress()
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    // The setting is read anew on each call, so a change takes effect with the next mail. A
    // missing key or value gives an empty address, and the mail then has no recipient.
    if (OpenSuiteKey("", Reg::KEY_READ, key) != Reg::ERROR_SUCCESS) return QString();
    std::string value;
    if (key.QueryString("SupportEMail", value) != Reg::ERROR_SUCCESS) return QString();
    return QString::fromStdString(value);
}

QString ComposeMailAddress(const QString& support, const QString& text)
{
    // Both arguments are filled in one pass, so a "%1" inside the error text is not taken for a
    // placeholder.
    QString address = QStringLiteral("mailto:%1?subject=error report&body=%2").arg(support, text);
    // The pairs must go first; replacing single line feeds before them would leave stray carriage
    // returns. "a\r\nb\nc" becomes "a%0d%0ab%0d%0ac".
    address.replace(QStringLiteral("\r\n"), QStringLiteral("%0d%0a"));
    // The edit gives lines ended by line feeds alone: each is a line break too.
    address.replace(QStringLiteral("\n"), QStringLiteral("%0d%0a"));
    address.remove(QLatin1Char('"'));
    return address;
}

QString FormatErrorDetails(const Platform::ComError& error, const QString& subsystem)
{
    namespace Log = Platform::EventLog;
    QString module = QString::fromStdString(Log::ModulePath(Log::ThisModule()));
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole name.
    module = module.mid(module.lastIndexOf(QLatin1Char('/')) + 1);
    utsname system{};
    int major = 0, minor = 0;
    // A release of "6.8.0-generic" gives 6 and 8; if uname fails, both numbers stay 0.
    if (::uname(&system) == 0) std::sscanf(system.release, "%d.%d", &major, &minor);
    const Platform::Bstr description = error.Description();
    QString text;
    text += QStringLiteral("Subsystem: %1\n").arg(subsystem);
    // The unsigned cast prevents sign extension: E_FAIL appears as 0x80004005.
    text += QStringLiteral("Error code: 0x%1\n").arg(static_cast<std::uint32_t>(error.Error()), 0, 16);
    // This line has no bound of its own; when the limit cuts the report, the lines after it are
    // lost first.
    text += QStringLiteral("Description: %1\n").arg(FlowStep::ToQString(description));
    text += QStringLiteral("Module: %1\n").arg(module);
    text += QStringLiteral("Kelvo build version: 4.0.636.0\n");
    text += QStringLiteral("Windows version: %1.%2\n").arg(major).arg(minor);
    text += QStringLiteral("Service pack: %1").arg(QSysInfo::prettyProductName());
    // An over-long description must not make the report unbounded.
    return text.left(kDetailsLimit);
}

CDetailsDialog::CDetailsDialog(const QString& text, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("IDD_DETAILS_DIALOG"));
    setWindowTitle(QueueText(IDS_Q_DETAILS_TITLE));
    auto* layout = new QVBoxLayout(this);
    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("1012"));
    text_->setReadOnly(true);
    text_->setPlainText(text);
    layout->addWidget(text_);
    auto* box = new QDialogButtonBox(this);
    // The action role neither accepts nor rejects, so the dialog stays open after the click.
    mail_ = box->addButton(QueueText(IDS_Q_SEND_EMAIL), QDialogButtonBox::ActionRole);
    mail_->setObjectName(QStringLiteral("1011"));
    QPushButton* ok = box->addButton(QDialogButtonBox::Ok);
    ok->setDefault(true);
    layout->addWidget(box);
    connect(mail_, &QPushButton::clicked, this, [this] { SendMail(); });
    connect(ok, &QPushButton::clicked, this, [this] { done(1); });
}

void CDetailsDialog::SendMail()
{
    // The dialog stays open whatever the desktop does with the address.
    Platform::Ui::Prompter().OpenUrl(QUrl(ComposeMailAddress(SupportAddress(), text_->toPlainText()), QUrl::TolerantMode));
}

// ---- the panel

CMessagePanel::CMessagePanel(const QString& title, QWidget* parent)
    : QDialog(parent), title_(title.left(255)), detailsHandler_(this)
{
    setObjectName(QStringLiteral("IDD_MESSAGE_PANEL"));
    // This title stands only until Prepare sets the panel's own.
    setWindowTitle(QueueText(IDS_Q_PANEL_TITLE));
    auto* grid = new QGridLayout(this);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("1010"));
    message_ = new QPlainTextEdit(this);
    message_->setObjectName(QStringLiteral("32516"));
    message_->setReadOnly(true);
    message_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    message_->setMaximumHeight(message_->fontMetrics().lineSpacing() * 4);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    auto* reasonLabel = new QLabel(QueueText(IDS_Q_REASON), this);
    reason_ = new QPlainTextEdit(this);
    reason_->setObjectName(QStringLiteral("1003"));
    reason_->setReadOnly(true);
    reason_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    reason_->setMaximumHeight(reason_->fontMetrics().lineSpacing() * 4);
    reasonLabel->setBuddy(reason_);
    auto* solutionLabel = new QLabel(QueueText(IDS_Q_SOLUTION), this);
    solution_ = new QTextBrowser(this);
    solution_->setObjectName(QStringLiteral("1009"));
    // The browser must not follow anchors itself; clicks reach the handlers through eventFilter
    // and ClickAt.
    solution_->setOpenLinks(false);
    solution_->setOpenExternalLinks(false);
    solution_->setMaximumHeight(solution_->fontMetrics().lineSpacing() * 5);
    // Mouse events go to the scroll area's viewport, not to the browser widget, so the filter has
    // to sit there.
    solution_->viewport()->installEventFilter(this);
    solutionLabel->setBuddy(solution_);
    auto* box = new QDialogButtonBox(this);
    details_ = box->addButton(QueueText(IDS_Q_DETAILS_BUTTON), QDialogButtonBox::ActionRole);
    details_->setObjectName(QStringLiteral("1005"));
    QPushButton* ok = box->addButton(QDialogButtonBox::Ok);
    ok->setDefault(true);
    grid->addWidget(icon_, 0, 0, Qt::AlignTop);
    grid->addWidget(message_, 0, 1);
    grid->addWidget(line, 1, 0, 1, 2);
    grid->addWidget(reasonLabel, 2, 0, 1, 2);
    grid->addWidget(reason_, 3, 0, 1, 2);
    grid->addWidget(solutionLabel, 4, 0, 1, 2);
    grid->addWidget(solution_, 5, 0, 1, 2);
    grid->addWidget(box, 6, 0, 1, 2);
    connect(details_, &QPushButton::clicked, this, [this] { ShowDetails(); });
    connect(ok, &QPushButton::clicked, this, [this] { done(1); });
}

// Replaces everything shown before, so one panel can serve many messages. The next handler is kept
// as a bare pointer and must live as long as links can be clicked; null means that only "details"
// is handled.
void CMessagePanel::Prepare(const CPanelContent& content, CMessagePanelActionHandler* next)
{
    detailsHandler_.SetNext(next);
    setWindowTitle(title_);
    QStyle::StandardPixmap icon = QStyle::SP_CustomBase;
    switch (content.IconId) {
    case kIconError: icon = QStyle::SP_MessageBoxCritical; break;
    case kIconWarning: icon = QStyle::SP_MessageBoxWarning; break;
    case kIconInformation: icon = QStyle::SP_MessageBoxInformation; break;
    default: break;
    }
    // An icon the system does not know shows none.
    icon_->setPixmap(icon == QStyle::SP_CustomBase ? QPixmap() : style()->standardIcon(icon).pixmap(32, 32));
    detailsText_ = content.Details;
    message_->setPlainText(content.Message);
    reason_->setPlainText(content.Reason);
    details_->setEnabled(!content.Details.isEmpty());

    const CSolutionLayout layout = LayoutSolution(content.Solution);
    links_ = layout.Links;
    // Inserting starts from an empty document, otherwise its positions would not match links_.
    solution_->clear();
    QTextCursor cursor(solution_->document());
    QTextCharFormat plain;
    std::size_t next_link = 0;
    int position = 0;
    // The text goes in run by run, the linked runs as anchors.
    while (position < layout.Text.size()) {
        // The ranges are in ascending order and do not overlap, so one index is enough. For "Mail
        // us now" with a link from 5 to 7, the runs are 0 to 5, 5 to 7 and 7 to 11. A link with an
        // empty label inserts nothing but still advances the index, so the loop ends.
        const bool inLink = next_link < links_.size() && links_[next_link].Start == position;
        const int end = inLink ? links_[next_link].End
                               : (next_link < links_.size() ? links_[next_link].Start : static_cast<int>(layout.Text.size()));
        // Each run starts from the plain format, so link styling does not spill into the text
        // after it.
        QTextCharFormat format = plain;
        if (inLink) {
            format.setAnchor(true);
            format.setAnchorHref(links_[next_link].Target);
            format.setForeground(palette().link());
            format.setFontUnderline(true);
            ++next_link;
        }
        cursor.insertText(layout.Text.mid(position, end - position), format);
        position = end;
    }
    adjustSize();
}

int CMessagePanel::DoModal(const CPanelContent& content, CMessagePanelActionHandler* next, QWidget* parent)
{
    // The window flags are passed again because setParent without them would turn the dialog into
    // a child widget inside the parent. A null parent keeps the present one.
    if (parent) setParent(parent, windowFlags());
    Prepare(content, next);
    return exec();
}

// Reached from both the button and a "details" link. The message goes above the technical details
// so that a mailed report also says what the administrator saw.
void CMessagePanel::ShowDetails()
{
    const QString text = message_->toPlainText() + QStringLiteral("\r\n") + QString(36, QLatin1Char('-')) +
                         QStringLiteral("\r\n") + detailsText_;
    CDetailsDialog dialog(text, QApplication::activeWindow() ? QApplication::activeWindow() : this);
    dialog.exec();
}

// A handler closes the panel by setting close, not by its return value, which is ignored here. A
// position outside every link does nothing.
void CMessagePanel::ClickAt(int start, int end)
{
    const std::optional<QString> target = FindLinkAt(links_, start, end);
    if (!target) return;
    bool close = false;
    detailsHandler_.HandleAction(*target, detailsText_, close);
    if (close) done(0);
}

bool CMessagePanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == solution_->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            QTextCursor selection = solution_->textCursor();
            // After a drag, both ends of the selection are tried; a plain click has no selection
            // and is located by the pointer.
            if (selection.hasSelection()) {
                ClickAt(selection.selectionStart(), selection.selectionEnd());
            } else {
                // The character under the pointer; none off the text.
                const QPoint at = mouse->position().toPoint() +
                                  QPoint(solution_->horizontalScrollBar()->value(), solution_->verticalScrollBar()->value());
                // hitTest expects document coordinates, hence the scroll offsets added to the
                // viewport position. It gives -1 when the pointer is not exactly on text.
                const int position = solution_->document()->documentLayout()->hitTest(at, Qt::ExactHit);
                if (position >= 0) ClickAt(position, position);
            }
        }
    }
    // The event is passed on, so the browser still finishes its own selection handling.
    return QDialog::eventFilter(watched, event);
}

CMsgPanel::CMsgPanel(QWidget* owner) : CMessagePanel(QueueText(IDS_Q_CAPTION), owner) {}

// The panel's title serves as the subsystem name in the details, and the result is DoModal's.
int ReportError(CMessagePanel& panel, unsigned messageId, const Platform::ComError& error, QWidget* parent)
{
    const CPanelContent content(messageId, IDS_Q_REASON_UNKNOWN, IDS_Q_SOLUTION_371,
                                FormatErrorDetails(error, panel.Title()), kIconWarning);
    // A local handler is enough because DoModal returns only after the panel has closed.
    CURLAction opener;
    return panel.DoModal(content, &opener, parent);
}

} // namespace KELvo::Queue
