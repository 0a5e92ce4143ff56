// The three kinds of item the media-server snap-in shows, each over a handler of the
// configuration tree that knows the records: the root (CProviderVisualizer), every other node
// (CScopeVisualizer) and every row of a list (CResultVisualizer). The items turn the console's
// requests into the handlers' calls; they cache nothing but the texts of a row, and rebuild
// children at every expand and rows after every change. GUI thread only.
#pragma once
#include "Components/MediaServer/VoxcoreConsole/Core/ConsoleHandlers.h"
#include "Components/Mmc/ConsoleUi/SnapinItem.h"

#include <memory>
#include <string>
#include <vector>

namespace msc::console_ui {

using KELvo::CItemBase;
using KELvo::CSnapinCore;
using Platform::HRESULT;
using namespace Platform::Ui;

inline constexpr long kCommandModify = 32768;
inline constexpr long kCommandApply = 32780;
inline constexpr long kCommandApplyButton = 32782;
inline constexpr long kCommandCreate = 32785;
inline constexpr long kCommandDelete = 32786;

// The toolbars, one per item kind, each with the one "Apply configuration" button.
inline constexpr int kRootToolbar = 201;
inline constexpr int kScopeToolbar = 222;
inline constexpr int kResultToolbar = 221;

// Images of the strip: the root's, the root's as a row, and every row's.
inline constexpr int kRootImage = 0;
inline constexpr int kRootRowImage = 1;
inline constexpr int kRowImage = 3;

// A failed console call as the error the framework's dispatch reports.
inline void Raise(HRESULT hr)
{
    if (Platform::FAILED(hr)) throw Platform::ComError(hr);
}

// Asks the media service to read its configuration again. A service that runs but refuses
// or does not answer is told in a box over owner; one that does not run reads the
// configuration when it starts, and nothing is said.
void ApplyConfiguration(QWidget* owner);

// What the three share: the name with its fallback, the toolbar, Apply and the delete
// question.
class CVisualizer : public virtual CItemBase {
public:
    virtual int Toolbar() const = 0;
    // The item's name; string 32784 for one without; "No Name" when that cannot be loaded.
    std::u16string GetDisplayName() override;

protected:
    void Apply();
    // The Yes/No question of a delete (string 174 for one item, 175 for several).
    bool ConfirmDelete(unsigned question);
};

class CScopeVisualizer;

// A node over a scope handler: its children and its rows come from the handler.
class CHandlerNode : public KELvo::CRefreshScopeChildrenItem,
                     public KELvo::CRefreshResultChildrenItem,
                     public CVisualizer {
public:
    msc::CScopeHandler& Handler() { return *handler_; }
    // Every expand asks the handler again, so the children follow the store.
    HRESULT OnExpand() override;
    HRESULT OnRefresh(LPARAM arg, LPARAM param) override;
    void InsertColumns(IHeaderCtrl2* header) override;
    // Several rows selected: Delete is offered, and the status bar tells how many.
    HRESULT OnMultiSelect(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IConsole* console) override;
    // One question (175) for the rows selected, then each row deletes without asking again.
    bool DeleteSelectedResultChildren(IConsole* console) override;
    bool DeletingSelection() const { return deletingSelection_; }

protected:
    explicit CHandlerNode(std::unique_ptr<msc::CScopeHandler> handler) : handler_(std::move(handler)) {}
    void MakeScopeChildren(KELvo::CScopeCallback& callback) override;
    void MakeResultChildren(KELvo::CResultCallback& callback) override;

    std::unique_ptr<msc::CScopeHandler> handler_;

private:
    bool deletingSelection_ = false;
};

class CProviderVisualizer final : public CHandlerNode {
public:
    CProviderVisualizer(CSnapinCore* snapin, std::u16string name, std::unique_ptr<msc::CScopeHandler> handler);
    int Toolbar() const override { return kRootToolbar; }
    HRESULT Command(long commandId, DATA_OBJECT_TYPES type) override;

protected:
    std::vector<KELvo::ItemMenuEntry> MenuEntries() override;
};

class CScopeVisualizer final : public CHandlerNode {
public:
    CScopeVisualizer(CSnapinCore* snapin, std::u16string name, std::unique_ptr<msc::CScopeHandler> handler);
    int Toolbar() const override { return kScopeToolbar; }
    HRESULT Command(long commandId, DATA_OBJECT_TYPES type) override;
    bool AdjustMenuItem(CONTEXTMENUITEM& item) override;

protected:
    std::vector<KELvo::ItemMenuEntry> MenuEntries() override;

private:
    // The handler's answers, asked once when the menu is first built.
    bool statesAsked_ = false;
    int createState_ = 0;
    int deleteState_ = 0;
};

class CResultVisualizer final : public KELvo::CResultItem, public CVisualizer {
public:
    CResultVisualizer(CSnapinCore* snapin, std::u16string name, std::unique_ptr<msc::CResultHandler> handler);
    int Toolbar() const override { return kResultToolbar; }
    std::u16string GetResultPaneColInfo(int column) override;
    void SetVerbs(IConsoleVerb* verbs) override;
    HRESULT OnDblClick() override;
    HRESULT OnDelete(IConsole* console) override;
    HRESULT OnRefresh(LPARAM arg, LPARAM param) override;
    HRESULT Command(long commandId, DATA_OBJECT_TYPES type) override;
    bool AdjustMenuItem(CONTEXTMENUITEM& item) override;

protected:
    std::vector<KELvo::ItemMenuEntry> MenuEntries() override;

private:
    HRESULT Modify();

    std::unique_ptr<msc::CResultHandler> handler_;
    std::vector<std::u16string> texts_;
};

} // namespace msc::console_ui
