#include "Components/Loom/ContextObject.h"

#include "Components/Loom/ContextSlots.h"
#include "Components/Loom/LoomModule.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <memory>
#include <mutex>
#include <semaphore>

namespace KELvo::Loom {

using namespace Platform;

namespace {

// The properties every member has: readable, writable, of any type, never callable.
constexpr DWORD kMemberProperties = fdexPropCanGet | fdexPropCanPut | fdexPropCanPutRef | fdexPropNoSideEffects |
                                    fdexPropDynamicType | fdexPropCannotCall | fdexPropCannotConstruct |
                                    fdexPropCannotSourceEvents;

using AccessSemaphore = std::binary_semaphore;

// Holds the bag's access lock; its destruction, on whichever thread drops the last
// reference, gives the lock back. It shares the semaphore so that it may outlive the bag.
class CLockToken final : public ComObject<CLockToken, IUnknown> {
public:
    static constexpr bool aggregatable = false;
    explicit CLockToken(std::shared_ptr<AccessSemaphore> lock) : lock_(std::move(lock)) {}
    ~CLockToken() override { lock_->release(); }

private:
    std::shared_ptr<AccessSemaphore> lock_;
    ServerLock serverLock_{Module()};
};

// The IDispatchEx half of the bag, kept apart from IAccessLock so each keeps its own
// IDispatch.
class ContextBag : public IDispatchEx {
public:
    HRESULT GetTypeInfoCount(UINT* pctinfo) override
    {
        if (!pctinfo) return ReportResult(E_POINTER);
        *pctinfo = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override
    {
        if (!ppTInfo) return ReportResult(E_POINTER);
        *ppTInfo = nullptr;
        if (iTInfo != 0) return ReportResult(DISP_E_BADINDEX);
        std::lock_guard lock(mutex_);
        return ReportResult(ComBoundary([&] {
            return MakeTypeInfo(TKIND_DISPATCH, GUID_NULL, u"", lcid, slots_.Variables(), ppTInfo);
        }));
    }
    HRESULT GetIDsOfNames(REFIID riid, const char16_t* const* names, UINT cNames, LCID, DISPID* ids) override
    {
        if (!ids) return ReportResult(E_POINTER);
        for (UINT i = 0; i < cNames; ++i)
            ids[i] = DISPID_UNKNOWN;
        if (cNames != 1) return ReportResult(DISP_E_UNKNOWNNAME);
        if (riid != GUID_NULL) return ReportResult(DISP_E_UNKNOWNINTERFACE);
        if (!names || !names[0]) return ReportResult(DISP_E_UNKNOWNNAME);
        // Naming a member through plain IDispatch creates it.
        return GetDispID(Bstr(names[0]), fdexNameEnsure, &ids[0]);
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* params, Variant* result,
                   EXCEPINFO* excep, UINT*) override
    {
        if (riid != GUID_NULL) return ReportResult(DISP_E_UNKNOWNINTERFACE);
        return InvokeEx(id, lcid, wFlags, params, result, excep, nullptr);
    }

    HRESULT GetDispID(const Bstr& name, DWORD grfdex, DISPID* pid) override
    {
        if (!pid) return ReportResult(E_POINTER);
        *pid = DISPID_UNKNOWN;
        if (name.IsNull()) return ReportResult(DISP_E_UNKNOWNNAME);
        std::lock_guard lock(mutex_);
        // The case flags have no effect: names never differ by case alone.
        return ReportResult(ComBoundary([&] { return slots_.Find(name.View(), grfdex & fdexNameEnsure, pid); }));
    }
    HRESULT InvokeEx(DISPID id, LCID, WORD wFlags, DISPPARAMS* pdp, Variant* pvarRes, EXCEPINFO*,
                     IServiceProvider*) override
    {
        if (pvarRes) pvarRes->Clear();
        const UINT args = pdp ? pdp->cArgs : 0;
        if (args != 0 && !pdp->rgvarg) return ReportResult(E_INVALIDARG);
        std::lock_guard lock(mutex_);
        return ReportResult(ComBoundary([&]() -> HRESULT {
            if (id == DISPID_VALUE) {
                if (args != 0) return DISP_E_MEMBERNOTFOUND;
                if (!pvarRes) return E_POINTER;
                Bstr text;
                if (HRESULT hr = slots_.Text(&text); FAILED(hr)) return hr;
                pvarRes->SetStr(std::move(text));
                return S_OK;
            }
            Variant* value = slots_.Value(id);
            if (!value) return DISP_E_MEMBERNOTFOUND;
            // The get test comes first, so a method call that may also read reads.
            if (wFlags & DISPATCH_PROPERTYGET) {
                if (args != 0) return DISP_E_BADPARAMCOUNT;
                if (pvarRes) *pvarRes = *value;
                return S_OK;
            }
            if (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
                if (args != 1) return DISP_E_BADPARAMCOUNT;
                // A by-reference argument is stored by value: the caller's storage is gone
                // once the call returns.
                Variant copy;
                if (HRESULT hr = pdp->rgvarg[0].Dereference(&copy); FAILED(hr)) return hr;
                *value = std::move(copy);
                return S_OK;
            }
            return DISP_E_MEMBERNOTFOUND;
        }));
    }
    HRESULT DeleteMemberByName(const Bstr& name, DWORD) override
    {
        DISPID id = DISPID_UNKNOWN;
        if (HRESULT hr = GetDispID(name, 0, &id); FAILED(hr)) return hr;
        // Another thread may act on the member between the two steps; the delete then
        // answers for what it finds.
        return DeleteMemberByDispID(id);
    }
    HRESULT DeleteMemberByDispID(DISPID id) override
    {
        std::lock_guard lock(mutex_);
        return ReportResult(slots_.Delete(id));
    }
    HRESULT GetMemberProperties(DISPID id, DWORD grfdexFetch, DWORD* pgrfdex) override
    {
        if (!pgrfdex) return ReportResult(E_POINTER);
        *pgrfdex = 0;
        std::lock_guard lock(mutex_);
        if (!slots_.Value(id)) return ReportResult(DISP_E_MEMBERNOTFOUND);
        *pgrfdex = grfdexFetch & kMemberProperties;
        return S_OK;
    }
    HRESULT GetMemberName(DISPID id, Bstr* pbstrName) override
    {
        if (!pbstrName) return ReportResult(E_POINTER);
        *pbstrName = Bstr();
        std::lock_guard lock(mutex_);
        const std::u16string* name = slots_.Name(id);
        if (!name) return ReportResult(DISP_E_MEMBERNOTFOUND);
        return ReportResult(ComBoundary([&] { *pbstrName = Bstr(*name); }));
    }
    HRESULT GetNextDispID(DWORD, DISPID id, DISPID* pid) override
    {
        if (!pid) return ReportResult(E_POINTER);
        std::lock_guard lock(mutex_);
        return slots_.Next(id, pid);
    }
    HRESULT GetNameSpaceParent(IUnknown** ppunk) override
    {
        if (!ppunk) return ReportResult(E_POINTER);
        *ppunk = nullptr;
        return S_OK;
    }

protected:
    ContextBag() = default;
    ~ContextBag() = default;

private:
    std::mutex mutex_; // guards slots_
    ContextSlots slots_;
};

class CContextObject final : public ComObject<CContextObject, ContextBag, Via<IDispatch, ContextBag>,
                                              DispatchImpl<IAccessLock>,
                                              ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    HRESULT GetLock(IUnknown** ret) override
    {
        if (!ret) return ReportResult(E_POINTER);
        *ret = nullptr;
        return ReportResult(ComBoundary([&] {
            ComPtr<CLockToken> token = CLockToken::Make(lock_);
            // Taken after the token is made, so a failure to make it leaves the lock free.
            lock_->acquire();
            *ret = token.Detach();
        }));
    }

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IDispatch ? S_OK : S_FALSE; }

private:
    std::shared_ptr<AccessSemaphore> lock_ = std::make_shared<AccessSemaphore>(1);
    ServerLock serverLock_{Module()};
};

} // namespace

HRESULT CreateContextObject(IUnknown* outer, REFIID riid, void** ppv)
{
    return CContextObject::CreateInstance(outer, riid, ppv);
}

} // namespace KELvo::Loom
