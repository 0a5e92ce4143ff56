// The collection in which the directory hands out several objects (class UdObjects): an
// ordered, fixed array filled before it is handed out, with an enumerator over it.
#pragma once
#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Variant.h"

#include <memory>
#include <vector>

namespace KELvo::AccountBookClient {

using Platform::HRESULT;

class CUdObjects final
    : public Platform::ComObject<CUdObjects, Platform::DispatchImpl<IUdObjects>,
                                 Platform::Via<Platform::IDispatch, IUdObjects>, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    explicit CUdObjects(std::vector<Platform::ComPtr<IUdObject>> objects);

    HRESULT get_Count(std::int32_t* plCount) override;
    // From 0; a negative index or one not below Count is E_INVALIDARG.
    HRESULT get_Item(std::int32_t lIndex, IUdObject** ppObject) override;
    // An IEnumVARIANT of the objects as VT_DISPATCH values, from the first.
    HRESULT get__NewEnum(Platform::IUnknown** ppEnum) override;

    // ISupportErrorInfo: IUdObjects only.
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    Platform::ServerLock serverLock_;
    const std::vector<Platform::ComPtr<IUdObject>> objects_;
    // The same objects as the enumerators hand them out, shared by every enumerator.
    const std::shared_ptr<const std::vector<Platform::Variant>> items_;
};

} // namespace KELvo::AccountBookClient
