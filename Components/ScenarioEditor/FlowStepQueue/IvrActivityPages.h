// The IVR activity report's page and its name dialog.
#pragma once
#include "Components/ScenarioEditor/FlowStepQueue/IvrActivity.h"
#include "Components/ScenarioEditor/FlowStepQueue/MessagePanel.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueuePages.h"
#include "Components/ScenarioEditor/FlowStepQueue/StatusMap.h"

#include <QDialog>

#include <memory>
#include <optional>

class QPushButton;

namespace KELvo::Queue {

// A new activity's state name: "ivr__" and the four 32-bit parts of guid in base 32 (digits
// and a to v, no leading zeros), cut to 32 characters.
QString ActivityStateName(const Platform::GUID& guid);

// The name of an activity, entered or changed.
class CDialogEditIVRActivity : public QDialog {
    Q_OBJECT
public:
    CDialogEditIVRActivity(const QString& name, QWidget* parent);
    QLineEdit* NameEdit() const { return edit_; }
    QPushButton* OkButton() const { return ok_; }
    QString Name() const;

private:
    QLineEdit* edit_;
    QPushButton* ok_;
};

class CReportIVRActivityPage : public CSimpleGeneralPage, public CDataIVRActivity {
    Q_OBJECT
public:
    static constexpr int kDialogId = 715;
    explicit CReportIVRActivityPage(CStateInterface* state);

    QComboBox* ActivityBox() const { return box_; }
    QPushButton* NewButton() const { return new_; }
    QPushButton* EditButton() const { return edit_; }
    const CStatusMap::Map& Activities() const { return activities_->Entries(); }
    Platform::ComPtr<Acd::IACDConnection> Connection;

    bool ValidatePage() override;
    // A registration that fails keeps the page open and modified, with the failure in the
    // message panel.
    bool OnApply() override;

protected:
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    void OnNew();
    void OnEdit();
    std::unique_ptr<CStatusComboDataT<CStatusMapIVR>> activities_;
    QComboBox* box_;
    QPushButton* new_;
    QPushButton* edit_;
    std::optional<Platform::ComError> registrationError_;
    CMsgPanel panel_;
};

} // namespace KELvo::Queue
