// The access-control page of the snap-ins: the accounts an object's access list allows or
// denies, each with the rights of a table the snap-in gives (allow or deny each), and the
// entries it inherits from above shown but locked. Add takes an account name the snap-in
// resolves, or the users of its account chooser; Remove takes an entry away. Apply hands
// the object's own entries to the snap-in, whose error is shown with the sheet kept open.
// GUI thread only.
#pragma once
#include "Components/Mmc/ConsoleUi/PageTemplate.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTreeWidget;

namespace KELvo::ConsoleUi {

struct AccessRight {
    std::uint32_t mask;
    QString text;
};

// One entry of the list: an account (by its SID) allowed or denied the rights of its mask.
struct AccessEntry {
    std::u16string sid;
    std::u16string shownName;
    bool deny = false;
    std::uint32_t mask = 0;
    bool inherited = false;
};

struct AccessRightsPageTexts {
    QString caption;      // the tab
    QString accounts;     // "Group or user names:"
    QString add;          // "&Add..."
    QString remove;       // "&Remove"
    QString allow;        // column "Allow"
    QString deny;         // column "Deny"
    QString inherited;    // shown beside an inherited entry
    QString accountName;  // the label of the name box Add reads
};

class CAccessRightsPage final : public CBasePageEx {
    Q_OBJECT
public:
    static constexpr int kListId = 1000, kAddId = 1001, kRemoveId = 1002, kRightsId = 1003, kNameId = 1004;

    // The SID and shown name of a typed account, or nothing (the snap-in has told why).
    using Resolve = std::function<std::optional<AccessEntry>(const std::u16string& name)>;
    // The accounts chosen through the snap-in's chooser; empty when none or cancelled.
    using Choose = std::function<std::vector<AccessEntry>(QWidget* owner)>;
    // Stores the object's own entries; raises a ComError, shown, to keep the sheet open.
    using Store = std::function<void(const std::vector<AccessEntry>& entries)>;

    CAccessRightsPage(int dialogId, AccessRightsPageTexts texts, std::vector<AccessRight> rights,
                      std::vector<AccessEntry> entries, Resolve resolve, Choose choose, Store store,
                      QString helpTopic, QWidget* parent = nullptr);
    ~CAccessRightsPage() override;

    const std::vector<AccessEntry>& Entries() const { return entries_; }
    // The entry whose rights the grid shows; nothing when none is selected.
    std::optional<std::size_t> Selected() const;
    void Select(std::size_t index);
    // The grid's cell of right `row` (its order in the table) in the Allow or Deny column.
    void SetRight(std::size_t row, bool deny, bool on);
    bool RightChecked(std::size_t row, bool deny) const;
    bool RightEnabled(std::size_t row) const;
    // Add with the name box's text (a chooser when it is empty), and Remove of the selection.
    void AddTyped(const QString& name);
    // The page is to be stored even when left as it is (its entries replace texts that
    // differed): it shows as changed once it is first shown.
    void SetStartsModified(bool on) { startsModified_ = on; }
    void AddChosen();
    void RemoveSelected();

protected:
    void SetupControls() override;
    void SetActivePage() override;
    bool ApplyPage() override;

private:
    void Fill(std::optional<std::size_t> select);
    void ShowRights();
    void Append(std::vector<AccessEntry> added);

    AccessRightsPageTexts texts_;
    std::vector<AccessRight> rights_;
    std::vector<AccessEntry> entries_;
    Resolve resolve_;
    Choose choose_;
    Store store_;
    QTreeWidget* list_ = nullptr;
    QLineEdit* name_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    QTableWidget* grid_ = nullptr;
    bool filling_ = false;
    bool startsModified_ = false;
};

} // namespace KELvo::ConsoleUi
