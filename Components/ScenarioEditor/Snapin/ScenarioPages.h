// The editor's two property pages: the scenario-kind page, the only page of the wizard
// that adds the snap-in (which kind of scenarios this instance manages), and a scenario's
// General page (name, description, line address and automatic answering).
#pragma once
#include "Components/ScenarioEditor/Model/ScenarioServiceStore.h"
#include "Components/ScenarioEditor/Snapin/EditorNode.h"
#include "Platform/Ui/PropertySheet.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

namespace KELvo::ScenarioEditor {

class CScenariosRootNode;
class CScenarioNode;

// Dialog ids of the pages, which their help and their controls' names follow.
inline constexpr int IDD_SCENARIO_KIND = 102;
inline constexpr int IDD_SCENARIO_GENERAL = 108;

class CScenarioKindPage : public Platform::Ui::CPropertyPage {
    Q_OBJECT
public:
    // handle: the console's notification handle, which the page frees as it goes.
    CScenarioKindPage(CScenariosRootNode* root, LONG_PTR handle);
    ~CScenarioKindPage() override;
    void OnSetActive() override;
    bool OnApply() override;
    void OnHelp(QWidget* control) override;

private:
    CScenariosRootNode* root_;
    LONG_PTR handle_;
    QRadioButton* system_;
    QRadioButton* personalQueue_;
    QRadioButton* outbound_;
};

class CScenarioGeneralPage : public Platform::Ui::CPropertyPage, public INodePage {
    Q_OBJECT
public:
    CScenarioGeneralPage(CScenarioNode* node, LONG_PTR handle);
    ~CScenarioGeneralPage() override;
    bool OnApply() override;
    void OnHelp(QWidget* control) override;
    void OnNodeChanged(LPARAM first, LPARAM second) override;
    void OnNodeGone() override;

    // The controls, by their dialog ids.
    QLineEdit* Name() const { return name_; }
    QPlainTextEdit* Description() const { return description_; }
    QLineEdit* Address() const { return address_; }
    QLabel* Warning() const { return warning_; }
    QCheckBox* AutoAnswer() const { return autoAnswer_; }
    CScenarioNode* Node() const { return node_; }

private:
    void LoadControls();
    bool Validate();
    bool Save();

    CScenarioNode* node_;
    LONG_PTR handle_;
    // The scenario's service, as the scenario list knew it when the page opened.
    std::u16string serviceId_;
    ScenarioServiceStore services_;
    bool connected_ = false;
    QLineEdit* name_;
    QPlainTextEdit* description_;
    QLineEdit* address_;
    QLabel* warning_;
    QCheckBox* autoAnswer_;
};

} // namespace KELvo::ScenarioEditor
