#include "Components/Orb/ServiceContexts.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/Object.h"

#include <algorithm>

namespace KELvo::Orb {

namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::IDispatchEx;
using Platform::REFIID;

class CServiceCtx final
    : public Platform::ComObject<CServiceCtx, Platform::DispatchImpl<IServiceCtx>,
                                 Platform::Via<Platform::IDispatch, IServiceCtx>, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    CServiceCtx(const Bstr& name, IDispatchEx* context) : name_(name), context_(context) {}

    HRESULT get_Name(Bstr* pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        return Platform::ComBoundary([&] { *pVal = name_; });
    }
    HRESULT get_Context(IDispatchEx** pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = ComPtr<IDispatchEx>(context_).Detach();
        return Platform::S_OK;
    }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return riid == IID_IServiceCtx ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    const Bstr name_;
    const ComPtr<IDispatchEx> context_;
};

// Owned by one client: no lock.
class CServiceCtxEnum final : public Platform::ComObject<CServiceCtxEnum, IEnumServiceCtx> {
public:
    static constexpr bool aggregatable = false;

    CServiceCtxEnum(std::vector<ServiceEntry> entries, std::size_t position)
        : entries_(std::move(entries)), position_(position)
    {
    }

    HRESULT Next(std::uint32_t cElt, IServiceCtx** ppElements, std::uint32_t* pcEltFetched) override
    {
        if (pcEltFetched) *pcEltFetched = 0;
        if (!ppElements && cElt) return Platform::E_POINTER;
        std::fill_n(ppElements, cElt, nullptr);
        std::uint32_t fetched = 0;
        HRESULT hr = Platform::ComBoundary([&] {
            for (; fetched < cElt && position_ < entries_.size(); ++fetched, ++position_) {
                const auto& [name, context] = entries_[position_];
                ppElements[fetched] = MakeServiceCtx(name, context.Get()).Detach();
            }
        });
        if (pcEltFetched) *pcEltFetched = fetched;
        if (Platform::FAILED(hr)) return hr;
        return fetched < cElt ? Platform::S_FALSE : Platform::S_OK;
    }
    HRESULT Skip(std::uint32_t cElt) override
    {
        for (std::uint32_t i = 0; i < cElt; ++i) {
            if (position_ >= entries_.size()) return Platform::S_FALSE;
            ++position_;
        }
        return Platform::S_OK;
    }
    HRESULT Reset() override
    {
        position_ = 0;
        return Platform::S_OK;
    }
    HRESULT Clone(IEnumServiceCtx** ppEnum) override
    {
        if (!ppEnum) return Platform::E_POINTER;
        *ppEnum = nullptr;
        return Platform::ComBoundary([&] { *ppEnum = CServiceCtxEnum::Make(entries_, position_).Detach(); });
    }

private:
    const std::vector<ServiceEntry> entries_;
    std::size_t position_;
};

// The collection holds only the locator's IAccessLock: with no lock to take, it never
// reaches the table.
class CServices final
    : public Platform::ComObject<CServices, Platform::DispatchImpl<IServices>,
                                 Platform::Via<Platform::IDispatch, IServices>, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    explicit CServices(IAccessLock* locator) : locator_(locator) {}

    HRESULT get_Item(std::int32_t, IServiceCtx** ppCtx) override
    {
        if (!ppCtx) return Platform::E_POINTER;
        *ppCtx = nullptr;
        return Platform::ComBoundary([&] { RefuseWithoutLock(); });
    }
    HRESULT _NewEnum(Platform::IUnknown** ppEnum) override
    {
        if (!ppEnum) return Platform::E_POINTER;
        *ppEnum = nullptr;
        return Platform::ComBoundary([&] { RefuseWithoutLock(); });
    }
    HRESULT get_Count(std::int32_t* pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = 0;
        return Platform::ComBoundary([&] { RefuseWithoutLock(); });
    }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return riid == IID_IServices ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    // Every member needs the locator's lock before it reads the table, and the locator
    // gives out none: each answers GetLock's failure, with its message text.
    [[noreturn]] void RefuseWithoutLock()
    {
        ComPtr<Platform::IUnknown> lock;
        const HRESULT hr = locator_->GetLock(lock.Put());
        ThrowComError(Platform::FAILED(hr) ? hr : Platform::E_NOTIMPL);
    }

    const ComPtr<IAccessLock> locator_;
};

} // namespace

ComPtr<IServiceCtx> MakeServiceCtx(const Bstr& name, IDispatchEx* context)
{
    return ComPtr<IServiceCtx>(CServiceCtx::Make(name, context).Get());
}

ComPtr<IEnumServiceCtx> MakeServiceCtxEnum(std::vector<ServiceEntry> entries)
{
    return ComPtr<IEnumServiceCtx>(CServiceCtxEnum::Make(std::move(entries), 0).Get());
}

ComPtr<IServices> MakeServices(IAccessLock* locator)
{
    return ComPtr<IServices>(CServices::Make(locator).Get());
}

} // namespace KELvo::Orb
