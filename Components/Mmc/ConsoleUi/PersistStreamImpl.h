// The persisted property bag a snap-in's component data writes into the console document:
// named values, saved in name order (UTF-16 code units, a prefix first, the null name
// before all) as
//     count (4) { name length (4, bytes with the terminating zero; 0 for null) name
//                 value type (2) value }
// little-endian. Values of 1, 2, 4 and 8 bytes are written as they are; objects (VT_UNKNOWN,
// VT_DISPATCH) with their class and their own stream (a null object as the null class);
// every other type as text, in the name's form.
//
// Used as an entry of the snap-in's ComObject list (it answers IPersistStream); the snap-in
// supplies GetClassID.
#pragma once
#include "Platform/Com/Persist.h"
#include "Platform/Com/Variant.h"

#include <map>
#include <optional>
#include <string>

namespace KELvo {

using Platform::HRESULT;

// A property name in the bags' order: std::optional orders the null name first and
// std::u16string by code units with a prefix first.
using PropertyName = std::optional<std::u16string>;
PropertyName NameOf(const Platform::Bstr& name);

class CPersistStreamImpl : public Platform::IPersistStream {
public:
    HRESULT IsDirty() override { return dirty_ ? Platform::S_OK : Platform::S_FALSE; }
    HRESULT Load(Platform::IStream* stream) override;
    HRESULT Save(Platform::IStream* stream, Platform::BOOL clearDirty) override;
    HRESULT GetSizeMax(std::uint64_t* size) override;

    // The stored value; false when the name is absent.
    bool GetValue(const Platform::Bstr& name, Platform::Variant* value) const;
    // Stores the value; a new name or a different value marks the bag dirty.
    void SetValue(const Platform::Bstr& name, const Platform::Variant& value);
    const std::map<PropertyName, Platform::Variant>& Values() const { return values_; }

private:
    std::map<PropertyName, Platform::Variant> values_;
    bool dirty_ = false;
};

// The pieces of the format, for the bag and for whoever reads what it wrote.
HRESULT WritePropertyName(Platform::IStream* stream, const PropertyName& name);
HRESULT ReadPropertyName(Platform::IStream* stream, PropertyName* name);
HRESULT WritePropertyValue(Platform::IStream* stream, const Platform::Variant& value);
HRESULT ReadPropertyValue(Platform::IStream* stream, Platform::Variant* value);

} // namespace KELvo
