// What every auto-attendant state shares, apart from its IFlowStep face (FlowStepBase.h):
// the advised configurator, the user's texts cached while pages are open, the targets and
// insertions chosen on pages until they are applied, the pages open on the state, and the
// protocol pages and state talk through (CStateInterface, CPageInterface).
//
// Everything runs on the GUI thread. A page registers while it is open and unregisters when
// it goes; the state tells the pages it still holds when it goes first. The state knows its
// pages only through CPageInterface: the pages themselves, and what they exchange with the
// state, are the pages library's (StateViews.h).
#pragma once
#include "Components/ScenarioEditor/FlowStep/FlowStep.h"
#include "Components/ScenarioEditor/FlowStep/TransitionModel.h"

#include <cstdint>
#include <vector>

namespace Platform {
struct ServerLockSink;
}

namespace KELvo::FlowStep {

class CStateViews;

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

// What a state says to its pages.
class CPageInterface {
public:
    virtual ~CPageInterface() = default;
    // wParam 1 with the page's real transition number: that transition was switched off,
    // the page goes as its sheet closes; wParam 0: the state's settings changed, reload.
    virtual void StateMessage(std::int32_t wParam, std::int32_t lParam) { (void)wParam, (void)lParam; }
    // The state is going away: forget it at once; the sheet closes as cancelled once control
    // is back in the event loop.
    virtual void StateGone() {}
};

// What pages ask of their state; page is the asking page, real its transition number (-1:
// the action), flag the value the page was made with.
class CStateInterface {
public:
    virtual void RegisterPage(CPageInterface* page) = 0;
    virtual void UnregisterPage(CPageInterface* page) = 0;
    virtual std::int32_t ShownTransition(std::int32_t real) = 0;
    virtual void LoadPage(CPageInterface* page, std::int32_t real, std::int32_t flag) = 0;
    virtual void SavePage(CPageInterface* page, std::int32_t real, std::int32_t flag) = 0;
    // Whether the apply succeeded.
    virtual bool ApplyPage(CPageInterface* page, std::int32_t real, std::int32_t flag) = 0;
    // The editor's choice of a target for the transition: S_OK when one was made; E_POINTER
    // without an editor.
    virtual HRESULT SelectState(std::int32_t real, Bstr* name, Bstr* type, std::int32_t* id) = 0;
    // Whether the page may be left.
    virtual bool ValidatePage(CPageInterface* page, std::int32_t real, std::int32_t flag)
    {
        (void)page, (void)real, (void)flag;
        return true;
    }

protected:
    ~CStateInterface() = default;
};

// The module whose server locks the states hold while they live (null where the states are
// linked without one, as in tests).
void SetStateModule(Platform::ServerLockSink* module);

// The shared members and steps of every state class (the framework's CFlowStepBase without
// its COM face).
class CFlowStepCore : public CStateInterface {
public:
    CFlowStepCore();
    // Tells every open page that the state is gone (their sheets close without applying).
    virtual ~CFlowStepCore();
    CFlowStepCore(const CFlowStepCore&) = delete;
    CFlowStepCore& operator=(const CFlowStepCore&) = delete;

    // Class parameters.
    // F: the number of fixed transition slots.
    virtual std::int32_t FixedSlots() const = 0;

    // Hooks with the framework's defaults.
    // What the state's pages load, save and apply: the views the pages library installed
    // for the class (nothing without them; an apply then does the common steps).
    virtual TransitionFlags GetTransitionFlags();
    virtual void SetTransitionEnabled(std::int32_t real, bool enabled) { (void)real, (void)enabled; }
    virtual bool IsTransitionEnabled(std::int32_t real) { (void)real; return true; }
    virtual std::int32_t RealTransition(std::int32_t shown);
    virtual HRESULT GetUserDisplayName(std::int32_t shown, Bstr* name);
    virtual HRESULT PutUserDisplayName(std::int32_t shown, const Bstr& name);
    virtual HRESULT GetUserDescription(std::int32_t shown, Bstr* description);
    virtual HRESULT PutUserDescription(std::int32_t shown, const Bstr& description);

    // CStateInterface
    void RegisterPage(CPageInterface* page) override;
    void UnregisterPage(CPageInterface* page) override;
    std::int32_t ShownTransition(std::int32_t real) override;
    void LoadPage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    void SavePage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    bool ApplyPage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    bool ValidatePage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    HRESULT SelectState(std::int32_t real, Bstr* name, Bstr* type, std::int32_t* id) override;

    // The configurator's name of the action a shown transition leads to, falling back to
    // its answer for -1 (an unconnected transition); E_FAIL without a configurator.
    HRESULT GetNextStateDisplayName(std::int32_t shown, Bstr* name);

    // The cache entry of a shown number (-1: the action's), grown on demand.
    CTransitionUserText& UserText(std::int32_t shown);
    // Reads the entry from the editor and marks it loaded; the description call's result.
    HRESULT LoadTransitionUserText(std::int32_t shown);
    // Writes a loaded entry back to the editor.
    void StoreTransitionUserText(std::int32_t shown);
    // The pending target of a shown number, grown on demand.
    CTransitionTarget& Target(std::int32_t shown);
    const std::vector<CTransitionTarget>& PendingInsertions() const { return insertions_; }
    // Gives the pending changes of the action (shown < 0: deletions from the highest number
    // down, then insertions in order) or of one transition to the editor, then forgets them.
    void ApplyTransitionTargets(std::int32_t shown);
    // Records that the editor is to insert the shown transition (no target chosen yet).
    void MarkInsertion(std::int32_t shown);
    // Records what switching slot r from oldFlags to newFlags asks of the editor.
    void MarkTransitionChange(std::int32_t r, const TransitionFlags& oldFlags, const TransitionFlags& newFlags);
    // Closes the pages open on transitions that newFlags switch off.
    void NotifyDisabledTransitions(const TransitionFlags& newFlags);
    // Asks every open page to reload from the state.
    void BroadcastReload();
    // The common apply: texts, pending targets and PagesApplied for the page's transition;
    // true, also without a configurator (then nothing is called).
    bool ApplyCommon(std::int32_t real);

    IAATransitionConfigurator* Configurator() const { return configurator_.Get(); }
    std::size_t OpenPageCount() const;
    // The pages library's views of this state's class; null where none are installed.
    const CStateViews* Views() const;

protected:
    void SetConfigurator(IAATransitionConfigurator* configurator) { configurator_ = configurator; }
    void SendToPages(std::int32_t wParam, std::int32_t lParam);

private:
    ComPtr<IAATransitionConfigurator> configurator_;
    CTransitionUserText actionText_;
    std::vector<CTransitionUserText> texts_;
    std::vector<CTransitionTarget> targets_;
    std::vector<CTransitionTarget> insertions_;
    std::vector<CPageInterface*> pages_;
    Platform::ServerLockSink* module_;
};

} // namespace KELvo::FlowStep
