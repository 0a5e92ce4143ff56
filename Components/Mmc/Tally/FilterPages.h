// The three pages of a filter node's sheet: General (name, interval, duration bounds) and
// the Parties and Numbers pages, one class over either pair of lists. Controls carry their
// dialog ids as object names. The pages write the node's settings at Apply (the direction
// flag at once) and then post the host's property change, which the node runs on the GUI
// thread as its properties-applied step.
#pragma once
#include "Components/Mmc/Tally/FilterSettings.h"
#include "Components/Mmc/Tally/GeneralPageRules.h"
#include "Platform/Ui/Console/ConsoleInterfaces.h"
#include "Platform/Ui/PropertySheet.h"

#include <QAbstractSpinBox>
#include <QPointer>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;
class QTreeWidget;

namespace KELvo::Tally {

class CFilterNode;

// The local time now, as the pages read it; tests fix it.
using LocalClock = std::function<Platform::DATE()>;

// The sheet's notification handle, freed when the last page that holds it goes.
class CNotifyHandle {
public:
    explicit CNotifyHandle(Platform::Ui::LONG_PTR handle) : handle_(handle) {}
    ~CNotifyHandle();
    CNotifyHandle(const CNotifyHandle&) = delete;
    CNotifyHandle& operator=(const CNotifyHandle&) = delete;
    // Posts the change of the node to the host (code 1), delivered on the GUI thread.
    void SendPropertyChange(CFilterNode* node) const;

private:
    Platform::Ui::LONG_PTR handle_;
};

// The up-down control beside a duration box: it steps the box's number between 1 and 9999.
class CDurationUpDown : public QAbstractSpinBox {
    Q_OBJECT
public:
    CDurationUpDown(QLineEdit* buddy, QWidget* parent);
    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }

private:
    QLineEdit* buddy_;
};

class CCallsGeneralPropPage final : public Platform::Ui::CPropertyPage {
    Q_OBJECT
public:
    CCallsGeneralPropPage(CFilterNode* node, std::shared_ptr<CNotifyHandle> handle, bool newFilter, LocalClock now);

    bool OnApply() override;
    void OnReset() override;
    void OnHelp(QWidget* control) override;

private:
    void Initialise();
    void OnIntervalClicked(int interval);
    void FillRange(std::int32_t interval);
    void EnablePickers(bool enable);
    std::int32_t CheckedInterval() const;
    Platform::DATE From() const;
    Platform::DATE To() const;

    CFilterNode* node_;
    std::shared_ptr<CNotifyHandle> handle_;
    bool newFilter_;
    LocalClock now_;
    QLineEdit* name_;
    QButtonGroup* intervals_;
    QDateEdit* fromDate_;
    QTimeEdit* fromTime_;
    QDateEdit* toDate_;
    QTimeEdit* toTime_;
    QCheckBox* ed_;
    QLineEdit* duration_;
    CDurationUpDown* durationUpDown_;
    QCheckBox* edMax_;
    QLineEdit* durationMax_;
    CDurationUpDown* durationMaxUpDown_;
};

// What tells the Parties page from the Numbers page.
struct ListPageKind {
    ListPage page;
    int listOneId, listTwoId;
    unsigned titleId;                    // the tab and the dialog title
    unsigned selectTitle, firstHeader, secondHeader;
    ItemList FilterSettings::* one;
    ItemList FilterSettings::* two;
    bool FilterSettings::* direction;
    const ItemList* SharedItemLists::* shared;
    const char* image;                   // the rows' 16-pixel image
};
ListPageKind PartiesPageKind();
ListPageKind NumbersPageKind();

// The Parties and Numbers pages.
class CCommonPropPage final : public Platform::Ui::CPropertyPage {
    Q_OBJECT
public:
    CCommonPropPage(const ListPageKind& kind, CFilterNode* node, std::shared_ptr<CNotifyHandle> handle);

    bool OnApply() override;
    void OnHelp(QWidget* control) override;

private:
    struct Side {
        QLabel* caption;
        QTreeWidget* list;
        QPushButton* add;
        QPushButton* remove;
        ItemList working;
    };
    void Add(Side& side);
    void Remove(Side& side);
    void AddRow(Side& side, const FilterItem& item);
    void SetCaptions();

    ListPageKind kind_;
    CFilterNode* node_;
    std::shared_ptr<CNotifyHandle> handle_;
    Side one_{}, two_{};
    QCheckBox* direction_;
    QCheckBox* inverse_;
};

// Adds the three pages of the node to a sheet; `handle` is the sheet's notification handle
// (0 for none), freed with the pages.
Platform::HRESULT AddFilterPages(Platform::Ui::IPropertySheetCallback* sheet, CFilterNode* node, Platform::Ui::LONG_PTR handle,
                                 bool newFilter, LocalClock now);

} // namespace KELvo::Tally
