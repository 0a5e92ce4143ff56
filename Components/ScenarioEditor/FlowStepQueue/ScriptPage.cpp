#include "Components/ScenarioEditor/FlowStepQueue/ScriptPage.h"

#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"
#include "Platform/Ui/Prompter.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QVBoxLayout>

namespace KELvo::Queue {

namespace {

// The sign a lone carriage return shows as: the editor would take the character itself for a
// line break.
constexpr char16_t kCarriageReturnSign = u'\u240D';

// Lone carriage returns to their sign; line breaks stay.
QString ShowLoneReturns(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == u'\r' && (i + 1 >= text.size() || text[i + 1] != u'\n')) text[i] = QChar(kCarriageReturnSign);
    return text;
}

} // namespace

CScriptEditor::CScriptEditor(QWidget* parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("353"));
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShadow(QFrame::Sunken);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setTabChangesFocus(false);
}

void CScriptEditor::SetEditorText(const QString& text)
{
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    setPlainText(ShowLoneReturns(shown).left(kLimit));
}

QString CScriptEditor::EditorText() const
{
    QString text = toPlainText();
    text.replace(QChar(kCarriageReturnSign), QChar(u'\r'));
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return text;
}

void CScriptEditor::insertFromMimeData(const QMimeData* source)
{
    if (!source || !source->hasText()) return;
    QString text = source->text();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text = ShowLoneReturns(text);
    // What goes past the limit is not taken.
    const qsizetype room = kLimit - (document()->characterCount() - 1) + textCursor().selectedText().size();
    if (room <= 0) {
        Platform::Ui::Prompter().Beep();
        return;
    }
    if (text.size() > room) {
        text = text.left(room);
        Platform::Ui::Prompter().Beep();
    }
    insertPlainText(text);
}

void CScriptEditor::keyPressEvent(QKeyEvent* event)
{
    const bool full = document()->characterCount() - 1 >= kLimit && !textCursor().hasSelection();
    const bool adds = !event->text().isEmpty() && event->text()[0].isPrint();
    const bool newLine = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (full && (adds || newLine)) {
        Platform::Ui::Prompter().Beep();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

CScriptPage::CScriptPage(CStateInterface* state, std::int32_t real)
    : FlowStep::CBasePropPage(state, real, 1, kDialogId, HelpTopicForDialog(kDialogId))
{
    UseQueuePageRules(this);
    setWindowTitle(QueueText(IDS_Q_SCRIPT_PAGE));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QueueText(IDS_Q_VALIDATION_SCRIPT), this);
    editor_ = new CScriptEditor(this);
    label->setBuddy(editor_);
    layout->addWidget(label);
    layout->addWidget(editor_);
    MarkModifiedOnEdit(editor_);
}

void CScriptPage::InitPage() { LoadFromState(); }

void CScriptPage::SetScript(const Bstr& script)
{
    // Line feeds not already after a carriage return become line breaks of the editor.
    editor_->setProperty("loading", true);
    editor_->SetEditorText(FlowStep::ToQString(script));
    editor_->setProperty("loading", false);
}

Bstr CScriptPage::GetScript() const
{
    QString text = editor_->EditorText();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return FlowStep::ToBstr(text);
}

} // namespace KELvo::Queue
