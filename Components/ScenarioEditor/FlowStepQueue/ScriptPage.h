// The script page: the callback action's second page, a plain-text editor for the script that
// checks the callback number. The state keeps the script with line feeds; the editor shows
// its lines. It has no name, description or icon, and no check of its own.
#pragma once
#include "Components/ScenarioEditor/FlowStepQueue/QueuePages.h"

#include <QPlainTextEdit>

namespace KELvo::Queue {

// The editor: monospace, no wrapping, at most kLimit characters. A carriage return that is
// not part of a line break (pasted, say) stays in the text, shown as the carriage-return sign.
class CScriptEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kLimit = 32000;
    explicit CScriptEditor(QWidget* parent);

    // The text with line breaks as carriage return and line feed, and back.
    void SetEditorText(const QString& text);
    QString EditorText() const;

protected:
    void insertFromMimeData(const QMimeData* source) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class CScriptPage : public FlowStep::CBasePropPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 707;
    // real: the state's (negative) number; the page is the state's sub-page 1.
    CScriptPage(CStateInterface* state, std::int32_t real);

    CScriptEditor* Editor() const { return editor_; }

    // What the state's LoadPage and SavePage use: the script with line feeds.
    void SetScript(const Bstr& script);
    Bstr GetScript() const;

protected:
    void InitPage() override;

private:
    CScriptEditor* editor_;
};

} // namespace KELvo::Queue
