// The export and import wizards' pages: check-box trees and lists over the models of the
// backup code, the folder pages, user substitution with its dialog, and the finish pages
// that run the export and the import. The root node adds them to a wizard sheet.
#pragma once
#include "Components/Mmc/ConsoleUi/PageTemplate.h"
#include "Components/Mmc/PromptVaultConsole/BackupExport.h"
#include "Components/Mmc/PromptVaultConsole/BackupImport.h"
#include "Components/Mmc/PromptVaultConsole/BackupReader.h"
#include "Components/Mmc/PromptVaultConsole/ExportItems.h"

#include <QDialog>

#include <map>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace Platform::Ui {
class CWizardSheet;
struct IPropertySheetCallback;
}

namespace KELvo::PromptVaultConsole {

class PromptVaultDocument;

// The kinds the pages answer the sibling query with.
enum BackupSibling : int {
    kSiblingExportItems = 0,
    kSiblingExportLanguages = 1,
    kSiblingExportStore = 2,
    kSiblingImportSource = 3,
    kSiblingImportItems = 4,
    kSiblingImportLocation = 5,
    kSiblingImportLanguages = 6,
};

// The message boxes of a page, under the snap-in's caption.
class CPagePrompter final : public IRunPrompter {
public:
    explicit CPagePrompter(QWidget* owner) : owner_(owner) {}
    bool Message(const std::string& text, Icon icon, bool yesNo = false) override;

private:
    QWidget* owner_;
};

class CBackupPage : public ConsoleUi::CBasePageEx {
    Q_OBJECT
public:
    CBackupPage(int dialogId, unsigned titleId, int sibling = -1);
    bool AnswersSibling(int kind) const override { return sibling_ >= 0 && kind == sibling_; }
    Platform::Ui::CWizardSheet* Wizard() const;
    template <class Page>
    Page* Sibling(int kind) const;
    // The picture at the page's left edge; null on the pages that have none.
    QLabel* Picture() const { return picture_; }

protected:
    void Buttons(unsigned buttons);
    // The page's texts from the top, one label each; the last label.
    QLabel* AddTexts(std::initializer_list<unsigned> ids);
    CPagePrompter prompter_{this};

private:
    int sibling_;
    QLabel* picture_ = nullptr;
};

// A check-box tree or list over a model: the states shown come from the model, and a click
// (or Space) on a box toggles the model's state.
class CCheckView {
public:
    static void Show(QTreeWidgetItem* item, CheckState state);
    static CheckState Of(QTreeWidgetItem* item);
};

// ---- Export

class CPageExportWelcome final : public CBackupPage {
    Q_OBJECT
public:
    CPageExportWelcome();

protected:
    void SetActivePage() override;
};

class CPageExportChooseItems final : public CBackupPage {
    Q_OBJECT
public:
    explicit CPageExportChooseItems(PromptVaultDocument& document);
    std::vector<ExportEntry> Entries(const std::vector<std::uint32_t>* languages = nullptr);
    QTreeWidget* Tree() const { return tree_; }
    QTreeWidget* List() const { return list_; }
    bool OnKillActive() override;

protected:
    void SetupControls() override;
    void LoadPage() override;
    void SetActivePage() override;

private:
    struct Node {
        int depth = 0;
        ExportServiceNode* service = nullptr;
        ExportUserNode* user = nullptr;
    };
    void Sync();
    void FillList();
    void TreeChanged(QTreeWidgetItem* item);
    void ListChanged(QTreeWidgetItem* item);
    void SetButtons();

    PromptVaultDocument& document_;
    ExportItemsModel model_;
    QTreeWidget* tree_ = nullptr;
    QTreeWidget* list_ = nullptr;
    std::map<QTreeWidgetItem*, Node> nodes_;
    ExportUserNode* shownUser_ = nullptr;
    ExportServiceNode* shownService_ = nullptr;
    bool syncing_ = false;
};

// The languages page of both wizards.
class CPageLanguages final : public CBackupPage {
    Q_OBJECT
public:
    explicit CPageLanguages(bool import);
    const LanguageChoice& Choice() const { return choice_; }
    QTreeWidget* List() const { return list_; }
    bool OnKillActive() override;

protected:
    void SetupControls() override;
    void SetActivePage() override;

private:
    void Changed(QTreeWidgetItem* item);
    void SetButtons();

    bool import_;
    LanguageChoice choice_;
    QTreeWidget* list_ = nullptr;
    bool syncing_ = false;
};

class CPageExportStore final : public CBackupPage {
    Q_OBJECT
public:
    CPageExportStore();
    std::string Folder() const;
    QLineEdit* FolderEdit() const { return folder_; }
    QPushButton* BrowseButton() const { return browse_; }
    bool OnKillActive() override;

protected:
    void SetupControls() override;
    void SetActivePage() override;

private:
    QLineEdit* folder_ = nullptr;
    QPushButton* browse_ = nullptr;
};

class CPageExportFinish final : public CBackupPage {
    Q_OBJECT
public:
    CPageExportFinish();
    bool Done() const { return done_; }
    QLabel* FolderText() const { return folder_; }
    QLabel* LanguagesText() const { return languages_; }
    bool OnKillActive() override;

protected:
    void SetupControls() override;
    void SetActivePage() override;

private:
    QLabel* folder_ = nullptr;
    QLabel* languages_ = nullptr;
    bool done_ = false;
};

// ---- Import

class CPageImportWelcome final : public CBackupPage {
    Q_OBJECT
public:
    CPageImportWelcome();

protected:
    void SetActivePage() override;
};

class CPageImportStore final : public CBackupPage {
    Q_OBJECT
public:
    CPageImportStore();
    // The folder chosen, or the original folder.
    std::string Source() const;
    QLineEdit* FolderEdit() const { return folder_; }
    QRadioButton* FolderChoice() const { return fromFolder_; }
    QRadioButton* OriginalChoice() const { return fromOriginal_; }
    bool OnKillActive() override;

protected:
    void SetupControls() override;
    void SetActivePage() override;

private:
    void ShowChoice();

    int choice_ = 0;
    std::string folderPath_, originalPath_;
    QRadioButton* fromFolder_ = nullptr;
    QRadioButton* fromOriginal_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QPushButton* browse_ = nullptr;
};

class CPageImportChooseItems final : public CBackupPage {
    Q_OBJECT
public:
    CPageImportChooseItems();
    const BackupModel& Model() const { return model_; }
    QTreeWidget* Tree() const { return tree_; }
    QTreeWidget* List() const { return list_; }
    bool OnKillActive() override;

protected:
    void SetupControls() override;
    void SetActivePage() override;

private:
    struct Node {
        int depth = 0;
        BackupService* service = nullptr;
        BackupUser* user = nullptr;
    };
    void Rebuild();
    void Sync();
    void FillList();
    void TreeChanged(QTreeWidgetItem* item);
    void ListChanged(QTreeWidgetItem* item);
    void SetButtons();

    BackupModel model_{prompter_};
    QTreeWidget* tree_ = nullptr;
    QTreeWidget* list_ = nullptr;
    std::map<QTreeWidgetItem*, Node> nodes_;
    BackupUser* shownUser_ = nullptr;
    bool syncing_ = false;
};

class CPageImportLocation final : public CBackupPage {
    Q_OBJECT
public:
    CPageImportLocation();
    const SubstitutionRows& Rows() const { return rows_; }
    QTreeWidget* List() const { return list_; }
    QPushButton* EditButton() const { return edit_; }
    QPushButton* ClearButton() const { return clear_; }
    // The dialog's choice for the selected row, as Edit gives it.
    void Substitute(const UserRef& user);
    void Clear();
    bool OnKillActive() override;

protected:
    void SetupControls() override;
    void SetActivePage() override;

private:
    void Fill();
    void UpdateButtons();
    void Edit();

    SubstitutionRows rows_;
    QTreeWidget* list_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* clear_ = nullptr;
};

// "User Substitution": the row's user and the users to put in its place.
class CDlgEditLocation final : public QDialog {
    Q_OBJECT
public:
    CDlgEditLocation(const std::string& oldLabel, const std::string& effectiveLabel, QWidget* parent = nullptr);
    std::optional<UserRef> Chosen() const;
    QComboBox* Users() const { return users_; }

private:
    std::vector<UserRef> candidates_;
    QComboBox* users_ = nullptr;
};

class CPageImportFinish final : public CBackupPage {
    Q_OBJECT
public:
    explicit CPageImportFinish(bool* repositoryChanged);
    bool Done() const { return run_.Done(); }
    QLabel* FolderText() const { return folder_; }
    QLabel* LanguagesText() const { return languages_; }
    bool OnKillActive() override;
    bool OnApply() override;

protected:
    void SetupControls() override;
    void SetActivePage() override;

private:
    bool* repositoryChanged_;
    ImportRun run_{prompter_};
    QLabel* folder_ = nullptr;
    QLabel* languages_ = nullptr;
};

// The pages of each wizard, in order, through the sheet's callback.
Platform::HRESULT AddExportPages(Platform::Ui::IPropertySheetCallback* provider, PromptVaultDocument& document);
Platform::HRESULT AddImportPages(Platform::Ui::IPropertySheetCallback* provider, bool* repositoryChanged);

} // namespace KELvo::PromptVaultConsole
