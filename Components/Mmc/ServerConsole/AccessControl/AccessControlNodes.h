// "Access control" under the server and the tree of address groups beneath it: each node
// stands for the translator reached through its group, lists its children also as rows (so
// that several can be chosen at once), makes new access codes and deletes codes (never a
// range or "Other phone numbers", which the tree cannot make again). A node's own pages are
// General and Security; several rows chosen share one General and one Security page. GUI
// thread only.
#pragma once
#include "Components/Mmc/ServerConsole/AccessControl/TranslatorPages.h"
#include "Components/Mmc/ServerConsole/AccessControl/TranslatorTree.h"
#include "Components/Mmc/ServerConsole/ItemFramework.h"
#include "Components/Mmc/ServerConsole/PageHelpers.h"

#include <QDialog>

#include <memory>
#include <optional>

class QCheckBox;
class QLineEdit;

namespace KELvo::ServerConsole {

class CServerConsole;
class CSecurityPage;

inline constexpr Platform::GUID kAccessControlNodeType = Platform::MakeGuid("{44CA1B1D-BE77-4A37-95A6-448FF5511379}");
inline constexpr Platform::GUID kAddressGroupNodeType = Platform::MakeGuid("{25CA51A6-D013-4BD8-9A18-CBA59F7DD79A}");
inline constexpr long kCommandNewAccessCode = 32797;

class CTranslatorNode : public CRefreshScopeChildrenItem, public CServerResultContainer {
public:
    // The root node (no parent, no data) or a group node.
    CTranslatorNode(CServerConsole* owner, CTranslatorNode* parent, std::optional<TranslatorNodeData> data);
    ~CTranslatorNode() override;

    CServerConsole* Owner() const { return owner_; }
    ICtkSwitchboardAddressTranslator2* Translator();
    const std::optional<TranslatorNodeData>& Data() const { return data_; }
    CTranslatorNode* ParentNode() const { return parent_; }
    bool IsRoot() const { return !parent_; }
    // The node's range, for codes made under it.
    std::optional<Bounds> Range() const;

    std::u16string GetDisplayName() override;
    void InsertColumns(IHeaderCtrl2* header) override;
    void SetVerbs(IConsoleVerb* verbs) override;
    HRESULT OnRefresh(LPARAM arg, LPARAM param) override;
    HRESULT OnDelete(IConsole* console) override;
    void DeleteItem(IConsole* console) override;
    const MenuResource* Menu() override;
    void UpdateMenuState(long command, std::u16string& text, long& state) override;
    HRESULT Command(long commandId, DATA_OBJECT_TYPES type) override;
    HRESULT OnMultiSelect(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IConsole* console) override;
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES type) override;
    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type) override;
    bool OnApplied(long, CSnapinPageBase&, void*, void*) override;
    int HelpDialogId() override { return 235; }

    // Children again from a fresh view of the configuration.
    void Reload();

protected:
    void MakeScopeChildren(CScopeCallback& callback) override;
    void MakeResultChildren(CResultCallback& callback) override;

private:
    HRESULT NewAccessCode();
    std::vector<class CTranslatorRow*> SelectedRows();

    CServerConsole* owner_;
    CTranslatorNode* parent_;
    std::optional<TranslatorNodeData> data_;
    Platform::ComPtr<ICtkSwitchboardAddressTranslator2> root_;
    Platform::ComPtr<IConsole> selectionConsole_;
};

// A child of a node as a row of its result pane.
class CTranslatorRow final : public CResultItem, public CServerItem {
public:
    CTranslatorRow(CTranslatorNode* node, TranslatorNodeData data);
    const TranslatorNodeData& Data() const { return data_; }
    std::u16string GetResultPaneColInfo(int column) override;
    void SetVerbs(IConsoleVerb* verbs) override;
    // Skips what a single delete refuses: ranges and "Other phone numbers".
    void DeleteItem(IConsole* console) override;

private:
    CTranslatorNode* node_;
    TranslatorNodeData data_;
};

class CNewAccessCodeDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 235, kCodeId = 202, kDescriptionId = 268;
    explicit CNewAccessCodeDialog(QWidget* parent = nullptr);
    QLineEdit* Code() const { return code_; }
    QLineEdit* Description() const { return description_; }

private:
    QLineEdit* code_;
    QLineEdit* description_;
};

// The General page of one group node, or of several chosen rows.
class CTranslatorGeneralPage final : public CSnapinPageBase {
    Q_OBJECT
public:
    // Raises the reading's ComError.
    CTranslatorGeneralPage(std::unique_ptr<CTranslatorGeneralModel> one, QWidget* parent = nullptr);
    CTranslatorGeneralPage(std::unique_ptr<CTranslatorsGeneralModel> many, QWidget* parent = nullptr);
    CTranslatorGeneralModel* One() const { return one_.get(); }
    bool OnKillActive() override;
    bool SaveChanges() override;

private:
    void Build();
    void Collect();
    bool Show(const std::optional<PageFault>& fault);
    QLineEdit* Edit(TranslatorField field);

    std::unique_ptr<CTranslatorGeneralModel> one_;
    std::unique_ptr<CTranslatorsGeneralModel> many_;
    QLineEdit *description_, *code_, *minimum_, *maximum_, *prepend_, *append_;
    QCheckBox *wait_, *include_, *generate_;
};

// The security page of translators (nested: their rights may come from the parent).
CSecurityPage* MakeTranslatorsSecurityPage(std::vector<Platform::ComPtr<ICtkSwitchboardAddressTranslator2>> translators,
                                           bool nested);

} // namespace KELvo::ServerConsole
