// The "Pickup Groups" node under the server: its list of groups with "New group...", the
// group's General page with its member users, and the dialog that picks users' lines to add.
// The default group cannot be deleted, alone or in a selection. GUI thread only.
#pragma once
#include "Components/Mmc/ServerConsole/ItemFramework.h"
#include "Components/Mmc/ServerConsole/PageHelpers.h"
#include "Components/Mmc/ServerConsole/Pickup/PickupGroups.h"

#include <QDialog>

#include <memory>

class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace KELvo::ServerConsole {

class CServerConsole;

inline constexpr Platform::GUID kPickupGroupsNodeType = Platform::MakeGuid("{0973BD8D-5CB6-4cdc-A1E5-BC07C9A5377C}");
inline constexpr Platform::GUID kPickupGroupItemType = Platform::MakeGuid("{3785A5F3-72E1-41f2-BBCC-87760921D915}");
inline constexpr long kCommandNewPickupGroup = 32799;

class CPickupGroupsNode final : public CServerResultContainer {
public:
    explicit CPickupGroupsNode(CServerConsole* owner);
    ~CPickupGroupsNode() override;

    CServerConsole* Owner() const { return owner_; }
    ICtkSwitchboardPickupGroups* Groups();

    std::u16string GetDisplayName() override;
    void InsertColumns(IHeaderCtrl2* header) override;
    void SetVerbs(IConsoleVerb* verbs) override;
    HRESULT OnSelect(IConsole* console, bool scope, bool select) override;
    HRESULT OnRefresh(LPARAM arg, LPARAM param) override;
    HRESULT OnMultiSelect(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IConsole* console) override;
    HRESULT GetResultViewType(LPOLESTR* viewType, long* options) override;
    HRESULT Command(long commandId, DATA_OBJECT_TYPES type) override;
    const MenuResource* Menu() override;
    int HelpDialogId() override { return 239; }

    void SetStatus(IConsole* console, const std::u16string& text);
    // The groups read again from a fresh view of the configuration.
    void Reload();

protected:
    void MakeResultChildren(CResultCallback& callback) override;

private:
    HRESULT NewGroup();

    CServerConsole* owner_;
    Platform::ComPtr<ICtkSwitchboardPickupGroups> groups_;
};

class CPickupGroupItem final : public CResultItem, public CServerItem {
public:
    CPickupGroupItem(CPickupGroupsNode* node, PickupGroupRow row);

    const PickupGroupRow& Row() const { return row_; }
    std::u16string GetResultPaneColInfo(int column) override;
    void SetVerbs(IConsoleVerb* verbs) override;
    HRESULT OnSelect(IConsole* console, bool scope, bool select) override;
    // Nothing for the default group.
    void DeleteItem(IConsole* console) override;
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES type) override;
    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type) override;
    bool OnApplying(long, CSnapinPageBase&, void*, void*) override;
    bool OnApplied(long, CSnapinPageBase&, void*, void*) override;
    int HelpDialogId() override { return 241; }

private:
    void Reread();

    CPickupGroupsNode* node_;
    PickupGroupRow row_;
};

// New Pickup Group: the name; OK only while it is not empty.
class CNewPickupGroupDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 239, kNameId = 295;
    explicit CNewPickupGroupDialog(QWidget* parent = nullptr);
    QString Name() const;

private:
    QLineEdit* name_;
};

// The users' proxy lines not yet on the page, to add: Name and Address, sorted by a header
// click (again: the other way), Ctrl+A and "Select All" select every row.
class CSelectUserLinesDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 226, kListId = 287;
    CSelectUserLinesDialog(ICtkConnection* connection, const std::vector<MemberLine>& members, QWidget* parent = nullptr);
    // The lines of the rows chosen, in list order; after OK.
    const std::vector<Platform::ComPtr<ICtkSwitchboardGenericLine>>& Chosen() const { return chosen_; }
    int Sort() const { return sort_; }
    void SortBy(int column);
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Fill();

    std::vector<MemberLine> candidates_;
    std::vector<Platform::ComPtr<ICtkSwitchboardGenericLine>> chosen_;
    QTreeWidget* list_;
    QPushButton* ok_;
    int sort_ = 0;
};

// The group's General page: its name and its member users.
class CPickupGroupPage final : public CSnapinPageBase {
    Q_OBJECT
public:
    static constexpr int kNameId = 295, kAddressId = 201, kListId = 287, kAddId = 260, kRemoveId = 261;
    // Raises the reading's ComError (a member that is not a proxy line included).
    explicit CPickupGroupPage(Platform::ComPtr<ICtkSwitchboardPickupGroup> group, QWidget* parent = nullptr);

    const CPickupGroupPageModel& Model() const { return *model_; }
    bool OnKillActive() override;
    bool SaveChanges() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Fill();
    void AddLines();
    void RemoveSelected();

    std::unique_ptr<CPickupGroupPageModel> model_;
    QLineEdit* name_;
    QTreeWidget* list_;
    QPushButton* remove_;
};

} // namespace KELvo::ServerConsole
