// The IFlowStep face every state class shares: argument checks, the number conversions,
// child items and validation over the class's hooks, and the pictures and pages of the views
// the pages library installed for the class (StateViews.h). A state class derives as
//     class CAAAnswer final : public CFlowStepBase<CAAAnswer> { ... };
// and supplies its parameters and hooks; every method that runs a hook turns an error the
// hook raises (ComError) into its HRESULT with the thread's error information.
#pragma once
#include "Components/ScenarioEditor/FlowStep/StateFramework.h"
#include "Components/ScenarioEditor/FlowStep/StateViews.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"

namespace KELvo::FlowStep {

template <class Impl>
class CFlowStepBase : public Platform::ComObject<Impl, Platform::DispatchImpl<IFlowStep>>, public CFlowStepCore {
public:
    // Class parameters.
    virtual std::int32_t MinChildItems() const = 0;
    virtual std::int32_t MaxChildItems() const = 0;
    // The run-time block's moniker; null when the action has none.
    virtual Bstr ServiceBlockMoniker() const = 0;
    // The lowest child item DeleteChildItem passes on: 1 (transition 0 stays), 0 for the
    // classes whose every transition may go.
    virtual std::int32_t FirstDeletableChild() const { return 1; }
    // What get_Category reports: 1 for the plain auto-attendant actions.
    virtual std::int32_t Category() const { return 1; }

    // Hooks.
    // The picture of the action (n < 0) or of transition n at size 16 or 32 (an image
    // handle, 0 for none), and the pages of the action (shown -1) or of a transition added
    // to the sheet the editor handed over (null when it gave none): the class's views' by
    // default.
    virtual std::uint32_t BitmapHandle(int size, std::int32_t n) const
    {
        const CStateViews* views = Views();
        return views ? views->Bitmap(size, n) : 0;
    }
    virtual HRESULT CreatePages(Platform::IUnknown* sheet, std::int32_t shown)
    {
        const CStateViews* views = Views();
        return views ? views->CreatePages(*this, sheet, shown) : Platform::E_NOTIMPL;
    }
    virtual Bstr SaveData() = 0;
    virtual void LoadData(const Bstr& data) = 0;
    // The fixed name of the action (negative) or of a real transition; null when none.
    virtual Bstr GetHardDisplayName(std::int32_t n) = 0;
    virtual HRESULT AddChild() { return Platform::E_FAIL; }
    virtual HRESULT DeleteChild(std::int32_t shown) { (void)shown; return Platform::E_FAIL; }
    // Sets text when the action (negative) or the transition is not ready.
    virtual void ValidateTransition(std::int32_t n, Bstr* text) { (void)n, (void)text; }

    // IFlowStep
    HRESULT get_Data(Bstr* pVal) override
    {
        if (!pVal) return Platform::E_INVALIDARG;
        return Platform::ComBoundary([&] {
            *pVal = static_cast<Impl*>(this)->SaveData();
            return Platform::S_OK;
        });
    }
    HRESULT put_Data(const Bstr& newVal) override
    {
        return Platform::ComBoundary([&] {
            static_cast<Impl*>(this)->LoadData(newVal);
            return Platform::S_OK;
        });
    }
    HRESULT get_ServiceBlockURL(Bstr* pVal) override
    {
        if (!pVal) return Platform::E_INVALIDARG;
        *pVal = ServiceBlockMoniker();
        return Platform::S_OK;
    }
    HRESULT get_HardDisplayName(std::int32_t nTrans, Bstr* pVal) override
    {
        if (!pVal) return Platform::E_INVALIDARG;
        return Platform::ComBoundary([&] {
            *pVal = GetHardDisplayName(nTrans);
            return Platform::S_OK;
        });
    }
    HRESULT Advise(IAATransitionConfigurator* pTC) override
    {
        if (!pTC) return Platform::E_INVALIDARG;
        SetConfigurator(pTC);
        return Platform::S_OK;
    }
    HRESULT UnAdvise() override
    {
        SetConfigurator(nullptr);
        return Platform::S_OK;
    }
    HRESULT get_HardDescription(std::int32_t, Bstr* pVal) override
    {
        if (!pVal) return Platform::E_INVALIDARG;
        *pVal = Bstr();
        return Platform::S_OK;
    }
    HRESULT get_Bitmap16(std::int32_t n, std::uint32_t* pVal) override { return Bitmap(16, n, pVal); }
    HRESULT get_Bitmap32(std::int32_t n, std::uint32_t* pVal) override { return Bitmap(32, n, pVal); }
    HRESULT get_MinChildItemCount(std::int32_t* pVal) override
    {
        if (!pVal) return Platform::E_INVALIDARG;
        *pVal = MinChildItems();
        return Platform::S_OK;
    }
    HRESULT get_MaxChildItemCount(std::int32_t* pVal) override
    {
        if (!pVal) return Platform::E_INVALIDARG;
        *pVal = MaxChildItems();
        return Platform::S_OK;
    }
    HRESULT AddChildItem() override
    {
        return Platform::ComBoundary([&] { return AddChild(); });
    }
    HRESULT DeleteChildItem(std::int32_t lItemNumber) override
    {
        if (lItemNumber < FirstDeletableChild()) return Platform::S_FALSE;
        return Platform::ComBoundary([&] { return DeleteChild(lItemNumber); });
    }
    HRESULT Validate(std::int32_t nTrans, Bstr* pErrorDescr) override
    {
        if (!pErrorDescr) return Platform::E_INVALIDARG;
        *pErrorDescr = Bstr();
        return Platform::ComBoundary([&] {
            ValidateTransition(nTrans, pErrorDescr);
            return pErrorDescr->IsNull() ? Platform::S_OK : Platform::S_FALSE;
        });
    }
    HRESULT CreatePropertyPages(Platform::IUnknown* pPSC, std::int32_t nTrns) override
    {
        return Platform::ComBoundary([&] { return CreatePages(pPSC, nTrns); });
    }
    HRESULT RealTransitionNumber(std::int32_t nTrans, std::int32_t* nRealTrans) override
    {
        if (!nRealTrans) return Platform::E_INVALIDARG;
        return Platform::ComBoundary([&] {
            *nRealTrans = RealTransition(nTrans);
            return Platform::S_OK;
        });
    }
    HRESULT get_Category(std::int32_t* pVal) override
    {
        if (!pVal) return Platform::E_INVALIDARG;
        *pVal = Category();
        return Platform::S_OK;
    }

private:
    HRESULT Bitmap(int size, std::int32_t n, std::uint32_t* pVal) const
    {
        if (!pVal) return Platform::E_INVALIDARG;
        *pVal = BitmapHandle(size, n);
        return Platform::S_OK;
    }
};

} // namespace KELvo::FlowStep
