// The dialog that tells the administrator the configuration was saved with errors, with the
// server's refusals as readable text behind its Details button.
#pragma once
#include <QDialog>

#include <string>

class QFrame;
class QPlainTextEdit;
class QPushButton;

namespace KELvo::QueueConsole {

class CObjConfiguration;

class CDlgErrorInfo : public QDialog {
    Q_OBJECT
public:
    // `errorText`: the Changes text of the save; the model names the queues in it.
    CDlgErrorInfo(const std::u16string& errorText, const CObjConfiguration& configuration, QWidget* parent = nullptr);

    bool Expanded() const { return m_expanded; }
    void SetExpanded(bool expanded);

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool m_expanded = true;
    bool m_placed = false;
    int m_fullHeight = 0;
    QPushButton* m_details;
    QFrame* m_separator;
    QPlainTextEdit* m_text;
};

} // namespace KELvo::QueueConsole
