// The "Current Calls" node under the server: the live list of the calls on the virtual PBX's
// lines, one row per call with Disconnect, Hold or Unhold and Transfer, its filter page of
// the kinds of lines watched, and the Transfer dialog. While the virtual PBX cannot be
// reached the pane is the message view with the connection's state; Refresh tries again.
// The virtual PBX's events reach the list on the GUI thread, in the order they came. GUI
// thread only.
#pragma once
#include "Components/Mmc/ServerConsole/Calls/CallList.h"
#include "Components/Mmc/ServerConsole/ItemFramework.h"
#include "Components/Mmc/ServerConsole/PageHelpers.h"
#include "Components/Mmc/ServerConsole/TickTimer.h"

#include <QDialog>
#include <QPointer>

#include <map>
#include <memory>

class QCheckBox;
class QLineEdit;

namespace KELvo::ServerConsole {

class CServerConsole;
class CRootItem;
class CCallItem;

inline constexpr Platform::GUID kCurrentCallsNodeType = Platform::MakeGuid("{DC1DB809-A607-45fb-ACC4-C4EE8BB7468E}");
inline constexpr Platform::GUID kCallItemType = Platform::MakeGuid("{1A21D25A-58C6-487c-8A76-ACB8FC28E7B5}");

class CCurrentCallsNode final : public CRefreshResultChildrenItem, public CServerItem, public ICallListView, public CTimerClient {
public:
    CCurrentCallsNode(CServerConsole* owner, CRootItem* root);
    ~CCurrentCallsNode() override;

    CCallList& List() { return list_; }
    std::int32_t Flags() const { return list_.Flags(); }
    void SetFlags(std::int32_t flags) { list_.SetFlags(flags); }
    CServerConsole* Owner() const { return owner_; }

    std::u16string GetDisplayName() override;
    void InsertColumns(IHeaderCtrl2* header) override;
    void SetVerbs(IConsoleVerb* verbs) override;
    HRESULT OnShow(IConsole* console, bool shown) override;
    HRESULT OnRefresh(LPARAM arg, LPARAM param) override;
    HRESULT GetResultViewType(LPOLESTR* viewType, long* options) override;
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES type) override;
    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type) override;
    bool UsesMessageView() override;
    void FillMessageView(IMessageView* view) override;
    int HelpDialogId() override { return 245; }
    // Both requests of the filter page store the flags and list again from the start.
    bool OnApplying(long, CSnapinPageBase&, void*, void*) override;
    bool OnApplied(long, CSnapinPageBase&, void*, void*) override;

    // The list again: the virtual PBX is asked anew, the rows go, and the list listens again
    // when it answers; reselect selects the node in the console.
    void Refresh(bool reselect);

    // ICallListView
    void RowAdded(CCallRow& row) override;
    void RowChanged(CCallRow& row) override;
    void RowRemoving(CCallRow& row) override;

    // CTimerClient: the durations on idle ticks.
    void OnTick(std::uint32_t) override { done = true; }
    void OnIdle(std::uint32_t) override;

protected:
    void MakeResultChildren(CResultCallback& callback) override;

private:
    void Subscribe();
    void StoreFlags();

    CServerConsole* owner_;
    CRootItem* root_;
    CCallList list_;
    std::map<CCallRow*, CCallItem*> items_;
    // Posts reach the GUI thread through it while the node lives.
    struct Mailbox;
    std::shared_ptr<Mailbox> mailbox_;
    bool prepared_ = false;
};

class CCallItem final : public CResultItem, public CServerItem {
public:
    CCallItem(CCurrentCallsNode* node, CCallRow& row);
    ~CCallItem() override;

    CCallRow& Row() const { return row_; }
    std::u16string GetResultPaneColInfo(int column) override;
    HRESULT CreatePropertyPages(IPropertySheetCallback*, LONG_PTR, DATA_OBJECT_TYPES) override { return Platform::E_UNEXPECTED; }
    const MenuResource* Menu() override;
    void UpdateMenuState(long command, std::u16string& text, long& state) override;
    HRESULT Command(long commandId, DATA_OBJECT_TYPES type) override;
    // The row is about to go: an open Transfer dialog closes and transfers nothing.
    void Detach();

private:
    HRESULT Transfer();

    CCurrentCallsNode* node_;
    CCallRow& row_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QPointer<QDialog> transfer_;
};

// Transfer: the address to hand the call to, a dial string (required, at most 99
// characters); OK closes only when it passes.
class CTransferDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 222, kEditId = 201;
    explicit CTransferDialog(QWidget* parent = nullptr);
    QString Address() const { return address_; }
    void accept() override;

private:
    QLineEdit* edit_;
    QString address_;
};

// The filter page: which kinds of lines are watched (only the virtual lines' box shows).
class CCurrentCallsPage final : public CSnapinPageBase {
    Q_OBJECT
public:
    static constexpr int kInternalId = 301, kExternalId = 302, kVirtualId = 303;
    explicit CCurrentCallsPage(CCurrentCallsNode* node, QWidget* parent = nullptr);
    bool SaveChanges() override;

private:
    CCurrentCallsNode* node_;
    QCheckBox* boxes_[3];
};

} // namespace KELvo::ServerConsole
