/*
 * Fills a sortable tree of users from a source that runs on a worker thread, so the window stays
 * responsive meanwhile. Start launches the thread; the records it delivers are posted to the
 * list's own thread, where Add stores each one and makes its row, and Done ends the loading after
 * the last. Records and rows are thus touched by the list's thread alone, while stop_ is read by
 * the worker too. The destructor raises that flag and waits for the worker.
 */
#include "Components/ScenarioEditor/FlowStep/UsersList.h"

#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Platform/Com/ClassRegistry.h"

#include <QHeaderView>

#include <algorithm>

namespace KELvo::FlowStep {

CKelvoUsersList::Source CKelvoUsersList::ToolkitUsers(KitMaker makeKit)
{
    return [makeKit](const std::function<bool(CUserRecord)>& add, const std::atomic<bool>& stop) {
        Platform::CoInitializeEx(nullptr, Platform::COINIT_MULTITHREADED);
        {
            ComPtr<ISettingsKit> kit;
            ComPtr<ICtkConnection> connection;
            ComPtr<IEnumCtkUser> users;
            if (makeKit)
                kit = makeKit();
            else
                Platform::CoCreateInstance(CLSID_SettingsKit, nullptr, Platform::CLSCTX_ALL, IID_ISettingsKit,
                                           kit.PutVoid());
            if (!kit || Platform::FAILED(kit->get_Connection(CM_MODE_READWRITE, nullptr, connection.Put())) ||
                Platform::FAILED(connection->EnumerateUsers(users.Put()))) {
                Platform::CoUninitialize();
                return;
            }
            // stop is looked at between users only, so a call to Next in progress is waited out.
            while (!stop) {
                ComPtr<ICtkUser> user;
                std::uint32_t fetched = 0;
                // A failing Next ends the loop just as the normal end does; the users added so far
                // stay.
                if (users->Next(1, user.Put(), &fetched) != Platform::S_OK || fetched != 1) break;
                std::int32_t type = 0;
                Bstr address, name;
                // A user whose properties cannot be read is skipped.
                if (Platform::FAILED(user->get_Type(&type)) || type != UT_NORMAL_USER) continue;
                if (Platform::FAILED(user->get_DialableAddress(&address)) ||
                    Platform::FAILED(user->get_DisplayName(&name)))
                    continue;
                if (!add(CUserRecord{ToQString(name), ToQString(address), QString()})) break;
            }
        }
        Platform::CoUninitialize();
    };
}

CKelvoUsersList::CKelvoUsersList(QWidget* parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("usersList"));
    setRootIsDecorated(false);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHeaderLabels({UiText(IDS_USERS_NAME), UiText(IDS_USERS_EXTENSION), UiText(IDS_USERS_DESCRIPTION)});
    header()->resizeSection(0, 100);
    header()->resizeSection(1, 50);
    header()->setDefaultAlignment(Qt::AlignLeft);
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int column) { HeaderClicked(column); });
}

CKelvoUsersList::~CKelvoUsersList()
{
    // The flag goes up before the join, or the wait would last until the source had run out of
    // users. The join itself is required: destroying a joinable std::thread ends the program.
    stop_ = true;
    if (worker_.joinable()) worker_.join();
}

void CKelvoUsersList::Start(Source source)
{
    // The thread stays joinable after it has finished, as only the destructor joins it, so a list
    // loads once and later calls do nothing.
    if (worker_.joinable()) return;
    loading_ = true;
    setCursor(Qt::BusyCursor);
    worker_ = std::thread([this, source = std::move(source)] {
        // Rows reach the list by queued calls; a list gone by then has joined this thread
        // first, so the calls it never ran are dropped with it.
        source(
            [this](CUserRecord record) {
                if (stop_) return false;
                QMetaObject::invokeMethod(this, [this, record] { Add(record); }, Qt::QueuedConnection);
                return true;
            },
            stop_);
        // Posted from the same thread as the rows, so it is handled after them.
        QMetaObject::invokeMethod(this, [this] { Done(); }, Qt::QueuedConnection);
    });
}

void CKelvoUsersList::Add(CUserRecord record)
{
    records_.push_back(std::move(record));
    const CUserRecord& r = records_.back();
    auto* row = new QTreeWidgetItem(this, {r.displayName, r.extension, r.description});
    row->setTextAlignment(1, Qt::AlignCenter);
    // The row carries its record's index, not its own position: the third record has 2 and keeps
    // it wherever sorting moves the row.
    row->setData(0, Qt::UserRole, static_cast<int>(records_.size() - 1));
    // A list already sorted keeps its order as rows come in.
    if (sorted_) Sort();
}

void CKelvoUsersList::Done()
{
    loading_ = false;
    unsetCursor();
    emit Finished();
}

const CUserRecord* CKelvoUsersList::RecordOf(const QTreeWidgetItem* row) const
{
    if (!row) return nullptr;
    const int index = row->data(0, Qt::UserRole).toInt();
    return index >= 0 && static_cast<std::size_t>(index) < records_.size() ? &records_[static_cast<std::size_t>(index)]
                                                                           : nullptr;
}

void CKelvoUsersList::HeaderClicked(int column)
{
    // A click on the column already chosen flips the direction; a different column takes over the
    // current direction.
    if (column == sortColumn_)
        ascending_ = !ascending_;
    else
        sortColumn_ = column;
    sorted_ = true;
    Sort();
}

void CKelvoUsersList::Sort()
{
    // Taking the rows out disturbs the current item, so it is remembered here and set again at the
    // end.
    QTreeWidgetItem* current = currentItem();
    std::vector<QTreeWidgetItem*> rows;
    while (topLevelItemCount() > 0) rows.push_back(takeTopLevelItem(0));
    const int column = sortColumn_;
    const bool ascending = ascending_;
    // The order is that of plain text: ascending, "10" comes before "9" and "Z" before "a". The
    // sort is stable, so rows equal in this column keep their earlier order in both directions.
    std::stable_sort(rows.begin(), rows.end(), [column, ascending](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        const int order = QString::compare(a->text(column), b->text(column), Qt::CaseSensitive);
        return ascending ? order < 0 : order > 0;
    });
    for (QTreeWidgetItem* row : rows) addTopLevelItem(row);
    if (current) setCurrentItem(current);
}

} // namespace KELvo::FlowStep
