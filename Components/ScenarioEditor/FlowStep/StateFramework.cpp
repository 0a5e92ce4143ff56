/*
 * Holds the part of a state that stands between its open property pages and the editor's
 * configurator. Page calls go to the views installed for the state's class, or to ApplyCommon when
 * there are none to apply with. Until an apply, texts, targets and insertions wait in caches
 * addressed by shown transition numbers, while pages speak in real slot numbers; the transition
 * flags translate between the two. ApplyCommon then sends texts first, structural changes second
 * and PagesApplied last.
 */
#include "Components/ScenarioEditor/FlowStep/StateFramework.h"

#include "Components/ScenarioEditor/FlowStep/StateViews.h"

#include "Platform/Com/ClassFactory.h"

#include <algorithm>
#include <atomic>

namespace KELvo::FlowStep {

namespace {
std::atomic<Platform::ServerLockSink*> g_module{nullptr};
} // namespace

void SetStateModule(Platform::ServerLockSink* module) { g_module = module; }

// The module is read once and kept per state, so the destructor unlocks the same module that was
// locked here even if SetStateModule is called in between.
CFlowStepCore::CFlowStepCore() : module_(g_module.load())
{
    if (module_) module_->Lock();
}

CFlowStepCore::~CFlowStepCore()
{
    // A page must not reach the state from here on, even before its sheet has closed.
    const auto pages = pages_;
    // The list is emptied before any page is told, so a page that unregisters while handling
    // StateGone finds nothing to remove, and the loop runs over a copy that cannot change under
    // it.
    pages_.clear();
    for (CPageInterface* page : pages) page->StateGone();
    if (module_) module_->Unlock();
}

TransitionFlags CFlowStepCore::GetTransitionFlags()
{
    // One entry per fixed slot, indexed by real number: with three slots and only the middle one
    // disabled the result is 1, 0, 1.
    TransitionFlags flags(static_cast<std::size_t>(FixedSlots()));
    for (std::int32_t r = 0; r < FixedSlots(); ++r) flags[static_cast<std::size_t>(r)] = IsTransitionEnabled(r) ? 1 : 0;
    return flags;
}

std::int32_t CFlowStepCore::RealTransition(std::int32_t shown)
{
    // Negative numbers mean the action itself and have no slot, so they pass through unchanged;
    // ShownTransition does the same in the other direction.
    if (shown < 0) return shown;
    return GetRealTransitionNumber(GetTransitionFlags(), shown);
}

std::int32_t CFlowStepCore::ShownTransition(std::int32_t real)
{
    if (real < 0) return real;
    return GetShownTransitionNumber(GetTransitionFlags(), real);
}

HRESULT CFlowStepCore::GetUserDisplayName(std::int32_t shown, Bstr* name)
{
    if (!name) return Platform::E_INVALIDARG;
    if (!configurator_) return Platform::E_POINTER;
    return configurator_->get_UserDisplayName(shown, name);
}

HRESULT CFlowStepCore::PutUserDisplayName(std::int32_t shown, const Bstr& name)
{
    if (!configurator_) return Platform::E_POINTER;
    return configurator_->put_UserDisplayName(shown, name);
}

HRESULT CFlowStepCore::GetUserDescription(std::int32_t shown, Bstr* description)
{
    if (!description) return Platform::E_INVALIDARG;
    if (!configurator_) return Platform::E_POINTER;
    return configurator_->get_UserDescription(shown, description);
}

HRESULT CFlowStepCore::PutUserDescription(std::int32_t shown, const Bstr& description)
{
    if (!configurator_) return Platform::E_POINTER;
    return configurator_->put_UserDescription(shown, description);
}

void CFlowStepCore::RegisterPage(CPageInterface* page)
{
    // A page is held at most once, so it gets each message once and a single UnregisterPage is
    // enough to drop it.
    if (!page || std::find(pages_.begin(), pages_.end(), page) != pages_.end()) return;
    pages_.push_back(page);
}

void CFlowStepCore::UnregisterPage(CPageInterface* page)
{
    pages_.erase(std::remove(pages_.begin(), pages_.end(), page), pages_.end());
}

std::size_t CFlowStepCore::OpenPageCount() const { return pages_.size(); }

// typeid on the object yields its most derived class, which is the key the views were installed
// under. During this base's constructor or destructor it would yield CFlowStepCore instead, so
// views must not be looked up there.
const CStateViews* CFlowStepCore::Views() const { return StateViewsOf(typeid(*this)); }

void CFlowStepCore::LoadPage(CPageInterface* page, std::int32_t real, std::int32_t flag)
{
    if (const CStateViews* views = Views()) views->LoadPage(*this, page, real, flag);
}

void CFlowStepCore::SavePage(CPageInterface* page, std::int32_t real, std::int32_t flag)
{
    if (const CStateViews* views = Views()) views->SavePage(*this, page, real, flag);
}

bool CFlowStepCore::ApplyPage(CPageInterface* page, std::int32_t real, std::int32_t flag)
{
    if (const CStateViews* views = Views()) return views->ApplyPage(*this, page, real, flag);
    return ApplyCommon(real);
}

bool CFlowStepCore::ValidatePage(CPageInterface* page, std::int32_t real, std::int32_t flag)
{
    if (const CStateViews* views = Views()) return views->ValidatePage(*this, page, real, flag);
    return true;
}

HRESULT CFlowStepCore::SelectState(std::int32_t real, Bstr* name, Bstr* type, std::int32_t* id)
{
    if (!name || !type || !id) return Platform::E_INVALIDARG;
    // Without an editor there is nothing to choose from; the page keeps its target.
    if (!configurator_) return Platform::E_POINTER;
    // The editor counts transitions by shown number, so the page's real number is translated
    // first.
    return configurator_->SelectState(ShownTransition(real), Bstr(), name, type, id);
}

HRESULT CFlowStepCore::GetNextStateDisplayName(std::int32_t shown, Bstr* name)
{
    if (!name) return Platform::E_INVALIDARG;
    if (!configurator_) return Platform::E_FAIL;
    *name = Bstr();
    HRESULT hr = configurator_->GetNextStateDisplayName(shown, name);
    // Anything but S_OK, other success codes included, leads to the question for -1. The name is
    // reset first so that text written by the failed call cannot remain.
    if (hr != Platform::S_OK) {
        *name = Bstr();
        hr = configurator_->GetNextStateDisplayName(-1, name);
    }
    return hr;
}

CTransitionUserText& CFlowStepCore::UserText(std::int32_t shown)
{
    if (shown < 0) return actionText_;
    // Grows just far enough: asking for 3 in an empty cache creates entries 0 to 3, the new ones
    // not loaded. Growth may move the entries, so a reference from an earlier call must not be
    // used after asking for a higher number.
    if (texts_.size() <= static_cast<std::size_t>(shown)) texts_.resize(static_cast<std::size_t>(shown) + 1);
    return texts_[static_cast<std::size_t>(shown)];
}

HRESULT CFlowStepCore::LoadTransitionUserText(std::int32_t shown)
{
    CTransitionUserText& entry = UserText(shown);
    entry.displayName = Bstr();
    GetUserDisplayName(shown, &entry.displayName);
    entry.description = Bstr();
    const HRESULT hr = GetUserDescription(shown, &entry.description);
    entry.loaded = true;
    return hr;
}

void CFlowStepCore::StoreTransitionUserText(std::int32_t shown)
{
    CTransitionUserText& entry = UserText(shown);
    // An entry that was never read holds only blank texts; writing it would erase the name and
    // description the editor has.
    if (!entry.loaded) return;
    PutUserDisplayName(shown, entry.displayName);
    PutUserDescription(shown, entry.description);
}

CTransitionTarget& CFlowStepCore::Target(std::int32_t shown)
{
    // Negative numbers are raised to 0, so a target is always stored at a valid index. As with
    // UserText, growth may invalidate references handed out earlier.
    const auto index = static_cast<std::size_t>(std::max(shown, 0));
    if (targets_.size() <= index) targets_.resize(index + 1);
    return targets_[index];
}

void CFlowStepCore::ApplyTransitionTargets(std::int32_t shown)
{
    // Without a configurator the pending changes are kept, not dropped.
    if (!configurator_) return;
    // The configurator is held for the calls: one of them may lead the editor to un-advise.
    const ComPtr<IAATransitionConfigurator> editor = configurator_;
    // With deletions 1 and 3 pending, 3 goes first; removing 1 first would shift the numbers above
    // it. Insertions follow because MarkTransitionChange numbers them by the new flags, that is,
    // as if the deletions were already done.
    if (shown < 0) {
        // From the highest number down, so the numbers of the deletions left stay valid.
        for (std::size_t i = targets_.size(); i-- > 0;)
            if (targets_[i].flags & CTransitionTarget::kDelete) editor->Delete(targets_[i].transition);
        for (const CTransitionTarget& insertion : insertions_)
            editor->InsertTransition(insertion.transition, insertion.stateName, insertion.stateType,
                                     insertion.stateId);
    } else {
        const CTransitionTarget& target = Target(shown);
        if (!target.IsEmpty())
            editor->ConfigureTransition(shown, target.stateName, target.stateType, target.stateId);
    }
    // Forgotten once sent, so applying the action again without new marks deletes and inserts
    // nothing.
    targets_.clear();
    insertions_.clear();
}

void CFlowStepCore::MarkInsertion(std::int32_t shown)
{
    CTransitionTarget insertion;
    insertion.transition = shown;
    insertion.flags = CTransitionTarget::kInsert;
    insertion.stateId = -1;
    insertions_.push_back(insertion);
}

void CFlowStepCore::MarkTransitionChange(std::int32_t r, const TransitionFlags& oldFlags,
                                         const TransitionFlags& newFlags)
{
    // The slot must exist in both flag lists, since each is indexed below; otherwise nothing is
    // recorded.
    if (r < 0 || static_cast<std::size_t>(r) >= oldFlags.size() || static_cast<std::size_t>(r) >= newFlags.size())
        return;
    const bool was = oldFlags[static_cast<std::size_t>(r)] != 0;
    const bool now = newFlags[static_cast<std::size_t>(r)] != 0;
    if (was && !now) {
        // A deletion is named by the number the editor still knows, from the old flags, while an
        // insertion gets the number it will have under the new ones. A slot whose state did not
        // change records nothing.
        const std::int32_t oldShown = GetShownTransitionNumber(oldFlags, r);
        CTransitionTarget& target = Target(oldShown);
        target.flags |= CTransitionTarget::kDelete;
        target.transition = oldShown;
    } else if (!was && now) {
        MarkInsertion(GetShownTransitionNumber(newFlags, r));
    }
}

void CFlowStepCore::NotifyDisabledTransitions(const TransitionFlags& newFlags)
{
    // Flags 1, 0, 1 send one message, (1, 1). It goes to every open page with the real slot
    // number, and slots that were already off are announced too.
    for (std::size_t r = 0; r < newFlags.size(); ++r)
        if (newFlags[r] == 0) SendToPages(1, static_cast<std::int32_t>(r));
}

void CFlowStepCore::BroadcastReload() { SendToPages(0, 0); }

void CFlowStepCore::SendToPages(std::int32_t wParam, std::int32_t lParam)
{
    // A page may go (and others with it) while it handles the message: the list is walked
    // over a copy, and a page that has unregistered meanwhile is not called.
    const auto pages = pages_;
    // Copying also means that a page registered during the walk does not get this message.
    for (CPageInterface* page : pages)
        if (std::find(pages_.begin(), pages_.end(), page) != pages_.end()) page->StateMessage(wParam, lParam);
}

bool CFlowStepCore::ApplyCommon(std::int32_t real)
{
    if (!configurator_) return true;
    // The reference keeps the editor alive through all three steps, so PagesApplied still reaches
    // it if an earlier call made it un-advise and cleared configurator_.
    const ComPtr<IAATransitionConfigurator> editor = configurator_;
    // The shown number is taken once, before the editor is called, so texts, targets and the final
    // notice all concern the same transition.
    const std::int32_t shown = ShownTransition(real);
    StoreTransitionUserText(shown);
    ApplyTransitionTargets(shown);
    editor->PagesApplied(shown);
    return true;
}

} // namespace KELvo::FlowStep
