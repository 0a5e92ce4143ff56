// The two-list dialog in which the administrator picks agents, queues, statuses or
// registered users: entries move between the available and the selected list, and the
// result is the keys of the selected entries in the caller's order.
#pragma once
#include <QDialog>

#include <set>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace KELvo::QueueConsole {

class CSelectionDialog : public QDialog {
    Q_OBJECT
public:
    struct Entry {
        std::u16string key, text;
    };

    explicit CSelectionDialog(QWidget* parent = nullptr);

    void SetTitle(const std::u16string& title);
    void SetAvailableCaption(const std::u16string& caption);
    void SetSelectedCaption(const std::u16string& caption);
    void SetIconIndex(int index) { m_iconIndex = index; }
    int IconIndex() const { return m_iconIndex; }
    // Each entry's index is its identity inside the dialog.
    void SetEntries(std::vector<Entry> entries) { m_entries = std::move(entries); }
    void SetInitialKeys(std::vector<std::u16string> keys) { m_initialKeys = std::move(keys); }
    // After OK: the keys of the selected entries, in entry order.
    std::vector<std::u16string> Result() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Populate();
    void Fill(QTreeWidget* list, bool selected);
    void AddSelected();
    void RemoveSelected();
    void UpdateButtons();
    void FitColumns();
    static void SelectFirst(QTreeWidget* list);
    static bool HasSelection(QTreeWidget* list);

    std::vector<Entry> m_entries;
    std::vector<std::u16string> m_initialKeys;
    std::set<std::size_t> m_selected;
    int m_iconIndex = 2;
    bool m_populated = false;

    QLabel* m_availableCaption;
    QLabel* m_selectedCaption;
    QTreeWidget* m_available;
    QTreeWidget* m_chosen;
    QPushButton* m_add;
    QPushButton* m_remove;
    QPushButton* m_ok;
};

} // namespace KELvo::QueueConsole
