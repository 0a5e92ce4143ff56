// The route wizard: the route type, the far end, the numbers (a prefix, or advanced rules
// with their pattern and number-test dialogs), caller ID, incoming authentication,
// credentials and codecs as the type needs them, the summary, and the route written on
// Finish (RouteWizardModel.h), which keeps the wizard open when it fails.
#pragma once
#include "Components/Configurator/FirstRunConsole/ConsoleWizard.h"
#include "Components/Configurator/FirstRunConsole/RoutePatterns.h"
#include "Components/Configurator/FirstRunConsole/RouteWizardModel.h"

#include <QDialog>

#include <memory>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QTreeWidget;

namespace KELvo::FirstRun {

// "Destination pattern": one alternative; OK only for a text the schema parses, without "|".
class CDestPatternDialog : public QDialog {
    Q_OBJECT
public:
    explicit CDestPatternDialog(const QString& text, QWidget* parent = nullptr);
    QLineEdit* Pattern() const { return m_pattern; }
    QPushButton* Ok() const { return m_ok; }

private:
    QLineEdit* m_pattern;
    QPushButton* m_ok;
};

// The number test: the route being built and the gateway and board routes of the dial plan
// that match the number, in the order they compete, the route under test standing out white
// on grey, and the number the winner sends.
class CTestNumberDialog : public QDialog {
    Q_OBJECT
public:
    CTestNumberDialog(const TestCandidate& underTest, QWidget* parent = nullptr);
    QLineEdit* Number() const { return m_number; }
    QPushButton* Test() const { return m_test; }
    QTreeWidget* Matched() const { return m_matched; }
    QLineEdit* Result() const { return m_result; }
    // The row drawn white on grey; -1 for none.
    int HighlightedRow() const { return m_highlighted; }
    void RunTest();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    TestCandidate m_underTest;
    QLineEdit* m_number;
    QPushButton* m_test;
    QTreeWidget* m_matched;
    QLineEdit* m_result;
    int m_highlighted = -1;
};

class CRouteWizard : public CConsoleWizard {
    Q_OBJECT
public:
    explicit CRouteWizard(QWidget* parent = nullptr);
    ~CRouteWizard() override;

    RouteParams& Record() { return m_record; }
    RoutePages& Pages() { return m_pages; }
    // Copies the pages into the record (the finish page does it before the summary and at
    // Finish).
    void Collect();

    // The pages' controls, for the tests.
    QRadioButton* TypeButton(int type) const;
    QLineEdit* GatewayHost() const;
    QLineEdit* GatewayPort() const;
    QCheckBox* StandardPort() const;
    QLineEdit* ProviderField(int index) const;  // 0 user, 1 domain, 2 SIP URI
    QRadioButton* SpecifyProxy() const;
    QComboBox* BoardType() const;
    QLineEdit* BoardNumber() const;
    QLineEdit* BoardPort() const;
    QRadioButton* ByPrefix() const;
    QRadioButton* Advanced() const;
    QLineEdit* Prefix() const;
    QTreeWidget* Rules() const;
    QPushButton* RuleButton(int index) const;  // 0 Add, 1 Edit, 2 Remove, 3 Test
    QSlider* ForwardedSlider() const;
    QLineEdit* ForwardedBox() const;
    QCheckBox* AddPrefix() const;
    QLineEdit* RulesPrefix() const;
    QCheckBox* ForwardExtra() const;
    QLineEdit* Priority() const;
    QLineEdit* RuleResult() const;
    QCheckBox* BlockCallerId() const;
    QLineEdit* CallerIdReplacement() const;
    QCheckBox* AuthenticateIncoming() const;
    QLineEdit* AuthField(int index) const;  // 0 Auth ID, 1 realm, 2 password
    QCheckBox* Codec(int index) const;      // 0 G.711a, 1 G.711u, 2 RFC 2833
    QLineEdit* AccountField(int index) const;  // 0 name, 1 realm, 2 password
    QPlainTextEdit* Summary() const;

private:
    struct Controls;
    CPrompterMessages m_messages;
    RouteParams m_record;
    RoutePages m_pages;
    std::unique_ptr<Controls> m_controls;
};

} // namespace KELvo::FirstRun
