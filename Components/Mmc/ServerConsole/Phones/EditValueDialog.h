// The Edit Value dialog: a selector at the top (an enumeration parameter: a phone's model),
// the parameter grid of a source below it and the chosen row's description. Choosing another
// entry sets the selector and fills the grid again; OK commits the grid and stays open when
// a value is refused. Its window rectangle is kept for the current user when OK ends it.
#pragma once
#include "Components/Mmc/ServerConsole/Phones/ParamGrid.h"

#include <QDialog>

#include <functional>
#include <string>

class QComboBox;
class QPlainTextEdit;

namespace KELvo::ServerConsole {

class CEditValueDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 463;
    static constexpr int kSelectorId = 220;
    static constexpr int kDescriptionId = 238;
    // Where the rectangle is kept (below the suite's key of the current user).
    static constexpr const char* kPlacementKey = "MainSnapIn\\DlgCollectioRect";

    // The source and the selector stay the caller's.
    CEditValueDialog(const std::u16string& caption, std::u16string secondText, IParamGridSource* source,
                     IGridEnumParam* selector, bool showDefaults, QWidget* parent = nullptr);

    CListCtrlGroupValuesEx* Grid() const { return grid_; }
    QComboBox* Selector() const { return selector_; }
    QPlainTextEdit* DescriptionBox() const { return description_; }
    const std::u16string& SecondText() const { return secondText_; }
    // Runs after a good commit, before the dialog ends; false keeps it open as it is.
    void SetOnOk(std::function<bool()> onOk) { onOk_ = std::move(onOk); }
    void accept() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FillSelector();
    void Chosen(int index);
    void RestorePlacement();
    void SavePlacement() const;

    std::u16string secondText_;
    IParamGridSource* source_;
    IGridEnumParam* selector_param_;
    QComboBox* selector_;
    CListCtrlGroupValuesEx* grid_;
    QPlainTextEdit* description_;
    std::function<bool()> onOk_;
};

// Runs the dialog over the active window: QDialog::Accepted (OK) or Rejected.
int EditValueDialog(const std::u16string& caption, const std::u16string& secondText, IParamGridSource* source,
                    IGridEnumParam* selector, bool showDefaults, std::function<bool()> onOk = {});

} // namespace KELvo::ServerConsole
