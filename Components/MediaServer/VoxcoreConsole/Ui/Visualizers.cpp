#include "Components/MediaServer/VoxcoreConsole/Ui/Visualizers.h"

#include "Components/MediaServer/VoxcoreConsole/Core/FieldTexts.h"
#include "Components/MediaServer/VoxcoreConsole/Core/VoxcoreConsoleStrings.h"
#include "Components/MediaServer/VoxcoreConsole/Ui/SnapinDialogs.h"
#include "Components/MediaServer/VoxcoreConsole/VoxcoreConsoleClasses.h"
#include "Components/MediaServer/msc/reload.h"
#include "Components/Mmc/ConsoleUi/SnapinBase.h"
#include "Components/Mmc/ConsoleUi/SnapinDataObject.h"
#include "Platform/Base/Win32Errors.h"
#include "Platform/Ui/Prompter.h"

namespace msc::console_ui {

using namespace Platform;
using console_module::kVoxcoreNodeType;

namespace {

// The handler's children and rows become items of the node that asked: Item over each
// handler, handed to the framework's list (To).
template <class Callback, class Handler, class Item, class To>
class CItemAdder final : public Callback {
public:
    CItemAdder(CSnapinCore* snapin, To& to) : snapin_(snapin), to_(to) {}
    void Add(const std::u16string& caption, std::unique_ptr<Handler> handler) override
    {
        auto item = std::make_unique<Item>(snapin_, caption, std::move(handler));
        to_.Add(item.release());
    }

private:
    CSnapinCore* snapin_;
    To& to_;
};
using CChildAdder = CItemAdder<msc::CScopeCallback, msc::CScopeHandler, CScopeVisualizer, KELvo::CScopeCallback>;
using CRowAdder = CItemAdder<msc::CResultCallback, msc::CResultHandler, CResultVisualizer, KELvo::CResultCallback>;

class CHeaderColumns final : public msc::CColumnSink {
public:
    explicit CHeaderColumns(IHeaderCtrl2* header) : header_(header) {}
    void InsertColumn(int index, const std::u16string& caption) override
    {
        Raise(header_->InsertColumn(index, caption.c_str(), LVCFMT_LEFT, MMCLV_AUTO));
    }

private:
    IHeaderCtrl2* header_;
};

// A handler's menu state: 1 offered, 0 greyed, -1 left off the menu; anything else offered.
bool ApplyState(int state, CONTEXTMENUITEM& item)
{
    if (state == -1) return false;
    if (state == 0) item.fFlags |= MF_GRAYED;
    return true;
}

KELvo::ItemMenuEntry Entry(long command, unsigned text, std::u16string status = {})
{
    KELvo::ItemMenuEntry entry;
    entry.command = command;
    entry.text = load_text(text);
    entry.statusText = std::move(status);
    return entry;
}

} // namespace

void ApplyConfiguration(QWidget* owner)
{
    const DWORD code = msc::TrySendVoxcoreReload();
    if (code == 0) return;
    const QString text = code == ERROR_ACCESS_DENIED ? Text(IDS_APPLY_DENIED)
                                                     : Text(IDS_APPLY_NO_ANSWER).replace(QStringLiteral("%1"), QString::number(code));
    Ui::Prompter().ShowMessage(owner, text, SnapinCaption(), Ui::MessageIcon::Exclamation);
}

// ---- What the three share ------------------------------------------------------------------

std::u16string CVisualizer::GetDisplayName()
{
    if (!Name().empty()) return Name();
    const std::u16string fallback = load_text(IDS_NO_NAME);
    return fallback.empty() ? u"No Name" : fallback;
}

void CVisualizer::Apply() { ApplyConfiguration(Snapin() ? Snapin()->MainWindow() : nullptr); }

bool CVisualizer::ConfirmDelete(unsigned question)
{
    return Ui::Prompter().ShowMessage(Snapin() ? Snapin()->MainWindow() : nullptr, Text(question), SnapinCaption(),
                                      Ui::MessageIcon::Question,
                                      Ui::MessageButtons::YesNo) == Ui::MessageAnswer::Yes;
}

// ---- Nodes over a scope handler -------------------------------------------------------------

HRESULT CHandlerNode::OnExpand()
{
    if (Expanded()) return RefreshScopeChildren();
    ExpandScopeChildren();
    return S_OK;
}

HRESULT CHandlerNode::OnRefresh(LPARAM, LPARAM)
{
    return RefreshResultChildren();
}

void CHandlerNode::InsertColumns(IHeaderCtrl2* header)
{
    if (!header) return;
    CHeaderColumns columns(header);
    handler_->InsertColumns(columns);
}

void CHandlerNode::MakeScopeChildren(KELvo::CScopeCallback& callback)
{
    CChildAdder adder(Snapin(), callback);
    handler_->EnumScopeItems(adder);
}

void CHandlerNode::MakeResultChildren(KELvo::CResultCallback& callback)
{
    CRowAdder adder(Snapin(), callback);
    handler_->EnumResultItems(adder);
}

HRESULT CHandlerNode::OnMultiSelect(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IConsole* console)
{
    if (event != MMCN_SELECT) return CItemBase::OnMultiSelect(event, arg, param, console);
    if (((arg >> 16) & 0xFFFF) == 0 || !console) return S_OK;
    ComPtr<IConsoleVerb> verbs;
    Raise(console->QueryConsoleVerb(verbs.Put()));
    Raise(verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1));
    ComPtr<IConsole2> bar;
    if (SUCCEEDED(console->QueryInterface(IID_IConsole2, bar.PutVoid()))) {
        std::u16string status = GetDisplayName() + u"||" +
                                Utf8ToUtf16(std::to_string(KELvo::SelectedResultItems(console).size())) + u" selected";
        bar->SetStatusText(status.data());
    }
    return S_OK;
}

bool CHandlerNode::DeleteSelectedResultChildren(IConsole* console)
{
    if (!ConfirmDelete(IDS_CONFIRM_DELETE_SEVERAL)) return false;
    deletingSelection_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{deletingSelection_};
    return CResultChildrenItem::DeleteSelectedResultChildren(console);
}

// ---- The root -------------------------------------------------------------------------------

CProviderVisualizer::CProviderVisualizer(CSnapinCore* snapin, std::u16string name,
                                         std::unique_ptr<msc::CScopeHandler> handler)
    : CItemBase(snapin, kVoxcoreNodeType, std::move(name)), CHandlerNode(std::move(handler))
{
    m_scopeDataItem.nImage = kRootImage;
    m_scopeDataItem.nOpenImage = kRootImage;
    m_resultDataItem.nImage = kRootRowImage;
}

// Menu 214: "Apply configuration" at the top.
std::vector<KELvo::ItemMenuEntry> CProviderVisualizer::MenuEntries()
{
    return {Entry(kCommandApply, IDS_MENU_APPLY, load_text(IDS_APPLY_STATUS))};
}

HRESULT CProviderVisualizer::Command(long commandId, DATA_OBJECT_TYPES)
{
    if (commandId == kCommandApply || commandId == kCommandApplyButton) Apply();
    return S_OK;
}

// ---- The other nodes ------------------------------------------------------------------------

CScopeVisualizer::CScopeVisualizer(CSnapinCore* snapin, std::u16string name, std::unique_ptr<msc::CScopeHandler> handler)
    : CItemBase(snapin, kVoxcoreNodeType, std::move(name)), CHandlerNode(std::move(handler))
{
    const int image = handler_->GetImage();
    m_scopeDataItem.nImage = image;
    m_scopeDataItem.nOpenImage = image;
    m_resultDataItem.nImage = image;
    viewOptions_ = MMC_VIEW_OPTIONS_NOLISTVIEWS | MMC_VIEW_OPTIONS_MULTISELECT;
}

// Menu 103: "Create..." and "Delete" at the top, each as the handler says.
std::vector<KELvo::ItemMenuEntry> CScopeVisualizer::MenuEntries()
{
    if (!statesAsked_) {
        createState_ = handler_->GetCreateState();
        deleteState_ = handler_->GetDeleteState();
        statesAsked_ = true;
    }
    return {Entry(kCommandCreate, IDS_MENU_CREATE), Entry(kCommandDelete, IDS_MENU_DELETE)};
}

bool CScopeVisualizer::AdjustMenuItem(CONTEXTMENUITEM& item)
{
    const int state = item.lCommandID == kCommandCreate ? createState_ : deleteState_;
    if (state == -1) return false;
    // Before the console has placed the node, neither command can act on it.
    if (ScopeId() == 0) item.fFlags |= MF_GRAYED;
    return ApplyState(state, item);
}

HRESULT CScopeVisualizer::Command(long commandId, DATA_OBJECT_TYPES)
{
    switch (commandId) {
    case kCommandCreate:
        // Nothing written (a Cancel, or a refusal the handler has told already) leaves the
        // list as it is; the console would otherwise report a Cancel as a failed command.
        if (FAILED(handler_->Create())) return S_OK;
        return RefreshResultChildren();
    case kCommandDelete: {
        const HRESULT hr = handler_->Delete();
        if (FAILED(hr)) return hr;
        RemoveFromParent();
        return S_OK;
    }
    case kCommandApplyButton:
        Apply();
        return S_OK;
    default:
        return S_OK;
    }
}

// ---- Rows -----------------------------------------------------------------------------------

CResultVisualizer::CResultVisualizer(CSnapinCore* snapin, std::u16string name, std::unique_ptr<msc::CResultHandler> handler)
    : CItemBase(snapin, kVoxcoreNodeType, std::move(name)), handler_(std::move(handler)), texts_(handler_->GetColumnTexts())
{
    m_resultDataItem.nImage = kRowImage;
}

std::u16string CResultVisualizer::GetResultPaneColInfo(int column)
{
    return column >= 0 && static_cast<std::size_t>(column) < texts_.size() ? texts_[static_cast<std::size_t>(column)]
                                                                           : std::u16string();
}

void CResultVisualizer::SetVerbs(IConsoleVerb* verbs)
{
    Raise(verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1));
    Raise(verbs->SetVerbState(MMC_VERB_REFRESH, ENABLED, 1));
}

// Menu 223: "Modify", greyed unless the handler offers it.
std::vector<KELvo::ItemMenuEntry> CResultVisualizer::MenuEntries()
{
    return {Entry(kCommandModify, IDS_MENU_MODIFY, load_text(IDS_MODIFY_STATUS))};
}

bool CResultVisualizer::AdjustMenuItem(CONTEXTMENUITEM& item)
{
    if (item.lCommandID == kCommandModify && handler_->GetModifyState() != 1) item.fFlags |= MF_GRAYED;
    return true;
}

HRESULT CResultVisualizer::OnDblClick() { return Modify(); }

HRESULT CResultVisualizer::Command(long commandId, DATA_OBJECT_TYPES)
{
    if (commandId == kCommandModify) return Modify();
    if (commandId == kCommandApplyButton) Apply();
    return S_OK;
}

// Every row of the list is read again after a change: a record's edit may change what the
// other rows show. The rebuild releases this row, so nothing of it is touched after.
HRESULT CResultVisualizer::Modify()
{
    if (handler_->GetModifyState() != 1) return S_OK;
    KELvo::CResultChildrenItem* parent = m_pParent;
    bool changed = false;
    try {
        changed = handler_->Modify();
    } catch (const ComError&) {
        throw; // the console's to report
    } catch (const std::exception&) {
        // An editor that gave up half-way: the list is read again, nothing is said.
        changed = true;
    }
    if (changed && parent) return parent->RefreshResultChildren();
    return S_OK;
}

HRESULT CResultVisualizer::OnDelete(IConsole* console)
{
    auto* node = dynamic_cast<CHandlerNode*>(m_pParent);
    if (!(node && node->DeletingSelection()) && !ConfirmDelete(IDS_CONFIRM_DELETE)) return S_OK;
    if (!handler_->Delete()) return S_OK;
    RemoveFromParent(console);
    return S_OK;
}

HRESULT CResultVisualizer::OnRefresh(LPARAM, LPARAM)
{
    texts_ = handler_->GetColumnTexts();
    IConsole2* console = Snapin() ? Snapin()->Console() : nullptr;
    ComPtr<IResultData> pane;
    if (!console || FAILED(console->QueryInterface(IID_IResultData, pane.PutVoid()))) return S_OK;
    HRESULTITEM row = 0;
    if (FAILED(pane->FindItemByLParam(m_resultDataItem.lParam, &row))) return S_OK;
    return pane->UpdateItem(row);
}

} // namespace msc::console_ui
