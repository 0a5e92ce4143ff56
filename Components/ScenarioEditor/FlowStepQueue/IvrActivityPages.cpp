/*
 * Lets the user pick, create and rename the activities that the report action can count. The page
 * works on a map of entries behind the combo box: FieldsToControls fills it from the distributor,
 * and OnNew and OnEdit change it and flag what they touched. Nothing reaches the distributor until
 * ControlsToFields registers the flagged entries. A failure there is kept in registrationError_,
 * which OnApply reports once the base class's apply has returned.
 */
#include "Components/ScenarioEditor/FlowStepQueue/IvrActivityPages.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueuePages.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"
#include "Platform/Com/Guid.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

namespace KELvo::Queue {

namespace {
constexpr int kBitmap16 = 718;
constexpr int kBitmap32 = 719;
constexpr int kTransitionIcon = 716;
constexpr int kNameLimit = 1024;

class CIvrActivityPages final : public CQueueStatePages<CReportIVRActivity, CReportIVRActivityPage, CDataIVRActivity> {
public:
    CIvrActivityPages() : CQueueStatePages(kBitmap16, kBitmap32) {}

    std::vector<FlowStep::CBasePropPage*> MakePages(CReportIVRActivity& state, std::int32_t real) const override
    {
        // A negative number means the action itself, 0 its one transition; any other number has no
        // pages.
        if (real < 0) return {new CReportIVRActivityPage(&state)};
        if (real == 0) return {new CSimpleTransitionGeneralPage(&state, 0, kTransitionIcon)};
        return {};
    }
    void LoadGeneral(CReportIVRActivity& state, CReportIVRActivityPage& page) const override
    {
        CQueueStatePages::LoadGeneral(state, page);
        // The page needs the state's connection twice, to list the activities and to register
        // changed ones; without it both steps are skipped.
        page.Connection = state.Connection();
    }
};

} // namespace

void InstallIvrActivityPages()
{
    FlowStep::InstallStateViews(typeid(CReportIVRActivity), std::make_unique<CIvrActivityPages>());
}

QString ActivityStateName(const Platform::GUID& guid)
{
    // The identifier is copied into four integers, not read through a cast pointer, which would
    // break the aliasing rules. The assertion stops the build if the sizes ever differ.
    std::uint32_t parts[4];
    static_assert(sizeof(parts) == sizeof(Platform::GUID));
    std::memcpy(parts, &guid, sizeof(parts));
    QString name = QStringLiteral("ivr__");
    for (std::uint32_t part : parts) name += QString::number(part, 32);
    // A 32-bit part takes at most 7 digits in base 32, so the longest name is 5 + 4 * 7 = 33
    // characters and the cut drops at most the last digit. Shorter parts make a shorter name,
    // since they are not padded: a part of 32 adds just "10".
    return name.left(32);
}

// ---- the name dialog

CDialogEditIVRActivity::CDialogEditIVRActivity(const QString& name, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("717"));
    setWindowTitle(QueueText(IDS_Q_IVR_DIALOG_TITLE));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QueueText(IDS_Q_NAME_LABEL), this);
    edit_ = new QLineEdit(name.left(kNameLimit), this);
    edit_->setObjectName(QStringLiteral("365"));
    edit_->setMaxLength(kNameLimit);
    label->setBuddy(edit_);
    row->addWidget(label);
    row->addWidget(edit_);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { done(1); });
    // Cancel ends the dialog with 2, while Escape or closing the window ends it with QDialog's own
    // 0. Callers therefore have to test for 1, as OnNew and OnEdit do, and not for one particular
    // refusal.
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(2); });
    const auto update = [this] { ok_->setEnabled(!edit_->text().isEmpty()); };
    connect(edit_, &QLineEdit::textChanged, this, update);
    // The text given to the constructor sends no textChanged to this handler, so the first state
    // of OK is set by hand; otherwise an empty name could be accepted until the first keystroke.
    update();
}

QString CDialogEditIVRActivity::Name() const { return edit_->text().left(kNameLimit); }

// ---- the page

CReportIVRActivityPage::CReportIVRActivityPage(CStateInterface* state) : CSimpleGeneralPage(state, kTransitionIcon, kDialogId)
{
    auto* label = new QLabel(QueueText(IDS_Q_ACTIVITY_LABEL), this);
    box_ = new QComboBox(this);
    box_->setObjectName(QStringLiteral("328"));
    label->setBuddy(box_);
    new_ = new QPushButton(QueueText(IDS_Q_NEW_BUTTON), this);
    new_->setObjectName(QStringLiteral("364"));
    edit_ = new QPushButton(QueueText(IDS_Q_EDIT_BUTTON), this);
    edit_->setObjectName(QStringLiteral("365"));
    Grid()->addWidget(label, 0, 0);
    Grid()->addWidget(box_, 0, 1);
    Grid()->addWidget(new_, 0, 2);
    Grid()->addWidget(edit_, 0, 3);
    Grid()->setColumnStretch(1, 1);
    activities_ = std::make_unique<CStatusComboDataT<CStatusMapIVR>>(Acd::ACDObjectsType_CustomerSession, box_);
    // activated comes from the user's choice alone, so filling the box or selecting a row in code
    // does not mark the page as modified.
    connect(box_, &QComboBox::activated, this, [this] { SetModified(true); });
    connect(new_, &QPushButton::clicked, this, [this] { OnNew(); });
    connect(edit_, &QPushButton::clicked, this, [this] { OnEdit(); });
}

void CReportIVRActivityPage::FieldsToControls()
{
    CSimpleGeneralPage::FieldsToControls();
    // The activities the distributor lists now, and the stored one even when it lists it no
    // longer, so that the next apply registers it again.
    activities_->Entries().clear();
    try {
        if (Connection) activities_->Load(Connection.Get());
    } catch (const Platform::ComError&) {
        // A list that broke off halfway is dropped as a whole and no message appears; the page
        // then offers just the stored activity, if there is one.
        activities_->Entries().clear();
    }
    const QString id = FlowStep::ToQString(ActivityID);
    if (!id.isEmpty() && !activities_->Entries().contains(id)) {
        CStatusMap::Entry& entry = activities_->Entries()[id];
        entry.DisplayName = FlowStep::ToQString(ActivityName);
        entry.New = entry.Changed = true;
    }
    activities_->FillBox();
    if (!id.isEmpty()) activities_->Select(id);
}

void CReportIVRActivityPage::OnNew()
{
    CDialogEditIVRActivity dialog(QueueText(IDS_Q_IVR_ACTIVITY), this);
    if (dialog.exec() != 1) return;
    const QString name = dialog.Name();
    // The new name is compared with every entry, including those not yet registered. The
    // comparison follows the user's locale, and a match ends the command before anything is added.
    for (const auto& [state, entry] : activities_->Entries()) {
        if (QString::localeAwareCompare(entry.DisplayName, name) == 0) {
            ShowQueueMessage(nullptr, QueueText(IDS_Q_NAME_EXISTS));
            return;
        }
    }
    const QString state = ActivityStateName(Platform::NewGuid());
    CStatusMap::Entry& entry = activities_->Entries()[state];
    entry.DisplayName = name;
    // Changed is what makes ControlsToFields register the entry; until then the activity exists in
    // this page's map alone.
    entry.New = entry.Changed = true;
    activities_->FillBox();
    activities_->Select(state);
    SetModified(true);
}

void CReportIVRActivityPage::OnEdit()
{
    const QString state = activities_->SelectedName();
    if (state.isEmpty()) return;
    CStatusMap::Entry& entry = activities_->Entries()[state];
    CDialogEditIVRActivity dialog(entry.DisplayName, this);
    if (dialog.exec() != 1) return;
    entry.DisplayName = dialog.Name();
    // The entry keeps its state name, so the next apply registers the same state with the new
    // display name. New stays as it was.
    entry.Changed = true;
    activities_->FillBox();
    // The box has just been filled again, so the entry is selected by its state name, which a
    // rename does not alter.
    activities_->Select(state);
    SetModified(true);
}

bool CReportIVRActivityPage::ValidatePage()
{
    // The index is -1 when no row is selected, which includes an empty box.
    if (box_->currentIndex() >= 0) return true;
    box_->setFocus();
    ShowQueueMessage(this, QueueText(IDS_Q_CHOOSE_ACTIVITY));
    return false;
}

void CReportIVRActivityPage::ControlsToFields()
{
    const QString state = activities_->SelectedName();
    // With no selection both fields become empty. The map is not asked for an empty name, because
    // its index operator would add an entry under it.
    ActivityID = FlowStep::ToBstr(state);
    // The name goes with the identifier, for a later load of an activity no longer listed.
    ActivityName = state.isEmpty() ? Bstr() : FlowStep::ToBstr(activities_->Entries()[state].DisplayName);
    CSimpleGeneralPage::ControlsToFields();
    // The fields are set by now, so the choice is kept even when there is no distributor to
    // register with.
    if (!Connection) return;
    // Flags are cleared one entry at a time, right after each success, so a retry sends only what
    // is left. If the second of three changed entries fails, the first is done, and the second and
    // third stay flagged for the next apply.
    for (auto& [name, entry] : activities_->Entries()) {
        if (!entry.Changed) continue;
        std::int32_t id = 0;
        const HRESULT hr = Connection->RegisterCustomState(FlowStep::ToBstr(name), Acd::ACDObjectsType_CustomerSession,
                                                           FlowStep::ToBstr(entry.DisplayName), &id);
        if (Platform::FAILED(hr)) {
            Platform::ComPtr<Platform::IErrorInfo> info;
            // Taken directly after the failed call, since reading the COM error information also
            // clears it and a further call could replace it.
            Platform::GetErrorInfo(0, info.Put());
            registrationError_.emplace(hr, info);
            return;
        }
        entry.New = entry.Changed = false;
    }
}

bool CReportIVRActivityPage::OnApply()
{
    // Forgets the failure of an earlier apply, which would otherwise be reported again after a
    // successful one.
    registrationError_.reset();
    const bool applied = CSimpleGeneralPage::OnApply();
    if (!registrationError_) return applied;
    // What is not registered yet keeps its flag; the next apply tries again.
    SetModified(true);
    ReportError(panel_, IDS_Q_CANNOT_REGISTER_ACTIVITY, *registrationError_, this);
    return false;
}

} // namespace KELvo::Queue
