#include "Components/Locus/LocatorCollections.h"

#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"

#include <new>

namespace KELvo::Locus {

namespace {

using Platform::ComPtr;
using Platform::ULONG;

// The list every clone and variant enumerator of one collection or enumerator shares; the
// last of them to go releases the records.
template <class Elem>
using SharedList = std::shared_ptr<const LocatorList<Elem>>;

// Writing one element into the caller's array: the record itself for the record
// enumerators, its IDispatch in a variant for IEnumVARIANT.
template <class Elem>
HRESULT WriteElement(Elem* record, Elem** slot) noexcept
{
    record->AddRef();
    *slot = record;
    return Platform::S_OK;
}
template <class Elem>
HRESULT WriteElement(Elem* record, Platform::Variant* slot) noexcept
{
    try {
        ComPtr<Platform::IDispatch> dispatch;
        HRESULT hr = record->QueryInterface(Platform::IID_IDispatch, dispatch.PutVoid());
        if (Platform::FAILED(hr)) return hr;
        *slot = Platform::Variant(dispatch.Get());
        return Platform::S_OK;
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
}
template <class Elem>
void UnwriteElement(Elem** slot) noexcept
{
    if (*slot) (*slot)->Release();
    *slot = nullptr;
}
inline void UnwriteElement(Platform::Variant* slot) noexcept { *slot = Platform::Variant(); }

// An enumerator (Itf) over a shared list of Elem, writing Out elements.
template <class Itf, class Elem, class Out>
class CLocatorEnum final : public Platform::ComObject<CLocatorEnum<Itf, Elem, Out>, Itf> {
public:
    static constexpr bool aggregatable = false;
    CLocatorEnum(SharedList<Elem> list, std::size_t position) : m_list(std::move(list)), m_position(position) {}

    HRESULT Next(ULONG celt, Out* rgelt, ULONG* pceltFetched) override
    {
        if (!rgelt || (celt != 1 && !pceltFetched)) return Platform::E_POINTER;
        if (pceltFetched) *pceltFetched = 0;
        if (!m_list) return Platform::E_FAIL;
        ULONG written = 0;
        while (written < celt && m_position + written < m_list->size()) {
            HRESULT hr = WriteElement((*m_list)[m_position + written].Get(), &rgelt[written]);
            if (Platform::FAILED(hr)) {
                for (ULONG i = 0; i < written; ++i)
                    UnwriteElement(&rgelt[i]);
                return hr;
            }
            ++written;
        }
        m_position += written;
        if (pceltFetched) *pceltFetched = written;
        return written < celt ? Platform::S_FALSE : Platform::S_OK;
    }

    HRESULT Skip(ULONG celt) override
    {
        const std::size_t left = m_list ? m_list->size() - m_position : 0;
        if (celt > left) {
            m_position += left;
            return Platform::S_FALSE;
        }
        m_position += celt;
        return Platform::S_OK;
    }

    HRESULT Reset() override
    {
        if (!m_list) return Platform::E_FAIL;
        m_position = 0;
        return Platform::S_OK;
    }

    HRESULT Clone(Itf** ppEnum) override
    {
        if (!ppEnum) return Platform::E_POINTER;
        *ppEnum = nullptr;
        return Platform::ComBoundary([&] {
            *ppEnum = static_cast<Itf*>(CLocatorEnum::Make(m_list, m_position).Detach());
            return Platform::S_OK;
        });
    }

private:
    CModuleLock m_moduleLock;
    const SharedList<Elem> m_list;
    std::size_t m_position;
};

template <class Elem>
using RecordEnum = CLocatorEnum<typename LocatorFamily<Elem>::Enumerator, Elem, Elem*>;
template <class Elem>
using VariantEnum = CLocatorEnum<Platform::IEnumVARIANT, Elem, Platform::Variant>;

template <class Elem>
class CLocatorCollection final
    : public Platform::ComObject<CLocatorCollection<Elem>,
                                 Platform::DispatchImpl<typename LocatorFamily<Elem>::Collection>,
                                 Platform::Via<Platform::IDispatch,
                                               Platform::DispatchImpl<typename LocatorFamily<Elem>::Collection>>,
                                 Platform::ISupportErrorInfo> {
    using Collection = typename LocatorFamily<Elem>::Collection;

public:
    static constexpr bool aggregatable = false;
    explicit CLocatorCollection(SharedList<Elem> list) : m_list(std::move(list)) {}

    HRESULT get_Count(std::int32_t* pvarCount) override
    {
        if (!pvarCount) return Platform::E_POINTER;
        *pvarCount = static_cast<std::int32_t>(m_list->size());
        return Platform::S_OK;
    }

    HRESULT get_Item(std::int32_t varIndex, Elem** pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = nullptr;
        if (varIndex < 0 || static_cast<std::size_t>(varIndex) >= m_list->size()) return Platform::E_INVALIDARG;
        return WriteElement((*m_list)[static_cast<std::size_t>(varIndex)].Get(), pVal);
    }

    HRESULT get__NewEnum(Platform::IUnknown** ppUnknown) override
    {
        if (!ppUnknown) return Platform::E_POINTER;
        *ppUnknown = nullptr;
        return Platform::ComBoundary([&] {
            *ppUnknown = static_cast<Platform::IEnumVARIANT*>(VariantEnum<Elem>::Make(m_list, 0).Detach());
            return Platform::S_OK;
        });
    }

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == Platform::IidOf<Collection>() ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    CModuleLock m_moduleLock;
    const SharedList<Elem> m_list;
};

} // namespace

template <class Elem>
HRESULT MakeLocatorCollection(LocatorList<Elem> list, typename LocatorFamily<Elem>::Collection** out)
{
    if (!out) return Platform::E_POINTER;
    *out = nullptr;
    try {
        auto shared = std::make_shared<const LocatorList<Elem>>(std::move(list));
        *out = static_cast<typename LocatorFamily<Elem>::Collection*>(
            CLocatorCollection<Elem>::Make(std::move(shared)).Detach());
        return Platform::S_OK;
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
}

template <class Elem>
HRESULT MakeLocatorEnumerator(LocatorList<Elem> list, typename LocatorFamily<Elem>::Enumerator** out)
{
    if (!out) return Platform::E_POINTER;
    *out = nullptr;
    try {
        auto shared = std::make_shared<const LocatorList<Elem>>(std::move(list));
        *out = static_cast<typename LocatorFamily<Elem>::Enumerator*>(
            RecordEnum<Elem>::Make(std::move(shared), 0).Detach());
        return Platform::S_OK;
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
}

template HRESULT MakeLocatorCollection<ILmUserInfo>(LocatorList<ILmUserInfo>, ILmUsers**);
template HRESULT MakeLocatorCollection<ILmTerminalInfo>(LocatorList<ILmTerminalInfo>, ILmTerminals**);
template HRESULT MakeLocatorCollection<ILmLineInfo>(LocatorList<ILmLineInfo>, ILmLines**);
template HRESULT MakeLocatorEnumerator<ILmUserInfo>(LocatorList<ILmUserInfo>, IEnumLmUser**);
template HRESULT MakeLocatorEnumerator<ILmTerminalInfo>(LocatorList<ILmTerminalInfo>, IEnumLmTerminal**);
template HRESULT MakeLocatorEnumerator<ILmLineInfo>(LocatorList<ILmLineInfo>, IEnumLmLine**);

} // namespace KELvo::Locus
