/*
 * Loads three kinds of value list and exposes a loaded list as a collection with enumerators. The
 * loaders differ in where the property names come from: a count, a comma-separated text, or the
 * configuration object's own properties. Collections and enumerators copy no list; they refer to
 * the owner's vector and hold a reference on the owner to keep it valid. The list must therefore
 * be complete before a collection is made over it, and stay unchanged afterwards.
 */
#include "Components/Orb/ConstValues/ValueCollections.h"

#include "Components/Orb/ConstValues/ValueReading.h"
#include "Platform/Com/Enum.h"

#include <algorithm>
#include <set>

namespace KELvo::Values {

namespace {

// Reserved properties (the class, the object class, the security descriptor) start so.
constexpr std::u16string_view kReservedPrefix = u"__";
// Room made before the first element is read: a count from the configuration is not
// trusted to size the list, which grows as elements are really read.
constexpr std::size_t kMostReserved = 1024;

// Position over the owner's list; owned by one client, so no lock.
class CValueEnumerator final : public Platform::ComObject<CValueEnumerator, Platform::IEnumVARIANT> {
public:
    static constexpr bool aggregatable = false;

    CValueEnumerator(Platform::IUnknown* owner, const std::vector<Variant>& values, std::size_t position)
        : lock_(Module()), owner_(owner), values_(values), position_(position)
    {
    }

    HRESULT Next(Platform::ULONG celt, Variant* rgVar, Platform::ULONG* pCeltFetched) override
    {
        if (pCeltFetched) *pCeltFetched = 0;
        if (!rgVar && celt) return Platform::E_POINTER;
        // All requested slots are emptied before the first copy, so those past the end of the
        // list, or after a failed copy, are left as VT_EMPTY.
        for (Platform::ULONG i = 0; i < celt; ++i) rgVar[i].Clear();
        Platform::ULONG fetched = 0;
        const HRESULT hr = Platform::ComBoundary([&] {
            // The count and the position advance together, after a copy has succeeded. With 5
            // values and position 3, a request for 4 copies 2, leaves the position at 5 and
            // returns S_FALSE.
            for (; fetched < celt && position_ < values_.size(); ++fetched, ++position_)
                rgVar[fetched] = values_[position_];
        });
        // Set before the failure check, so a caller learns how many elements were copied even when
        // a later copy failed.
        if (pCeltFetched) *pCeltFetched = fetched;
        if (Platform::FAILED(hr)) return hr;
        return fetched == celt ? Platform::S_OK : Platform::S_FALSE;
    }
    HRESULT Skip(Platform::ULONG celt) override
    {
        // Stops at the end instead of passing it: with 5 values and position 3, Skip(2) returns
        // S_OK and Skip(3) returns S_FALSE, both leaving position 5. Skip(0) succeeds even at the
        // end.
        for (Platform::ULONG i = 0; i < celt; ++i) {
            if (position_ >= values_.size()) return Platform::S_FALSE;
            ++position_;
        }
        return Platform::S_OK;
    }
    HRESULT Reset() override
    {
        position_ = 0;
        return Platform::S_OK;
    }
    HRESULT Clone(Platform::IEnumVARIANT** ppEnum) override
    {
        if (!ppEnum) return Platform::E_POINTER;
        *ppEnum = nullptr;
        // The clone starts at the current position and then moves independently, sharing only the
        // owner and its list.
        return Platform::ComBoundary(
            [&] { *ppEnum = CValueEnumerator::Make(owner_.Get(), values_, position_).Detach(); });
    }

private:
    Platform::ServerLock lock_;
    // Keeps alive the object that values_ lies in; without it the reference would dangle once the
    // client released the value.
    const ComPtr<Platform::IUnknown> owner_;
    const std::vector<Variant>& values_; // the owner's, which never changes after Load
    std::size_t position_;
};

class CValueCollection final
    : public Platform::ComObject<CValueCollection, Platform::DispatchImpl<IValueCollection>,
                                 Platform::Via<Platform::IDispatch, IValueCollection>, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    CValueCollection(Platform::IUnknown* owner, const std::vector<Variant>& values)
        : lock_(Module()), owner_(owner), values_(values)
    {
    }

    // Out of range: E_INVALIDARG without error information.
    HRESULT get_Item(std::int32_t lIndex, Variant* pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        pVal->Clear();
        // Indexes are zero-based: with 3 values, 0 to 2 are accepted, while -1 and 3 are refused.
        // The output has already been cleared by then.
        if (lIndex < 0 || static_cast<std::size_t>(lIndex) >= values_.size()) return Platform::E_INVALIDARG;
        return Platform::ComBoundary([&] { *pVal = values_[static_cast<std::size_t>(lIndex)]; });
    }
    HRESULT _NewEnum(Platform::IUnknown** ppEnum) override
    {
        if (!ppEnum) return Platform::E_POINTER;
        *ppEnum = nullptr;
        return Platform::ComBoundary([&] { *ppEnum = NewEnumerator().Detach(); });
    }
    HRESULT get_Count(std::int32_t* pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = static_cast<std::int32_t>(values_.size());
        return Platform::S_OK;
    }
    HRESULT EnumerateValues(Platform::IEnumVARIANT** ppEnum) override
    {
        if (!ppEnum) return Platform::E_POINTER;
        *ppEnum = nullptr;
        return Platform::ComBoundary([&] { *ppEnum = NewEnumerator().Detach(); });
    }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return riid == IID_IValueCollection ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    // The enumerator is given the list's owner, not this collection, so it stays usable after the
    // collection is released.
    ComPtr<CValueEnumerator> NewEnumerator() { return CValueEnumerator::Make(owner_.Get(), values_, 0); }

    Platform::ServerLock lock_;
    const ComPtr<Platform::IUnknown> owner_;
    const std::vector<Variant>& values_;
};

// The names of a ValueList text.
std::vector<std::u16string> SplitValueList(std::u16string_view text)
{
    std::vector<std::u16string> names;
    std::size_t start = 0;
    // Empty names between commas are kept, but a trailing comma adds none, because start then
    // equals the size: "a,,b," gives "a", "" and "b". Spaces are not trimmed, and an empty text
    // gives no names.
    while (start < text.size()) {
        const std::size_t comma = text.find(u',', start);
        // For the last name comma is npos, and the very large length that results is clamped by
        // substr to the rest of the text.
        names.emplace_back(text.substr(start, comma - start));
        if (comma == std::u16string_view::npos) break;
        start = comma + 1;
    }
    return names;
}

} // namespace

// The owner must be the object that contains values, since the reference taken on it is all that
// keeps the list in place.
ComPtr<IValueCollection> MakeValueCollection(Platform::IUnknown* owner, const std::vector<Variant>& values)
{
    return ComPtr<IValueCollection>(CValueCollection::Make(owner, values).Get());
}

void CValueArray::LoadFrom(IConfigObjectReader* reader)
{
    const std::int32_t count = ReadProperty(reader, Bstr(u"Count"), Platform::VT_I4).I4();
    // Refused before the conversion to size_t below, where a negative count would become a huge
    // one. Zero is accepted and loads an empty list.
    if (count < 0) ThrowComError(Platform::E_INVALIDARG);
    values_.reserve(std::min<std::size_t>(static_cast<std::size_t>(count), kMostReserved));
    // Elements are properties named by their decimal index: a count of 3 reads "0", "1" and "2",
    // in that order.
    for (std::int32_t i = 0; i < count; ++i)
        values_.push_back(ReadFreeValue(reader, Bstr::FromUtf8(std::to_string(i))));
}

void CValueList::LoadFrom(IConfigObjectReader* reader)
{
    const Bstr list = ReadProperty(reader, Bstr(u"List"), Platform::VT_BSTR).Str();
    // The text's order and its repeats are preserved, so "b,a,b" gives three values, with b read
    // twice.
    for (const std::u16string& name : SplitValueList(list.View())) values_.push_back(ReadFreeValue(reader, Bstr(name)));
}

// Works in two passes: the names are gathered and filtered first, then their values are read
// through the reader, which can load referenced objects. The set makes the order that of UTF-16
// code units, not of the configuration: "10" comes before "9", and "B" before "a". A name met
// twice is read once.
void CValueEnum::LoadFrom(IConfigObjectReader* reader)
{
    ComPtr<IConfigObject> object;
    if (HRESULT hr = reader->get_ConfigObject(object.Put()); Platform::FAILED(hr))
        ThrowComErrorFromObject(hr, reader, IID_IConfigObjectReader);
    // The properties are read by count and index: at a hot restart the object belongs to the
    // committing connection, in the process that commits, and a property enumerator's Next
    // does not cross processes (it would fail there, and the value would load empty).
    ComPtr<IConfigProperties> properties;
    if (HRESULT hr = object->get_Properties(properties.Put()); Platform::FAILED(hr))
        ThrowComErrorFromObject(hr, object.Get(), IID_IConfigObject);
    // Success with a null pointer is treated as an error, so the calls below can rely on the
    // interface.
    if (!properties) ThrowComError(Platform::E_UNEXPECTED);
    std::int32_t count = 0;
    if (HRESULT hr = properties->get_Count(&count); Platform::FAILED(hr))
        ThrowComErrorFromObject(hr, properties.Get(), IID_IConfigProperties);
    // The pending names live only in this call, on the loading thread: no lock is needed.
    std::set<std::u16string> pending;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IConfigProperty> property;
        if (HRESULT hr = properties->get_Item(Variant(i), property.Put()); Platform::FAILED(hr))
            ThrowComErrorFromObject(hr, properties.Get(), IID_IConfigProperties);
        if (!property) ThrowComError(Platform::E_UNEXPECTED);
        Bstr name;
        if (HRESULT hr = property->get_Name(&name); Platform::FAILED(hr))
            ThrowComErrorFromObject(hr, property.Get(), IID_IConfigProperty);
        // Both underscores are needed to exclude a name: "__x" is left out, "_x" is loaded.
        if (!name.View().starts_with(kReservedPrefix)) pending.emplace(name.View());
    }
    for (const std::u16string& name : pending) values_.push_back(ReadFreeValue(reader, Bstr(name)));
}

} // namespace KELvo::Values
