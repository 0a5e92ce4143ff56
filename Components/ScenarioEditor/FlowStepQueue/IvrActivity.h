// The IVR activity report: the caller reached a point of the scenario that the call-center
// statistics count. An activity is a customer-session state of the call distributor whose
// name begins with "ivr__"; the page lists them, makes new ones and renames them, and
// registers what it changed in the distributor when it is applied.
#pragma once
#include "Components/ScenarioEditor/FlowStepQueue/MessagePanel.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueueFramework.h"
#include "Components/ScenarioEditor/FlowStepQueue/StatusMap.h"

#include <QDialog>

#include <memory>
#include <optional>

class QPushButton;

namespace KELvo::Queue {

// A new activity's state name: "ivr__" and the four 32-bit parts of guid in base 32 (digits
// and a to v, no leading zeros), cut to 32 characters.
QString ActivityStateName(const Platform::GUID& guid);

class CDataIVRActivity {
public:
    virtual ~CDataIVRActivity() = default;
    Bstr ActivityID;
    Bstr ActivityName;
};

class CReportIVRActivity final : public CQueueState<CReportIVRActivity>, public CDataIVRActivity {
public:
    CReportIVRActivity();

    std::int32_t FixedSlots() const override { return 1; }
    std::int32_t MinChildItems() const override { return 1; }
    std::int32_t MaxChildItems() const override { return 1; }
    Bstr ServiceBlockMoniker() const override { return Bstr(u"KELvo.ORB:!{1C1AD56B-42F4-4f8f-AD72-5B7BCED04C43}"); }
    Bstr GetHardDisplayName(std::int32_t n) override;
    void ValidateTransition(std::int32_t n, Bstr* text) override;

    void WriteValues(CNamedValues& values) const override;
    void ReadValues(const CNamedValues& values) override;
    std::vector<FlowStep::CBasePropPage*> MakePages(std::int32_t real) override;

    void LoadPage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    void SavePage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;

private:
    Platform::ComPtr<Acd::IACDConnection> connection_;
};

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
