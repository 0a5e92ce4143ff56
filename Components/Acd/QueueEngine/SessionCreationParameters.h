// What a client fills in before opening a session (an agent's OpenAgentSessionEx, a
// queue's OpenCustomerSessionEx): identifier, type, address, restorable flag and the
// properties the session starts with. The string fields are plain values one client
// fills before use; the property set has its own lock.
#pragma once
#include "Components/Acd/QueueEngine/ObjectRecords.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <mutex>
#include <set>
#include <vector>

namespace KELvo::Acd {

class CSessionCreationParameters final
    : public Platform::ComObject<CSessionCreationParameters, Platform::DispatchImpl<IACDSessionCreationParameters>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDSessionCreationParameters>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    // A parameters object holding the four values as given (the address limit applies
    // only to put Address); no properties yet.
    static Platform::ComPtr<IACDSessionCreationParameters> Create(const Platform::Bstr& sessionId, const Platform::Bstr& type,
                                                                  const Platform::Bstr& address,
                                                                  Platform::VARIANT_BOOL restorable);

    Platform::HRESULT get_SessionID(Platform::Bstr* id) override;
    Platform::HRESULT put_SessionID(const Platform::Bstr& id) override;
    Platform::HRESULT get_Type(Platform::Bstr* type) override;
    Platform::HRESULT put_Type(const Platform::Bstr& type) override;
    Platform::HRESULT get_Address(Platform::Bstr* address) override;
    // At most 100 characters (0x80050910); a longer one leaves the old address.
    Platform::HRESULT put_Address(const Platform::Bstr& address) override;
    Platform::HRESULT get_IsRestorable(Platform::VARIANT_BOOL* restorable) override;
    Platform::HRESULT put_IsRestorable(Platform::VARIANT_BOOL restorable) override;
    // An unknown name: E_INVALIDARG.
    Platform::HRESULT get_Property(const Platform::Bstr& name, Platform::Variant* value) override;
    // A run-time property (a copy through any reference); a blank name or a null value
    // pointer: E_INVALIDARG.
    Platform::HRESULT put_Property(const Platform::Bstr& name, const Platform::Variant* value) override;
    // As put Property, and the name is stored with the session.
    Platform::HRESULT SaveProperty(const Platform::Bstr& name, const Platform::Variant& value) override;
    // Persistent: the saved names; Any: every name; any other type: the names not saved.
    Platform::HRESULT get_PropertyNames(ACDPropType type, Platform::Variant* names) override;

    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    Platform::HRESULT Put(const Platform::Bstr& name, const Platform::Variant* value, bool persistent);

    CModuleLock moduleLock_;
    Platform::Bstr sessionId_, type_, address_;
    Platform::VARIANT_BOOL restorable_ = Platform::VARIANT_FALSE;
    std::mutex lock_;
    PropertyMap values_;
    std::set<std::u16string> persistent_;
};

// The parameters' property names of one kind, in their order. A result that is not an array
// of VARIANTs raises E_FAIL "Assertion failed - vtPropNames.vt==(VT_ARRAY|VT_VARIANT)", a name
// that is not a string E_FAIL "Assertion failed - names[l].vt == VT_BSTR"; a failing getter
// raises its code.
std::vector<Platform::Bstr> CreationParameterNames(IACDSessionCreationParameters* parameters, ACDPropType type);

// A new session's record from the parameters: `number`, started `now`, their identifier (a
// new GUID text when empty), type, address and restorable flag (persisted when restorable);
// the persistent names go into the persistent set, the others in as run-time values.
void NewSessionRecord(CSessionRecord& record, std::int32_t number, IACDSessionCreationParameters* parameters, double now);

// A new request's own fields from the parameters: its customer identifier from their
// property "CustomerID" (when there is one that is not empty, as text) and its relative
// priority from "Priority" (when there is one, as a 32-bit integer; otherwise the default).
// A value that does not convert raises the conversion's code.
void TakeRequestFields(CCustomerSessionRecord& record, IACDSessionCreationParameters* parameters);

} // namespace KELvo::Acd
