// The list of the system's users on the transfer page: loaded by a worker thread of its own so
// that the page opens at once. The thread opens its own toolkit connection and hands each
// normal user to the list by a queued call, so the records live on the GUI thread alone; the
// list shows a busy cursor while it fills. Destroying the list stops the thread and waits.
//
// Sorting: a click on the sort column's header turns the direction over; a click on another
// header makes it the sort column in the same direction; texts compare ordinally.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Components/ScenarioEditor/FlowStep/UserSource.h"

#include <QTreeWidget>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace KELvo {
struct ISettingsKit;
}

namespace KELvo::FlowStep {

struct CUserRecord {
    QString displayName;
    QString extension;
    QString description;
};

class CKelvoUsersList : public QTreeWidget {
    Q_OBJECT
public:
    // Where users come from (UserSource.h).
    using Source = UserSource;
    // The toolkit's users (normal users only), through a toolkit object that makeKit gives on
    // the worker thread (none: the registered class).
    using KitMaker = std::function<Platform::ComPtr<ISettingsKit>()>;
    static Source ToolkitUsers(KitMaker makeKit = {});

    explicit CKelvoUsersList(QWidget* parent);
    ~CKelvoUsersList() override;

    // Starts loading from the source on the worker thread.
    void Start(Source source);
    bool Loading() const { return loading_; }
    const std::vector<CUserRecord>& Records() const { return records_; }
    // The record of a row; null for none.
    const CUserRecord* RecordOf(const QTreeWidgetItem* row) const;

    void HeaderClicked(int column);
    int SortColumn() const { return sortColumn_; }
    bool Ascending() const { return ascending_; }

signals:
    void Finished();

private:
    void Add(CUserRecord record);
    void Done();
    void Sort();

    std::vector<CUserRecord> records_;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    bool loading_ = false;
    int sortColumn_ = 0;
    bool ascending_ = true;
    bool sorted_ = false;
};

} // namespace KELvo::FlowStep
