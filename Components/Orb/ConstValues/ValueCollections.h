// The collection value classes: ValueArray (properties "0" .. "Count - 1"), ValueList (the
// properties named in the comma-separated "List") and ValueEnum (every property not
// reserved, in name order). Each keeps an ordered list of values, each unwrapped, filled
// by Load and never changed afterwards; its value is a collection object (IValueCollection)
// over that list, which hands out enumerators (IEnumVARIANT). Collection objects and
// enumerators keep the value object, and so the list, alive.
#pragma once
#include "Components/Common/Module/ComErrors.h"
#include "Components/Orb/ConstValues/ValueObject.h"

#include <vector>

namespace KELvo::Values {

// A collection object over `values`, holding `owner` (the object that owns them) alive.
ComPtr<IValueCollection> MakeValueCollection(Platform::IUnknown* owner, const std::vector<Variant>& values);

template <class Impl>
class CCollectionValue : public CValueObject<Impl> {
public:
    // The manager records the objects that read a collection as its referrers.
    static constexpr std::int32_t kRegisterFlags = 1;

    // A new collection object over the list, as VT_DISPATCH.
    HRESULT get_Value(Variant* pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        return Platform::ComBoundary([&] {
            const ComPtr<IValueCollection> collection = MakeValueCollection(this->ControllingUnknown(), values_);
            *pVal = Variant(static_cast<Platform::IDispatch*>(collection.Get()));
        });
    }
    // A new collection object asked for iid (E_NOINTERFACE with error information).
    HRESULT GetInterface(REFIID iid, void** ppv) override
    {
        if (!ppv) return Platform::E_POINTER;
        *ppv = nullptr;
        return Platform::ComBoundary([&] {
            const ComPtr<IValueCollection> collection = MakeValueCollection(this->ControllingUnknown(), values_);
            if (HRESULT hr = collection->QueryInterface(iid, ppv); Platform::FAILED(hr)) ThrowComError(hr);
        });
    }

protected:
    std::vector<Variant> values_;
};

class CValueArray final : public CCollectionValue<CValueArray> {
public:
    // "Count" as VT_I4 (a negative count fails with E_INVALIDARG before anything else is
    // read), then each numbered property, appended as it is read.
    void LoadFrom(IConfigObjectReader* reader);
};

class CValueList final : public CCollectionValue<CValueList> {
public:
    // "List" as VT_BSTR, then each name in it in order, exactly as written: the text splits
    // at every comma; an empty text holds no name, a final comma ends the list, and a
    // leading comma or two in a row give an empty name.
    void LoadFrom(IConfigObjectReader* reader);
};

class CValueEnum final : public CCollectionValue<CValueEnum> {
public:
    // The configuration object's properties, without those whose name begins with "__",
    // read in ascending order of their names (compared by UTF-16 code units, so case
    // matters). The walk of the properties ends at the first answer of Next that is not
    // S_OK.
    void LoadFrom(IConfigObjectReader* reader);
};

} // namespace KELvo::Values
