// The views of one state class in the pages library (StateViews.h typed on the class): the
// class's pictures, owned as image handles for as long as the process runs, and its pages
// with what they load from, save to and apply on the state.
//
//     class CGroupHunterPages final : public CStatePages<CAAGroupHunter> { ... };
//     InstallStateViews(typeid(CAAGroupHunter), std::make_unique<CGroupHunterPages>());
#pragma once
#include "Components/ScenarioEditor/FlowStep/StateViews.h"
#include "Platform/Ui/ImageHandles.h"
#include "Platform/Ui/SheetCallback.h"

#include <QImage>

#include <vector>

namespace KELvo::FlowStep {

using Platform::Ui::IPropertySheetCallback;

// The sheet's callback of what the editor handed over; null when it gave none.
inline Platform::ComPtr<IPropertySheetCallback> SheetCallbackOf(Platform::IUnknown* sheet)
{
    Platform::ComPtr<IPropertySheetCallback> callback;
    if (sheet) sheet->QueryInterface(IPropertySheetCallback::iid, reinterpret_cast<void**>(&callback));
    return callback;
}

template <class State>
class CStatePages : public CStateViews {
public:
    // Adds the pages of the action (shown -1) or of a transition; callback is null when the
    // editor gave none.
    virtual HRESULT Pages(State& state, IPropertySheetCallback* callback, std::int32_t shown) const = 0;
    // What a page exchanges with the state: its fields from the state, the state's settings
    // from them, the apply (the common steps unless the class adds to them) and the state's
    // check before the page is left.
    virtual void Load(State& state, CPageInterface* page, std::int32_t real, std::int32_t flag) const = 0;
    virtual void Save(State& state, CPageInterface* page, std::int32_t real, std::int32_t flag) const = 0;
    virtual bool Apply(State& state, CPageInterface* page, std::int32_t real, std::int32_t flag) const
    {
        return CStateViews::ApplyPage(state, page, real, flag);
    }
    virtual bool Validate(State& state, CPageInterface* page, std::int32_t real, std::int32_t flag) const
    {
        return CStateViews::ValidatePage(state, page, real, flag);
    }

    std::uint32_t Bitmap(int size, std::int32_t n) const final
    {
        const bool large = size != 16;
        if (n < 0) return (large ? action32_ : action16_).Handle();
        const auto& transitions = large ? transitions32_ : transitions16_;
        return static_cast<std::size_t>(n) < transitions.size() ? transitions[static_cast<std::size_t>(n)].Handle() : 0;
    }
    HRESULT CreatePages(CFlowStepCore& state, Platform::IUnknown* sheet, std::int32_t shown) const final
    {
        return Pages(static_cast<State&>(state), SheetCallbackOf(sheet).Get(), shown);
    }
    void LoadPage(CFlowStepCore& state, CPageInterface* page, std::int32_t real, std::int32_t flag) const final
    {
        Load(static_cast<State&>(state), page, real, flag);
    }
    void SavePage(CFlowStepCore& state, CPageInterface* page, std::int32_t real, std::int32_t flag) const final
    {
        Save(static_cast<State&>(state), page, real, flag);
    }
    bool ApplyPage(CFlowStepCore& state, CPageInterface* page, std::int32_t real, std::int32_t flag) const final
    {
        return Apply(static_cast<State&>(state), page, real, flag);
    }
    bool ValidatePage(CFlowStepCore& state, CPageInterface* page, std::int32_t real, std::int32_t flag) const final
    {
        return Validate(static_cast<State&>(state), page, real, flag);
    }

protected:
    // The action's pictures and those of its first transitions.
    void SetBitmaps(const QImage& action16, const QImage& action32)
    {
        action16_ = Platform::Ui::COwnedImage(action16);
        action32_ = Platform::Ui::COwnedImage(action32);
    }
    void AddTransitionBitmaps(const QImage& image16, const QImage& image32)
    {
        transitions16_.emplace_back(image16);
        transitions32_.emplace_back(image32);
    }

private:
    Platform::Ui::COwnedImage action16_;
    Platform::Ui::COwnedImage action32_;
    std::vector<Platform::Ui::COwnedImage> transitions16_;
    std::vector<Platform::Ui::COwnedImage> transitions32_;
};

} // namespace KELvo::FlowStep
