// The property pages of the console's three sheets, thin views over the sheets' shared data
// objects (PageData.h) and the list and control models (PageLists.h, GeneralPageViews.h):
// the agent sheet (General, Member of, Statuses), the queue sheet (General, Members,
// Integration) and the general-settings sheet of the root (General, Statuses, Blocking
// Statuses). Controls carry their dialog ids as object names. GUI thread only.
#pragma once
#include "Components/Mmc/ConsoleUi/PageTemplate.h"
#include "Components/Mmc/QueueConsole/PageData.h"
#include "Components/Mmc/QueueConsole/PageLists.h"

#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QGridLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QTreeWidget;

namespace KELvo::QueueConsole {

class CAlgorithmCatalogue;
class CSelectionDialog;

// A string of the console's table as a QString.
QString PageText(unsigned id);

// The up-down buddy of a number edit: each step moves the edit's number by one inside the
// range (a text that is no number counts as the range's low end).
class CUpDown : public QWidget {
    Q_OBJECT
public:
    CUpDown(QLineEdit* buddy, int low, int high, QWidget* parent = nullptr);
    void Step(int delta);
    int Low() const { return low_; }
    int High() const { return high_; }

private:
    QLineEdit* buddy_;
    int low_, high_;
};

// What every page of the console shares: its help topic by dialog id, the snap-in's caption
// on its message boxes.
class CQueueConsolePage : public ConsoleUi::CBasePageEx {
    Q_OBJECT
public:
    CQueueConsolePage(int dialogId, unsigned captionId, QWidget* parent = nullptr);
    // The topic a dialog's help opens.
    static QString HelpTopic(int dialogId);

protected:
    // A number edit (digits only, at most `digits` typed) with its up-down, in one row cell.
    QLineEdit* NumberEdit(int editId, int spinId, int digits, int low, int high, QWidget** cell);
    // A text edit of at most maxLength characters.
    QLineEdit* TextEdit(int id, int maxLength);
    // A label of the string table that moves the focus to buddy.
    static QLabel* BuddyLabel(unsigned id, QWidget* buddy, QWidget* parent);
    // A General page's first row: the icon (294, that image of the large strip) and the name
    // edit, across `columns`.
    QLineEdit* IconAndName(QGridLayout* layout, int image, int nameId, int maxLength, int columns);
    // A page that was set up takes its values into the data object on leave; Apply commits.
    bool ApplyPage() override { return Commit(); }
    virtual bool Commit() = 0;
};

// The list-editing pages: one column of names sorted ascending, each row keyed; Add through
// the selection dialog, Remove of the selected rows.
class CListPage : public CQueueConsolePage {
    Q_OBJECT
public:
    CListPage(int dialogId, unsigned captionId, unsigned labelId, int listId, unsigned columnId, QWidget* parent = nullptr);
    QTreeWidget* List() const { return list_; }
    // The small image each row shows (an agent's by default).
    void SetRowImage(int image) { rowImage_ = image; }
    void Add();
    void Remove();

protected:
    // The rows of the working list.
    virtual std::vector<ListRow> Rows() const = 0;
    virtual bool AddEnabled() const = 0;
    virtual void RemoveKey(const std::u16string& key) = 0;
    // The dialog's title, captions and candidates.
    virtual void PrepareDialog(CSelectionDialog& dialog) const = 0;
    virtual void AppendKeys(const std::vector<std::u16string>& keys) = 0;
    void Fill();
    void UpdateButtons();
    void SetupControls() override;
    // The selection dialog's texts, row image and candidate rows.
    static void SetUpDialog(CSelectionDialog& dialog, unsigned titleId, const std::u16string& availableCaption,
                            const std::u16string& selectedCaption, int image, const std::vector<ListRow>& candidates);

private:
    QTreeWidget* list_;
    QPushButton* add_;
    QPushButton* remove_;
    unsigned columnId_;
    int rowImage_ = 2;
};

// A list page over a working list of text keys (queue ids, agent identifiers).
class CKeyListPage : public CListPage {
    Q_OBJECT
public:
    using CListPage::CListPage;
    const std::vector<std::u16string>& Working() const { return working_; }

protected:
    void RemoveKey(const std::u16string& key) override;
    void AppendKeys(const std::vector<std::u16string>& keys) override;
    // Load: the keys of the data object's part, the rows and the buttons.
    void LoadKeys(const std::vector<std::u16string>& keys);

    std::vector<std::u16string> working_;
};

// A status list page over one list of status ids of a data object.
struct StatusListBinding {
    std::function<void()> load;                // loads the part
    std::function<std::vector<std::int32_t>&()> ids; // the data object's list
    std::function<void()> markChanged;
    std::function<bool()> save;
};
class CStatusListPage final : public CListPage {
    Q_OBJECT
public:
    CStatusListPage(int dialogId, unsigned captionId, unsigned labelId, const CObjConfiguration& model,
                    StatusListBinding binding, std::shared_ptr<void> keep);
    const std::vector<std::int32_t>& Working() const { return working_; }

protected:
    void LoadPage() override;
    void StorePage() override;
    bool Commit() override { return binding_.save(); }
    std::vector<ListRow> Rows() const override { return StatusRows(model_, working_); }
    bool AddEnabled() const override { return StatusAddEnabled(model_, working_); }
    void RemoveKey(const std::u16string& key) override;
    void PrepareDialog(CSelectionDialog& dialog) const override;
    void AppendKeys(const std::vector<std::u16string>& keys) override;

private:
    const CObjConfiguration& model_;
    StatusListBinding binding_;
    std::shared_ptr<void> keep_;
    std::vector<std::int32_t> working_;
};

// The pages of a sheet in order; the first owns the sheet's notification handle.
std::vector<ConsoleUi::CBasePageEx*> MakeAgentPages(CObjConfiguration& model, const std::u16string& agentId);
// The queue General page's algorithms come from the catalogue given.
std::vector<ConsoleUi::CBasePageEx*> MakeQueuePages(CObjConfiguration& model, const std::u16string& queueId,
                                                    CAlgorithmCatalogue& catalogue);
std::vector<ConsoleUi::CBasePageEx*> MakeSettingsPages(CObjConfiguration& model);

} // namespace KELvo::QueueConsole
