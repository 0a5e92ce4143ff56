#include "Components/ScenarioEditor/Snapin/TransitionNode.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ScenarioEditor/Snapin/ActionNode.h"
#include "Components/ScenarioEditor/Snapin/EditorResources.h"
#include "Components/ScenarioEditor/Snapin/ErrorLookupDlg.h"
#include "Components/ScenarioEditor/Snapin/ScenarioEditorStrings.h"
#include "Components/ScenarioEditor/Snapin/ScenarioNode.h"
#include "Platform/Ui/SheetCallback.h"

namespace KELvo::ScenarioEditor {

using Platform::Bstr;
using Platform::E_INVALIDARG;
using Platform::E_POINTER;
using Platform::S_OK;

CTransitionNode::CTransitionNode(IConsole2* console, CScenarioNode* scenario, CActionNode* parent, std::uint32_t number,
                                 std::uint32_t flags)
    : state_(parent->State()), scenario_(scenario), parent_(parent), flags_(flags),
      type_(&scenario->TypeOf(parent->Action()))
{
    SetConsole(console);
    const std::int32_t image = TransitionImage(*type_, static_cast<std::int32_t>(number), state_.Get());
    ScopeItem().nImage = ScopeItem().nOpenImage = image;
    ScopeItem().lParam = reinterpret_cast<LPARAM>(this);
    ResultItem().nImage = image;
    ResultItem().lParam = reinterpret_cast<LPARAM>(this);
    SetDisplayName(scenario_->Texts(parent_->Action(), static_cast<std::int32_t>(number), state_.Get()).first);
}

CTransitionNode::~CTransitionNode()
{
    next_.reset();
    if (ScopeHandle() != 0)
        if (const auto nameSpace = NameSpace()) nameSpace->DeleteItem(ScopeHandle(), 1);
}

std::int32_t CTransitionNode::Number() const { return static_cast<std::int32_t>(parent_->Children().NumberOf(this)); }

bool CTransitionNode::IsFixed() const
{
    const std::int32_t number = Number();
    return number >= 0 && number < type_->minTransitions;
}

void CTransitionNode::SetNameFromTexts()
{
    SetDisplayName(scenario_->Texts(parent_->Action(), Number(), state_.Get()).first);
}

void CTransitionNode::EnsureExpanded()
{
    if (next_) return;
    if (ScopeHandle() == 0) {
        OnExpand(true, 0);
        return;
    }
    if (const auto nameSpace = NameSpace()) nameSpace->Expand(ScopeHandle());
}

void CTransitionNode::RefreshAction(std::int32_t action)
{
    if (parent_->Action() == action) {
        SetNameFromTexts();
        if (ScopeHandle() != 0)
            if (const auto nameSpace = NameSpace()) {
                SCOPEDATAITEM item;
                item.mask = SDI_STR;
                item.ID = ScopeHandle();
                item.displayname = MMC_CALLBACK;
                nameSpace->SetItem(&item);
            }
        if (Shown()) SelectSelf();
    }
    if (next_) next_->RefreshAction(action);
}

void CTransitionNode::CollectErrors(CErrorLookupDlg& errors)
{
    EnsureExpanded();
    if (!state_) return;
    Bstr error;
    if (SUCCEEDED(state_->Validate(Number(), &error)) && !error.View().empty())
        errors.AddEntry(QString::fromStdU16String(std::u16string(error.View())), ScopeHandle());
    if (next_) next_->CollectErrors(errors);
}

HRESULT CTransitionNode::CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES)
{
    if (!state_) return E_POINTER;
    const HRESULT hr = state_->CreatePropertyPages(provider, Number());
    if (SUCCEEDED(hr)) parent_->KeepSheetHandle(handle);
    return hr;
}

HRESULT CTransitionNode::QueryPagesFor(DATA_OBJECT_TYPES type) { return parent_->QueryPagesFor(type); }

int CTransitionNode::GetChildCount() { return type_->maxTransitions != 0 ? 1 : 0; }

std::u16string CTransitionNode::GetColumnText(int column)
{
    switch (column) {
    case 0: return DisplayName();
    case 1: return scenario_->Texts(parent_->Action(), Number()).second;
    default: return {};
    }
}

HRESULT CTransitionNode::Command(long command, DATA_OBJECT_TYPES)
{
    if (command != ID_NEXT_ACTION) return S_OK;
    return Platform::ComBoundary([&] {
        EnsureExpanded();
        // The transition's own choice, also when it leads nowhere yet; this node is
        // replaced by the connect and nothing of it is used after.
        const HRESULT hr = parent_->SetNextAction(Number(), {}, false, false);
        return hr == Platform::E_FAIL ? Platform::S_FALSE : hr;
    });
}

HRESULT CTransitionNode::OnShow(bool show, HSCOPEITEM item)
{
    CEditorNode::OnShow(show, item);
    if (!show || !Console()) return S_OK;
    return Platform::ComBoundary([&] {
        scenario_->SetDescriptionBar(parent_->Action(), Number(), state_.Get());
        ComPtr<IHeaderCtrl> header;
        CheckComResult(Console()->QueryInterface(IID_IHeaderCtrl, header.PutVoid()));
        CheckComResult(header->InsertColumn(0, UiText16(IDS_COLUMN_NAME).c_str(), LVCFMT_LEFT, 200));
        CheckComResult(header->InsertColumn(1, UiText16(IDS_COLUMN_DESCRIPTION).c_str(), LVCFMT_LEFT, 400));
        return S_OK;
    });
}

HRESULT CTransitionNode::OnExpand(bool expanding, HSCOPEITEM item)
{
    if (!expanding || next_) return S_OK;
    if (item) ScopeItem().ID = item;
    const ActionRecord* record = scenario_->MutableTable().Lookup(parent_->Action());
    const std::int32_t number = Number();
    // A number beyond the targets leads nowhere.
    if (!record || number < 0 || static_cast<std::size_t>(number) >= record->transitions.size()) return S_OK;
    const std::int32_t target = record->transitions[static_cast<std::size_t>(number)];
    if (target == -1) return S_OK;
    const auto& relations = scenario_->Visual().relations;
    const auto relation = relations.find(target);
    std::uint32_t flags = relation != relations.end() &&
                                  relation->second == std::pair<std::int32_t, std::int32_t>(number, parent_->Action())
                              ? CActionNode::kDirect
                              : CActionNode::kReference;
    if (IsFixed()) flags |= CActionNode::kFixed;
    next_ = scenario_->MakeActionNode(target, flags);
    if (next_ && ScopeHandle() != 0)
        InsertScopeChild(next_.get(), ScopeHandle(), SDI_STR | SDI_IMAGE | SDI_OPENIMAGE | SDI_PARAM | SDI_CHILDREN);
    return S_OK;
}

HRESULT CTransitionNode::OnSelect(LPARAM arg, LPARAM param)
{
    CEditorNode::OnSelect(arg, param);
    if (!Selected()) return S_OK;
    if (!Console()) return E_INVALIDARG;
    ComPtr<IConsoleVerb> verbs;
    if (FAILED(Console()->QueryConsoleVerb(verbs.Put())) || !verbs) return E_INVALIDARG;
    if (const HRESULT hr = verbs->SetVerbState(MMC_VERB_RENAME, ENABLED, 1); FAILED(hr)) return hr;
    if (const HRESULT hr = verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, 1); FAILED(hr)) return hr;
    if (const HRESULT hr = verbs->SetDefaultVerb(MMC_VERB_PROPERTIES); FAILED(hr)) return hr;
    if (IsFixed()) return verbs->SetVerbState(MMC_VERB_DELETE, HIDDEN, 0);
    return verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1);
}

HRESULT CTransitionNode::OnRename(LPARAM, LPARAM param)
{
    const auto* name = reinterpret_cast<const char16_t*>(param);
    if (!name) return E_POINTER;
    SetDisplayName(name);
    scenario_->SetTexts(parent_->Action(), Number(), std::u16string(name), std::nullopt);
    scenario_->Refresh(parent_->Action());
    return S_OK;
}

HRESULT CTransitionNode::OnRefresh(LPARAM, LPARAM)
{
    if (!state_) return E_INVALIDARG;
    return Platform::ComBoundary([&] {
        parent_->ReloadData();
        SetNameFromTexts();
        return S_OK;
    });
}

HRESULT CTransitionNode::OnDelete(LPARAM, LPARAM)
{
    if (!state_) return S_OK;
    CActionNode* parent = parent_;
    // A state object that takes the deletion tells the configurator, which drops this node.
    state_->DeleteChildItem(Number());
    parent->OnRefresh(0, 0);
    return S_OK;
}

} // namespace KELvo::ScenarioEditor
