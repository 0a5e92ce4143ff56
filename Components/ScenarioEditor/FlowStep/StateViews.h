// What the pages library supplies for a state class: the pictures the editor shows for the
// action and its transitions, the pages of its property sheet, and what those pages load
// from, save to and apply on the state. The states themselves (their Data, validation and
// transitions) know nothing of widgets; they find their views here by their class. A state
// without views still does all of that: it shows no pictures (handle 0) and opens no pages
// (E_NOTIMPL), as in the model's tests and wherever the pages library is not linked.
//
// Views are installed once per class before the states are made (the module at its
// initialisation, a test program at its start) and live as long as the library that
// installed them.
#pragma once
#include "Components/ScenarioEditor/FlowStep/StateFramework.h"
#include "Platform/Com/Unknown.h"

#include <cstdint>
#include <memory>
#include <typeinfo>

namespace KELvo::FlowStep {

class CStateViews {
public:
    virtual ~CStateViews() = default;

    // The picture of the action (n < 0) or of transition n at size 16 or 32: the number of
    // an image handle, 0 for none.
    virtual std::uint32_t Bitmap(int size, std::int32_t n) const = 0;
    // Adds the pages of the action (shown -1) or of a transition to the sheet; sheet is what
    // the editor handed over (null when it gave none).
    virtual HRESULT CreatePages(CFlowStepCore& state, Platform::IUnknown* sheet, std::int32_t shown) const = 0;
    // What a page of the state exchanges with it (CStateInterface).
    virtual void LoadPage(CFlowStepCore& state, CPageInterface* page, std::int32_t real, std::int32_t flag) const = 0;
    virtual void SavePage(CFlowStepCore& state, CPageInterface* page, std::int32_t real, std::int32_t flag) const = 0;
    virtual bool ApplyPage(CFlowStepCore& state, CPageInterface* page, std::int32_t real, std::int32_t flag) const
    {
        (void)page, (void)flag;
        return state.ApplyCommon(real);
    }
    virtual bool ValidatePage(CFlowStepCore& state, CPageInterface* page, std::int32_t real, std::int32_t flag) const
    {
        (void)state, (void)page, (void)real, (void)flag;
        return true;
    }
};

// Installs the views of a state class (by its type); a class keeps the views it was given
// first, so that a second installation (the module and a test both) changes nothing.
void InstallStateViews(const std::type_info& stateClass, std::unique_ptr<const CStateViews> views);
// The views of the class, or null.
const CStateViews* StateViewsOf(const std::type_info& stateClass);

} // namespace KELvo::FlowStep
