/*
 * Builds the page on which a queue is picked and session properties are edited, and reads the
 * distributor's algorithms and queues for it. The constructor loads the algorithms and opens the
 * session, InitPage reads the queues into queues_, and FieldsToControls then matches the stored
 * identifier against them. The combo box holds indexes into queues_, while current_ holds the
 * chosen queue itself, so each change of queues_ calls for a new FillQueueBox. ControlsToFields
 * writes back the identifier of current_ and the rows of the property list as one archive.
 */
#include "Components/ScenarioEditor/FlowStepQueue/QueueChangerPages.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ScenarioEditor/FlowStepQueue/AgentStates.h"
#include "Components/ScenarioEditor/FlowStepQueue/DistributorQueues.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueuePages.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueueDialogs.h"
#include "Components/Common/StateArchive/StateValues.h"
#include "Components/Common/StateArchive/TextArchive.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassRegistry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace KELvo::Queue {

namespace {
constexpr int kBitmap16 = 626;
constexpr int kBitmap32 = 627;
constexpr int kIcon = 262;
constexpr int kQueueImage = 242;
constexpr int kPropertyNameLimit = 256;
constexpr int kPropertyValueLimit = 1024;

// LoadGeneral and SaveGeneral are not overridden here: the action and the page both derive from
// CDataAAACD, the type given as the third template argument.
class CQueueChangerPages final : public CQueueStatePages<CAAACD, CACDGeneralPage, CDataAAACD> {
public:
    CQueueChangerPages() : CQueueStatePages(kBitmap16, kBitmap32) {}

    std::vector<FlowStep::CBasePropPage*> MakePages(CAAACD& state, std::int32_t real) const override
    {
        // A negative index asks for the action's own page and 0 for its only transition.
        if (real < 0) return {new CACDGeneralPage(&state)};
        if (real == 0) return {new CSimpleTransitionGeneralPage(&state, 0, kIcon)};
        return {};
    }
};

} // namespace

void InstallQueueChangerPages() { FlowStep::InstallStateViews(typeid(CAAACD), std::make_unique<CQueueChangerPages>()); }

// ---- algorithms

CAlgorithmList ReadAlgorithmInfos()
{
    CAlgorithmList out;
    std::vector<Platform::CLSID> classes;
    // A failed enumeration gives an empty list, not an error. The page still works then, because
    // ReadQueues makes records from the queues' own algorithms.
    if (Platform::FAILED(Platform::EnumClassesOfCategory(Acd::CATID_KelvoAcdAlgorithmInfos, &classes))) return out;
    for (const Platform::CLSID& clsid : classes) {
        auto record = std::make_shared<CAlgorithmRecord>();
        // One class that cannot be created or read is left out and the loop goes on, so it does
        // not cost the page the other algorithms.
        if (Platform::FAILED(Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_ALL, Acd::IID_IACDAlgorithmInfo,
                                                        record->Info.PutVoid())))
            continue;
        Platform::VARIANT_BOOL settings = Platform::VARIANT_FALSE;
        if (Platform::FAILED(record->Info->get_AlgorithmID(&record->AlgorithmID)) ||
            Platform::FAILED(record->Info->get_DisplayName(&record->DisplayName)) ||
            Platform::FAILED(record->Info->get_Description(&record->Description)) ||
            Platform::FAILED(record->Info->get_HasSettings(&settings)))
            continue;
        record->HasSettings = settings != Platform::VARIANT_FALSE;
        // Defaults are asked for only when the algorithm has settings; if that call fails the
        // whole record is dropped, so a listed record with HasSettings has had its defaults read.
        if (record->HasSettings && Platform::FAILED(record->Info->get_DefaultSettings(&record->DefaultSettings))) continue;
        out.push_back(std::move(record));
    }
    return out;
}

std::shared_ptr<CAlgorithmRecord> FindAlgorithm(const CAlgorithmList& list, const Bstr& id)
{
    for (const auto& record : list)
        if (record->AlgorithmID.View() == id.View()) return record;
    return nullptr;
}

// ---- session properties

CSessionProperties ReadSessionProperties(const Bstr& archive)
{
    CSessionProperties rows;
    // An action without stored properties has empty text, which is not an archive to parse; it
    // simply means no rows.
    if (archive.Empty()) return rows;
    CTextArchive text(archive.View());
    AA::SerializedVector<AA::CInput> list;
    list.Deserialize(text);
    for (const AA::CInput& input : list) {
        Platform::Variant value;
        if (Platform::ChangeType(value, input.Value(), Platform::VT_BSTR) != Platform::S_OK) break;
        rows.emplace_back(QString::fromStdU16String(input.Name()), FlowStep::ToQString(value.Str()));
    }
    return rows;
}

Bstr WriteSessionProperties(const CSessionProperties& rows)
{
    // Values go in as text whatever they look like, so a value 5 is stored as the text "5". The
    // order of the rows is the order in the archive, and ReadSessionProperties returns them in
    // that order.
    AA::SerializedVector<AA::CInput> list;
    for (const auto& [name, value] : rows) list.emplace_back(name.toStdU16String(), value.toStdU16String());
    CTextArchive archive;
    list.Serialize(archive);
    Bstr text;
    archive.GetText(&text);
    return text;
}

bool IsScriptName(const QString& name)
{
    if (name.isEmpty()) return false;
    const auto ascii = [](QChar c, bool digits) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (digits && ((u >= u'0' && u <= u'9') || u == u'_'));
    };
    // The first character must be a letter, the later ones may also be digits or underscores:
    // "Skill_2" passes, "2Skill" and "_Skill" do not. Only the Latin letters a to z count, in
    // either case, so QChar's wider idea of a letter is not used.
    if (!ascii(name[0], false)) return false;
    return std::all_of(name.begin(), name.end(), [&](QChar c) { return ascii(c, true); });
}

// ---- the property dialog

CDialogEditProperty::CDialogEditProperty(const QString& name, const QString& value, QStringList otherNames,
                                         QWidget* parent)
    : QDialog(parent), others_(std::move(otherNames))
{
    setObjectName(QStringLiteral("252"));
    setWindowTitle(QueueText(IDS_Q_EDIT_PROPERTY_TITLE));
    auto* layout = new QVBoxLayout(this);
    auto* nameLabel = new QLabel(QueueText(IDS_Q_PROPERTY_NAME_LABEL), this);
    name_ = new QLineEdit(name.left(kPropertyNameLimit), this);
    name_->setObjectName(QStringLiteral("289"));
    name_->setMaxLength(kPropertyNameLimit);
    nameLabel->setBuddy(name_);
    auto* valueLabel = new QLabel(QueueText(IDS_Q_PROPERTY_VALUE_LABEL), this);
    value_ = new QLineEdit(value.left(kPropertyValueLimit), this);
    value_->setObjectName(QStringLiteral("290"));
    value_->setMaxLength(kPropertyValueLimit);
    valueLabel->setBuddy(value_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    for (QWidget* w : std::initializer_list<QWidget*>{nameLabel, name_, valueLabel, value_, buttons}) layout->addWidget(w);
    // The callers compare the result of exec with 1, so 1 must stay the code for OK. Cancel ends
    // with 2, and closing the window gives Qt's own rejected code 0; both leave the row unchanged.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { done(1); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(2); });
    connect(name_, &QLineEdit::textChanged, this, [this] { Update(); });
    // textChanged has not fired for the initial name, so the button's first state is set by hand:
    // a new property starts with an empty name and OK disabled.
    Update();
}

void CDialogEditProperty::Update()
{
    const QString name = name_->text();
    // VB Script names ignore letter case, so "Lang" is refused when another row has "LANG". The
    // row being edited is not among others_, which lets its value change while its name stays.
    const bool taken = std::any_of(others_.begin(), others_.end(),
                                   [&](const QString& other) { return other.compare(name, Qt::CaseInsensitive) == 0; });
    ok_->setEnabled(IsScriptName(name) && !taken);
}

// ---- the page

CACDGeneralPage::CACDGeneralPage(CStateInterface* state) : CSimpleGeneralPage(state, kIcon, kDialogId)
{
    // The algorithms first, then the stand-in for a lost queue, then the session the page
    // reads the queues through; no distributor, no page.
    algorithms_ = ReadAlgorithmInfos();
    deleted_ = std::make_shared<CDeletedQueueInfo>();
    deleted_->DisplayName = QueueString(IDS_Q_DELETED_QUEUE);
    // The record is null when the category does not offer the default algorithm; Refresh allows
    // for that and shows an empty algorithm field.
    deleted_->Algorithm.Record = FindAlgorithm(algorithms_, Bstr(kDefaultAlgorithmId));
    if (deleted_->Algorithm.Record && deleted_->Algorithm.Record->HasSettings)
        deleted_->Algorithm.Settings = deleted_->Algorithm.Record->DefaultSettings;
    current_ = deleted_;
    CheckComResult(ConnectToDistributor()->OpenAdministratorSession(admin_.Put()));

    auto* queueLabel = new QLabel(QueueText(IDS_Q_QUEUE_LABEL), this);
    queueBox_ = new QComboBox(this);
    queueBox_->setObjectName(QStringLiteral("275"));
    queueLabel->setBuddy(queueBox_);
    queuesButton_ = new QPushButton(QueueText(IDS_Q_QUEUES_BUTTON), this);
    queuesButton_->setObjectName(QStringLiteral("311"));
    personal_ = new QCheckBox(QueueText(IDS_Q_SHOW_PERSONAL), this);
    personal_->setObjectName(QStringLiteral("366"));
    auto* algorithmLabel = new QLabel(QueueText(IDS_Q_ALGORITHM), this);
    algorithm_ = new QLineEdit(this);
    algorithm_->setObjectName(QStringLiteral("308"));
    algorithm_->setReadOnly(true);
    auto* propertiesLabel = new QLabel(QueueText(IDS_Q_SESSION_PROPERTIES), this);
    properties_ = new QTreeWidget(this);
    properties_->setObjectName(QStringLiteral("285"));
    properties_->setRootIsDecorated(false);
    properties_->setColumnCount(2);
    properties_->setHeaderLabels({QueueText(IDS_Q_COLUMN_NAME), QueueText(IDS_Q_COLUMN_VALUE)});
    properties_->setColumnWidth(0, 100);
    properties_->header()->setStretchLastSection(true);
    propertiesLabel->setBuddy(properties_);
    add_ = new QPushButton(QueueText(IDS_Q_ADD_BUTTON), this);
    add_->setObjectName(QStringLiteral("286"));
    remove_ = new QPushButton(QueueText(IDS_Q_REMOVE_BUTTON), this);
    remove_->setObjectName(QStringLiteral("287"));
    edit_ = new QPushButton(QueueText(IDS_Q_EDIT_BUTTON), this);
    edit_->setObjectName(QStringLiteral("288"));
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {add_, edit_, remove_}) buttons->addWidget(b);
    buttons->addStretch();

    QGridLayout* grid = Grid();
    grid->addWidget(queueLabel, 0, 0);
    grid->addWidget(queueBox_, 0, 1);
    grid->addWidget(queuesButton_, 0, 2);
    grid->addWidget(personal_, 1, 1, 1, 2);
    grid->addWidget(algorithmLabel, 2, 0);
    grid->addWidget(algorithm_, 2, 1, 1, 2);
    grid->addWidget(propertiesLabel, 3, 0, 1, 3);
    auto* row = new QHBoxLayout;
    row->addWidget(properties_);
    row->addLayout(buttons);
    grid->addLayout(row, 4, 0, 1, 3);
    grid->setColumnStretch(1, 1);

    // activated comes only from the user's choice. The setCurrentIndex calls elsewhere on the page
    // therefore neither run this handler nor mark the page as modified.
    connect(queueBox_, &QComboBox::activated, this, [this] {
        const int index = queueBox_->currentIndex();
        // The position in the box is not the position in queues_ when personal queues are hidden,
        // so the index is taken from the item's data.
        current_ = index < 0 ? deleted_ : queues_[queueBox_->itemData(index).toULongLong()];
        Refresh();
        SetModified(true);
    });
    // clicked is not emitted by setChecked, so FieldsToControls can set the box without running
    // this handler. Refilling leaves no entry selected, while current_ keeps its queue;
    // ValidatePage then asks for a choice before it accepts the page.
    connect(personal_, &QCheckBox::clicked, this, [this] {
        ACDShowPersonalQueues = personal_->isChecked();
        FillQueueBox(ACDShowPersonalQueues);
        queueBox_->setCurrentIndex(-1);
        Refresh();
    });
    connect(add_, &QPushButton::clicked, this, [this] {
        CDialogEditProperty dialog(QString(), QString(), NamesBut(-1), this);
        if (dialog.exec() != 1) return;
        // Creating the item with the tree as its parent appends it as the last row and gives the
        // tree ownership.
        new QTreeWidgetItem(properties_, {dialog.NameEdit()->text(), dialog.ValueEdit()->text()});
        SetModified(true);
        Refresh();
    });
    connect(edit_, &QPushButton::clicked, this, [this] {
        if (QTreeWidgetItem* item = properties_->currentItem()) EditRow(properties_->indexOfTopLevelItem(item));
    });
    connect(properties_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { EditRow(properties_->indexOfTopLevelItem(item)); });
    connect(remove_, &QPushButton::clicked, this, [this] {
        // Deleting an item also takes it out of the tree; with no current item this deletes null,
        // which does nothing.
        delete properties_->currentItem();
        SetModified(true);
        Refresh();
    });
    connect(properties_, &QTreeWidget::itemSelectionChanged, this, [this] { Refresh(); });
    connect(queuesButton_, &QPushButton::clicked, this, [this] { OnQueues(); });
}

void CACDGeneralPage::OnQueues()
{
    {
        CQueuesDialog dialog(queues_, algorithms_, admin_.Get(), this);
        dialog.exec();
    }
    // Every queue now, the personal ones too; the current one stays when it is still there.
    FillQueueBox(true);
    if (std::find(queues_.begin(), queues_.end(), current_) == queues_.end()) current_ = deleted_;
    for (int i = 0; i < queueBox_->count(); ++i)
        if (queues_[queueBox_->itemData(i).toULongLong()] == current_) queueBox_->setCurrentIndex(i);
    Refresh();
}

QStringList CACDGeneralPage::NamesBut(int row) const
{
    QStringList names;
    // Row -1 matches no item, so a new property is checked against all names; an edited one is
    // checked against all but its own.
    for (int i = 0; i < properties_->topLevelItemCount(); ++i)
        if (i != row) names << properties_->topLevelItem(i)->text(0);
    return names;
}

void CACDGeneralPage::EditRow(int row)
{
    // topLevelItem returns null for an index out of range, such as the -1 that indexOfTopLevelItem
    // gives for an item it does not find.
    QTreeWidgetItem* item = properties_->topLevelItem(row);
    if (!item) return;
    CDialogEditProperty dialog(item->text(0), item->text(1), NamesBut(row), this);
    if (dialog.exec() != 1) return;
    item->setText(0, dialog.NameEdit()->text());
    item->setText(1, dialog.ValueEdit()->text());
    SetModified(true);
}

void CACDGeneralPage::InitPage()
{
    ReadQueues();
    CSimpleGeneralPage::InitPage();
}

void CACDGeneralPage::ReadQueues()
{
    try {
        Platform::ComPtr<Acd::IACDSupervisorSession> session;
        CheckComResult(admin_->get_SupervisorSession(session.Put()));
        Platform::ComPtr<Acd::IACDQueueCollection> queues;
        CheckComResult(session->get_Queues(queues.Put()));
        std::int32_t count = 0;
        CheckComResult(queues->get_Count(&count));
        for (std::int32_t i = 0; i < count; ++i) {
            auto info = std::make_shared<CQueueInfo>();
            CheckComResult(queues->get_Item(i, info->Queue.Put()));
            CheckComResult(info->Queue->get_DisplayName(&info->DisplayName));
            Platform::ComPtr<Acd::IACDAlgorithm> algorithm;
            CheckComResult(info->Queue->get_Algorithm(algorithm.Put()));
            Bstr id;
            CheckComResult(algorithm->get_AlgorithmID(&id));
            info->Algorithm.Record = FindAlgorithm(algorithms_, id);
            if (!info->Algorithm.Record) {
                // An algorithm the category does not describe: a record of its own.
                auto record = std::make_shared<CAlgorithmRecord>();
                record->AlgorithmID = id;
                CheckComResult(algorithm->get_DisplayName(&record->DisplayName));
                record->Description = record->DisplayName;
                // Adding the record to algorithms_ lets the next queue with the same algorithm
                // find and share it. Such a record has no Info and HasSettings stays false.
                algorithms_.push_back(record);
                info->Algorithm.Record = record;
            }
            CheckComResult(info->Queue->get_QueueID(&info->QueueID));
            Platform::VARIANT_BOOL personal = Platform::VARIANT_FALSE;
            CheckComResult(info->Queue->get_Personal(&personal));
            info->Personal = personal == Platform::VARIANT_TRUE;
            CheckComResult(info->Queue->get_AlgorithmData(&info->Algorithm.Settings));
            // The queue is added only after all its values were read, so an error in the middle
            // leaves no half-filled entry in queues_.
            queues_.push_back(std::move(info));
        }
        // Sorting must come before the box is filled, since the box stores indexes into this
        // order. Queues with equal names keep the distributor's order.
        std::stable_sort(queues_.begin(), queues_.end(), [](const auto& a, const auto& b) {
            return QString::localeAwareCompare(FlowStep::ToQString(a->DisplayName), FlowStep::ToQString(b->DisplayName)) < 0;
        });
    } catch (const Platform::ComError& error) {
        // What was read stays, in the distributor's order.
        ReportError(panel_, IDS_Q_CANNOT_OPEN_CHANGER, error, this);
    }
}

void CACDGeneralPage::FillQueueBox(bool withPersonal)
{
    const QIcon icon(QPixmap::fromImage(QueueImage(kQueueImage, 16)));
    queueBox_->clear();
    // Each entry carries its index in queues_. With queues A, P and C, where P is personal and
    // hidden, C is entry 1 of the box but carries 2.
    for (std::size_t i = 0; i < queues_.size(); ++i)
        if (withPersonal || !queues_[i]->Personal)
            queueBox_->addItem(icon, FlowStep::ToQString(queues_[i]->DisplayName), static_cast<qulonglong>(i));
    // A combo box selects the first entry added to it by itself; this removes that choice, so that
    // a queue nobody picked is not taken for the action's queue.
    queueBox_->setCurrentIndex(-1);
}

void CACDGeneralPage::Refresh()
{
    // Qt can keep a current item that is not selected, so both are tested before the buttons that
    // act on currentItem are enabled.
    const bool selected = properties_->currentItem() != nullptr && !properties_->selectedItems().isEmpty();
    remove_->setEnabled(selected);
    edit_->setEnabled(selected);
    algorithm_->setText(current_->Algorithm.Record ? FlowStep::ToQString(current_->Algorithm.Record->DisplayName)
                                                   : QString());
    queueBox_->setEnabled(queueBox_->count() > 0);
}

void CACDGeneralPage::FieldsToControls()
{
    CSimpleGeneralPage::FieldsToControls();
    personal_->setChecked(ACDShowPersonalQueues);
    FillQueueBox(ACDShowPersonalQueues);
    current_ = deleted_;
    if (ACDQueueID.Length() > 0) {
        for (const auto& queue : queues_)
            if (queue->QueueID.View() == ACDQueueID.View()) {
                current_ = queue;
                break;
            }
    }
    for (int i = 0; i < queueBox_->count(); ++i)
        if (queues_[queueBox_->itemData(i).toULongLong()] == current_) queueBox_->setCurrentIndex(i);
    // The fields can be loaded more than once, so the old rows go first and do not appear twice.
    properties_->clear();
    for (const auto& [name, value] : ReadSessionProperties(ACDSessionProperties))
        new QTreeWidgetItem(properties_, {name, value});
    Refresh();
}

void CACDGeneralPage::ControlsToFields()
{
    ACDQueueID = current_->QueueID;
    CSessionProperties rows;
    for (int i = 0; i < properties_->topLevelItemCount(); ++i)
        rows.emplace_back(properties_->topLevelItem(i)->text(0), properties_->topLevelItem(i)->text(1));
    ACDSessionProperties = WriteSessionProperties(rows);
    CSimpleGeneralPage::ControlsToFields();
}

bool CACDGeneralPage::ValidatePage()
{
    if (queueBox_->currentIndex() >= 0) return true;
    queueBox_->setFocus();
    ShowQueueMessage(this, QueueText(IDS_Q_CHOOSE_QUEUE));
    return false;
}

} // namespace KELvo::Queue
