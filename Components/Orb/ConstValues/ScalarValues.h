// The scalar value classes: StringValue and NumberValue ("Value" as a text or a 32-bit
// number), ConcatenationValue ("First" followed by "Second"), and KVPairValue ("Key" and a
// "Value" of any kind, unwrapped), whose value is a key-value pair object (IKVPair) made
// on demand.
#pragma once
#include "Components/Orb/ConstValues/ValueObject.h"

namespace KELvo::Values {

// Value is a copy of the stored VARIANT (empty before Load); GetInterface answers E_FAIL.
template <class Impl>
class CStoredValue : public CValueObject<Impl> {
public:
    static constexpr std::int32_t kRegisterFlags = 0;

    HRESULT get_Value(Variant* pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        return Platform::ComBoundary([&] { *pVal = value_; });
    }
    HRESULT GetInterface(REFIID, void** ppv) override
    {
        if (ppv) *ppv = nullptr;
        return Platform::E_FAIL;
    }

protected:
    Variant value_;
};

// "Value" as VT_BSTR, kept up to its first NUL.
class CStringValue final : public CStoredValue<CStringValue> {
public:
    void LoadFrom(IConfigObjectReader* reader);
};

// "Value" as VT_I4.
class CNumberValue final : public CStoredValue<CNumberValue> {
public:
    void LoadFrom(IConfigObjectReader* reader);
};

// "First" then "Second", both VT_BSTR, joined without a separator.
class CConcatenationValue final : public CStoredValue<CConcatenationValue> {
public:
    void LoadFrom(IConfigObjectReader* reader);
};

class CKVPairValue final : public CValueObject<CKVPairValue> {
public:
    // The manager records the objects that read a pair as its referrers.
    static constexpr std::int32_t kRegisterFlags = 1;

    // "Key" as VT_BSTR, kept before "Value" is read as stored and unwrapped.
    void LoadFrom(IConfigObjectReader* reader);

    // A new key-value pair object of the key and value, as VT_DISPATCH.
    HRESULT get_Value(Variant* pVal) override;
    // A new key-value pair object, asked for iid.
    HRESULT GetInterface(REFIID iid, void** ppv) override;

private:
    Bstr key_;
    Variant value_;
};

// The key-value pair object: its own copies of a key and a value. Key is its default
// member, so a scalar conversion of a pair gives its key.
class CKVPairSnapshot final
    : public Platform::ComObject<CKVPairSnapshot, Platform::DispatchImpl<IKVPair>,
                                 Platform::Via<Platform::IDispatch, IKVPair>, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    CKVPairSnapshot(const Bstr& key, const Variant& value);

    HRESULT get_Key(Bstr* pVal) override;
    HRESULT get_Value(Variant* pVal) override;
    // The value's object asked for iid when the value is exactly VT_DISPATCH or VT_UNKNOWN
    // and holds one; E_FAIL for any other value.
    HRESULT GetInterface(REFIID iid, void** ppv) override;

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    Platform::ServerLock lock_;
    const Bstr key_;
    const Variant value_;
};

} // namespace KELvo::Values
