#include "Components/ScenarioEditor/FlowStep2/UserBrowser.h"

#include "Components/Mmc/ConsoleUi/NaturalOrder.h"
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep2/FlowStep2Strings.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QSizeGrip>
#include <QVBoxLayout>

#include <algorithm>

namespace KELvo::FlowStep2 {

using Platform::Bstr;
using Platform::HRESULT;

namespace {

// The direction of the next header click, shared by every list of the module.
bool g_descending = true;

constexpr int kRecordRole = Qt::UserRole;
constexpr int kMaxSortText = 259;

struct ColumnInfo {
    unsigned bit;
    unsigned header;  // 0: no header text
};
constexpr ColumnInfo kColumns[] = {
    {CUserBrowser::kName, IDS_S2_COLUMN_NAME},         {CUserBrowser::kPhoneNumber, IDS_S2_COLUMN_PHONE},
    {CUserBrowser::kVoiceMail, IDS_S2_COLUMN_VOICE_MAIL}, {CUserBrowser::kMailBox, IDS_S2_COLUMN_MAIL_BOX},
    {CUserBrowser::kProfile, IDS_S2_COLUMN_PROFILE},    {CUserBrowser::kGuid, 0},
};

} // namespace

CUserBrowser::CUserList::CUserList(QWidget* parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setAllColumnsShowFocus(true);
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int column) { HeaderClicked(column); });
}

void CUserBrowser::CUserList::Bind(ICtkConnection* connection, unsigned mask)
{
    connection_ = connection;
    mask_ = mask;
    setSelectionMode((mask & kSingleSelection) ? QAbstractItemView::SingleSelection
                                               : QAbstractItemView::ExtendedSelection);
    columns_.clear();
    QStringList headers;
    for (const ColumnInfo& column : kColumns) {
        if (!(mask & column.bit)) continue;
        columns_.push_back(column.bit);
        headers << (column.header ? FlowStep::UiText(column.header) : QString());
    }
    setColumnCount(static_cast<int>(columns_.size()));
    setHeaderLabels(headers);
}

QString CUserBrowser::CUserList::TextOf(const Record& record, unsigned column) const
{
    switch (column) {
    case kName: return FlowStep::ToQString(record.displayName);
    case kPhoneNumber: return FlowStep::ToQString(record.dialableAddress);
    case kGuid: return FlowStep::ToQString(record.guid);
    default: return QString();
    }
}

int CUserBrowser::CUserList::Add(ICtkUser* user, HRESULT* hr)
{
    *hr = Platform::S_OK;
    std::int32_t type = 0;
    if (Platform::FAILED(*hr = user->get_Type(&type))) return -1;
    if (type != UT_NORMAL_USER) return -1;
    auto record = std::make_shared<Record>();
    record->user = user;
    if (Platform::FAILED(*hr = user->get_Guid(&record->guid))) return -1;
    if ((mask_ & kName) && Platform::FAILED(*hr = user->get_DisplayName(&record->displayName))) return -1;
    if ((mask_ & kPhoneNumber) && Platform::FAILED(*hr = user->get_DialableAddress(&record->dialableAddress))) return -1;
    auto* row = new QTreeWidgetItem(this);
    row->setIcon(0, QIcon(QPixmap(QStringLiteral(":/flowstep2/res/user16.png"))));
    if (mask_ & kCheckBoxes) row->setCheckState(0, Qt::Unchecked);
    for (std::size_t i = 0; i < columns_.size(); ++i) row->setText(static_cast<int>(i), TextOf(*record, columns_[i]));
    row->setData(0, kRecordRole, QVariant::fromValue(static_cast<qulonglong>(records_.size())));
    records_.push_back(std::move(record));
    return indexOfTopLevelItem(row);
}

HRESULT CUserBrowser::CUserList::FillWithAllUsers()
{
    Platform::ComPtr<IEnumCtkUser> users;
    HRESULT hr = connection_ ? connection_->EnumerateUsers(users.Put()) : Platform::E_POINTER;
    if (Platform::FAILED(hr)) return hr;
    for (;;) {
        Platform::ComPtr<ICtkUser> user;
        std::uint32_t fetched = 0;
        if (users->Next(1, user.Put(), &fetched) != Platform::S_OK || fetched != 1) break;
        Add(user.Get(), &hr);
        if (Platform::FAILED(hr)) return hr;
    }
    SizeColumns();
    return Platform::S_OK;
}

HRESULT CUserBrowser::CUserList::FillFromGuids(const std::vector<Bstr>& guids)
{
    Platform::ComPtr<ICtkUsers> users;
    HRESULT hr = connection_ ? connection_->get_Users(users.Put()) : Platform::E_POINTER;
    if (Platform::FAILED(hr)) return hr;
    for (const Bstr& guid : guids) {
        Platform::ComPtr<ICtkUser> user;
        // A user the configuration no longer knows is left out.
        if (users->get_Item(Platform::Variant(guid), user.Put()) != Platform::S_OK || !user) continue;
        Add(user.Get(), &hr);
        if (Platform::FAILED(hr)) return hr;
    }
    SizeColumns();
    return Platform::S_OK;
}

void CUserBrowser::CUserList::SizeColumns()
{
    for (int i = 0; i < columnCount(); ++i) resizeColumnToContents(i);
}

void CUserBrowser::CUserList::RemoveSelected()
{
    for (QTreeWidgetItem* row : selectedItems()) {
        records_[row->data(0, kRecordRole).toULongLong()].reset();
        delete row;
    }
}

std::vector<CUserBrowser::Record> CUserBrowser::CUserList::Collect() const
{
    std::vector<Record> out;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = topLevelItem(i);
        const bool chosen = (mask_ & kCheckBoxes) ? row->checkState(0) == Qt::Checked : row->isSelected();
        if (chosen) out.push_back(*records_[row->data(0, kRecordRole).toULongLong()]);
    }
    return out;
}

std::vector<CUserBrowser::Record> CUserBrowser::CUserList::Records() const
{
    std::vector<Record> out;
    for (const auto& record : records_)
        if (record) out.push_back(*record);
    return out;
}

bool CUserBrowser::CUserList::HasGuid(const Bstr& guid) const
{
    return std::any_of(records_.begin(), records_.end(), [&](const auto& r) { return r && r->guid == guid; });
}

void CUserBrowser::CUserList::Sort(int column, bool ascending)
{
    std::vector<QTreeWidgetItem*> rows;
    while (topLevelItemCount() > 0) rows.push_back(takeTopLevelItem(0));
    std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        const QString ta = a->text(column).left(kMaxSortText), tb = b->text(column).left(kMaxSortText);
        const int order = ConsoleUi::NaturalCompare(ta.toStdU16String(), tb.toStdU16String(), true);
        return ascending ? order < 0 : order > 0;
    });
    for (QTreeWidgetItem* row : rows) addTopLevelItem(row);
}

void CUserBrowser::CUserList::HeaderClicked(int column)
{
    Sort(column, !g_descending);
    g_descending = !g_descending;
}

// ---- the dialog

CUserBrowser::CUserListDlg::CUserListDlg(ICtkConnection* connection, unsigned mask, QWidget* parent)
    : QDialog(parent), connection_(connection), mask_(mask)
{
    setObjectName(QString::number(kDialogId));
    setWindowTitle(FlowStep::UiText(IDS_S2_SELECT_USERS));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    list_ = new CUserList(this);
    list_->setObjectName(QStringLiteral("1000"));
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(this);
    buttons->setCenterButtons(true);
    ok_ = buttons->addButton(FlowStep::UiText(IDS_S2_OK), QDialogButtonBox::AcceptRole);
    ok_->setObjectName(QStringLiteral("1"));
    auto* cancel = buttons->addButton(FlowStep::UiText(IDS_S2_CANCEL), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("2"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { ok_->setEnabled(!list_->selectedItems().isEmpty()); });
    ok_->setEnabled(false);
    resize(360, 300);
}

HRESULT CUserBrowser::CUserListDlg::Initialise()
{
    list_->Bind(connection_.Get(), mask_);
    const HRESULT hr = list_->FillWithAllUsers();
    list_->Sort(0, true);
    return hr;
}

void CUserBrowser::CUserListDlg::accept()
{
    chosen_ = list_->Collect();
    QDialog::accept();
}

} // namespace KELvo::FlowStep2
