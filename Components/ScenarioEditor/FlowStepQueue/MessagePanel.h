// The message panel: how the call-center pages tell the administrator that an operation
// failed or an entry is wrong. A title, an icon, the message, the reason, a solution whose
// words may be links, and "Details..." with the technical details and a button that mails
// them to support. Links go through a chain of handlers: "details" opens the details, any
// other target goes to the handler the caller gives (usually one that opens it with the
// desktop, so a mailto: link starts the mail program).
//
// The solution text is parsed and laid out without a window (ParseSolution, LayoutSolution,
// FindLinkAt); the dialogs only show it.
#pragma once
#include "Platform/Com/ErrorInfo.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTextBrowser;

namespace KELvo::Queue {

// The system icons a panel may show.
inline constexpr std::uint16_t kIconError = 32513;
inline constexpr std::uint16_t kIconWarning = 32515;
inline constexpr std::uint16_t kIconInformation = 32516;

struct CSolutionItem {
    QString Text;
    QString Link;  // empty: plain text
    bool operator==(const CSolutionItem&) const = default;
};
using CSolutionParagraph = std::vector<CSolutionItem>;

// Paragraphs split at "###"; anchors <a href="x">label</a> (target quoted or bare) become
// linked items, everything else plain items. An incomplete anchor stays plain text.
std::vector<CSolutionParagraph> ParseSolution(const QString& text);

struct CLinkRange {
    int Start = 0;
    int End = 0;  // exclusive
    QString Target;
    bool operator==(const CLinkRange&) const = default;
};

// The solution as shown: the items one after the other (carriage return and line feed as one
// line break) and the range of each linked item in the shown text.
struct CSolutionLayout {
    QString Text;
    std::vector<CLinkRange> Links;
};
CSolutionLayout LayoutSolution(const std::vector<CSolutionParagraph>& solution);
// The target of the first range that holds start or end of a selection; nullopt for none.
std::optional<QString> FindLinkAt(const std::vector<CLinkRange>& links, int start, int end);

struct CPanelContent {
    CPanelContent() = default;
    CPanelContent(QString message, QString reason, const QString& solution, QString details,
                  std::uint16_t iconId = kIconWarning);
    // From the module's string ids (0: none).
    CPanelContent(unsigned messageId, unsigned reasonId, unsigned solutionId, QString details,
                  std::uint16_t iconId = kIconWarning);

    QString Message;
    QString Reason;
    QString Details;
    std::uint16_t IconId = kIconWarning;
    std::vector<CSolutionParagraph> Solution;
};

// A link handler; close asks the panel to close.
class CMessagePanelActionHandler {
public:
    virtual ~CMessagePanelActionHandler() = default;
    virtual bool HandleAction(const QString& target, const QString& details, bool& close);
};

// Opens the target with the desktop (a mailto: link starts the mail program).
class CURLAction : public CMessagePanelActionHandler {
public:
    bool HandleAction(const QString& target, const QString& details, bool& close) override;
};

class CMessagePanelActionDetails : public CMessagePanelActionHandler {
public:
    class CDetailsView {
    public:
        virtual void ShowDetails() = 0;

    protected:
        ~CDetailsView() = default;
    };
    explicit CMessagePanelActionDetails(CDetailsView* view) : view_(view) {}
    void SetNext(CMessagePanelActionHandler* next) { next_ = next; }
    bool HandleAction(const QString& target, const QString& details, bool& close) override;

private:
    CDetailsView* view_;
    CMessagePanelActionHandler* next_ = nullptr;
};

// The support team's address: the suite's SupportEMail setting, empty when not set.
QString SupportAddress();
// The address the details dialog mails: the text in the subject's body, every line break as
// "%0d%0a", no double quotes.
QString ComposeMailAddress(const QString& support, const QString& text);

// The technical details of a caught error, at most kDetailsLimit characters.
inline constexpr int kDetailsLimit = 8192;
QString FormatErrorDetails(const Platform::ComError& error, const QString& subsystem);

class CDetailsDialog : public QDialog {
    Q_OBJECT
public:
    CDetailsDialog(const QString& text, QWidget* parent);
    QPlainTextEdit* TextBox() const { return text_; }
    QPushButton* MailButton() const { return mail_; }

private:
    void SendMail();
    QPlainTextEdit* text_;
    QPushButton* mail_;
};

class CMessagePanel : public QDialog, public CMessagePanelActionDetails::CDetailsView {
    Q_OBJECT
public:
    // Titles longer than 255 characters are cut.
    explicit CMessagePanel(const QString& title = QString(), QWidget* parent = nullptr);

    // Fills the panel from content, with next as the handler of the links other than
    // "details"; DoModal then runs it: 1 OK, 2 Cancel or Esc, 0 when a link closed it.
    void Prepare(const CPanelContent& content, CMessagePanelActionHandler* next);
    int DoModal(const CPanelContent& content, CMessagePanelActionHandler* next, QWidget* parent);

    void ShowDetails() override;
    // A click in the solution at a character position (what the browser's mouse release does).
    void ClickAt(int start, int end);

    QString Title() const { return title_; }
    // The technical details of the content shown last.
    const QString& Details() const { return detailsText_; }
    QLabel* IconLabel() const { return icon_; }
    QPlainTextEdit* MessageBox() const { return message_; }
    QPlainTextEdit* ReasonBox() const { return reason_; }
    QTextBrowser* SolutionBox() const { return solution_; }
    QPushButton* DetailsButton() const { return details_; }
    const std::vector<CLinkRange>& Links() const { return links_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString title_;
    QString detailsText_;
    QLabel* icon_;
    QPlainTextEdit* message_;
    QPlainTextEdit* reason_;
    QTextBrowser* solution_;
    QPushButton* details_;
    std::vector<CLinkRange> links_;
    CMessagePanelActionDetails detailsHandler_;
};

// The panel a page or dialog of this module owns: titled with the suite's caption.
class CMsgPanel : public CMessagePanel {
    Q_OBJECT
public:
    explicit CMsgPanel(QWidget* owner = nullptr);
};

// The report every page gives when an operation raises a COM error: the operation's message,
// the unknown-reason text, the solution inviting to mail the details, and the details.
int ReportError(CMessagePanel& panel, unsigned messageId, const Platform::ComError& error, QWidget* parent);

} // namespace KELvo::Queue
