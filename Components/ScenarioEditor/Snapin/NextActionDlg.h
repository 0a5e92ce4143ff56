// The "Next Action" dialog: where a transition leads, or which action is a scenario's first
// one. Either a new action of a type chosen from the catalogue (grouped by category) with a
// name, or an action the scenario already has, chosen from the scenario's tree (each action
// at its own place, the detached ones under their folder). The dialog only collects the
// choice; the caller makes the action or connects the transition. Resizable, its controls
// laid out by the dialog layout.
#pragma once
#include "Components/Mmc/ConsoleUi/DialogLayout.h"
#include "Components/ScenarioEditor/Model/ActionCatalogue.h"
#include "Components/ScenarioEditor/Model/ActionTable.h"
#include "Components/ScenarioEditor/Model/VisualData.h"

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace KELvo::ScenarioEditor {

class CNextActionDlg : public QDialog {
    Q_OBJECT
public:
    using TextMap = decltype(VisualCollections::actionTexts);
    using Relations = decltype(VisualCollections::relations);

    static constexpr int kDialogId = 238;
    enum : int {
        kCreateRadio = 214,
        kSelectRadio = 215,
        kEditLabel = 217,
        kNameEdit = 206,
        kTypesTree = 207,
        kActionsTree = 205,
        kCurrentLabel = 223,
        kCurrentList = 222,
        kSizeGrip = 2328,
    };

    // suggested: the name to start with; null for none.
    CNextActionDlg(const ActionCatalogue& catalogue, const TextMap& texts, const ActionTable& table,
                   const Relations& relations, std::vector<std::int32_t> detached, const std::u16string* suggested,
                   QWidget* parent = nullptr);
    ~CNextActionDlg() override;

    // The current action: the target of the transition (0 or more), else the action itself.
    // A transition beyond the action's targets throws std::out_of_range.
    void SetCurrentAction(std::int32_t action, std::int32_t transition);
    // Modal, through the prompter; true for OK.
    bool Run();

    bool CreateMode() const { return createMode_; }
    const std::u16string& ChosenName() const { return chosenName_; }
    const std::u16string& ChosenType() const { return chosenType_; }
    std::int32_t ChosenId() const { return chosenId_; }

    void accept() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void Initialise();
    void AddSubtree(QTreeWidgetItem* parent, std::int32_t action);
    bool Usable(std::int32_t action) const;
    std::u16string NameOf(std::int32_t action) const;
    std::u16string DescriptionOf(std::int32_t action) const;
    void SwitchMode(bool create);
    void ExistingSelectionChanged();
    void TypeSelectionChanged();
    void NameTyped();
    QTreeWidgetItem* SelectedItem(QTreeWidget* tree) const;

    const ActionCatalogue& catalogue_;
    const TextMap& texts_;
    const ActionTable& table_;
    const Relations& relations_;
    std::vector<std::int32_t> detached_;
    bool createMode_ = true;
    bool nameSupplied_ = false;
    bool filling_ = false;
    std::u16string rememberedName_;
    std::int32_t current_ = -1;
    std::u16string chosenName_, chosenType_;
    std::int32_t chosenId_ = -1;

    QRadioButton* create_;
    QRadioButton* select_;
    QLabel* label_;
    QLineEdit* edit_;
    QTreeWidget* types_;
    QTreeWidget* actions_;
    QLabel* currentLabel_;
    QListWidget* currentList_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QWidget* grip_;
    ConsoleUi::DialogLayout layout_;
};

// Trimmed as the dialog trims a name: leading spaces, tabs and line feeds, trailing white
// space.
std::u16string TrimName(std::u16string_view text);

} // namespace KELvo::ScenarioEditor
