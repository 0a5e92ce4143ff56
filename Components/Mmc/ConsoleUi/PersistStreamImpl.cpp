/*
 * Turns a map of named variants into a byte stream and back. Save writes the count and then each
 * pair through WritePropertyName and WritePropertyValue; Load reads them back through the matching
 * Read functions, so a change of width or order on one side needs the same change on the other.
 * Every step returns an HRESULT and the first failure ends the run, with the stream left where it
 * stopped. SetValue raises the dirty flag and a completed Save may lower it.
 */
#include "Components/Mmc/ConsoleUi/PersistStreamImpl.h"

#include <cstring>
#include <limits>
#include <vector>

namespace KELvo {

using namespace Platform;

namespace {

// Nothing a snap-in keeps comes near this; a longer name is a damaged stream.
constexpr std::uint32_t kMaxNameBytes = 1u << 20;

// A stream may report success and still take fewer bytes than asked. That becomes
// STG_E_MEDIUMFULL, so callers need to test only FAILED.
HRESULT WriteBytes(IStream* stream, const void* data, ULONG size)
{
    ULONG written = 0;
    const HRESULT hr = stream->Write(data, size, &written);
    if (FAILED(hr)) return hr;
    return written == size ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT ReadBytes(IStream* stream, void* data, ULONG size)
{
    ULONG got = 0;
    const HRESULT hr = stream->Read(data, size, &got);
    if (FAILED(hr)) return hr;
    // A short read is a failure too: with 2 bytes left of a 4-byte count, the caller gets
    // STG_E_READFAULT instead of a half-filled number.
    return got == size ? S_OK : STG_E_READFAULT;
}

// The value's bytes go through a 64-bit integer, so floats and integers take the same path and T
// may be at most 8 bytes. The 32-bit value 0x01020304 is written as 04 03 02 01.
template <class T>
HRESULT WriteLe(IStream* stream, T value)
{
    std::uint8_t bytes[sizeof(T)];
    std::uint64_t v = 0;
    std::memcpy(&v, &value, sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return WriteBytes(stream, bytes, sizeof(T));
}

// The reverse of WriteLe. The whole value is read before *value is touched, so a failed read
// leaves it as it was.
template <class T>
HRESULT ReadLe(IStream* stream, T* value)
{
    std::uint8_t bytes[sizeof(T)];
    const HRESULT hr = ReadBytes(stream, bytes, sizeof(T));
    if (FAILED(hr)) return hr;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    std::memcpy(value, &v, sizeof(T));
    return S_OK;
}

} // namespace

PropertyName NameOf(const Bstr& name)
{
    // Null and empty are different keys: a null Bstr becomes nullopt, an empty one a string of
    // length 0.
    if (name.IsNull()) return std::nullopt;
    return std::u16string(name.View());
}

HRESULT WritePropertyName(IStream* stream, const PropertyName& name)
{
    if (!name) return WriteLe<std::uint32_t>(stream, 0);
    // "ab" gives (2 + 1) * 2 = 6 bytes. An empty name gives 2, which keeps it apart from the 0 of
    // a null name.
    const auto bytes = static_cast<std::uint32_t>((name->size() + 1) * 2);
    HRESULT hr = WriteLe(stream, bytes);
    // The loop runs one step past the last character to write the terminating zero that the length
    // has already counted.
    for (std::size_t i = 0; SUCCEEDED(hr) && i <= name->size(); ++i)
        hr = WriteLe<std::uint16_t>(stream, i < name->size() ? (*name)[i] : 0);
    return hr;
}

HRESULT ReadPropertyName(IStream* stream, PropertyName* name)
{
    std::uint32_t bytes = 0;
    HRESULT hr = ReadLe(stream, &bytes);
    if (FAILED(hr)) return hr;
    if (bytes == 0) {
        *name = std::nullopt;
        return S_OK;
    }
    // The length comes from the stream, so it is checked before it sizes a buffer: an odd number
    // cannot be UTF-16, and one above the limit is refused.
    if (bytes % 2 != 0 || bytes > kMaxNameBytes) return STG_E_READFAULT;
    std::vector<std::uint8_t> raw(bytes);
    hr = ReadBytes(stream, raw.data(), bytes);
    if (FAILED(hr)) return hr;
    std::u16string text;
    // The low byte comes first: 42 04 becomes 0x0442.
    for (std::uint32_t i = 0; i + 1 < bytes; i += 2) text.push_back(static_cast<char16_t>(raw[i] | raw[i + 1] << 8));
    // The terminating zero is part of the length, not of the name.
    if (!text.empty() && text.back() == 0) text.pop_back();
    *name = std::move(text);
    return S_OK;
}

// The type tag goes out first because the reader chooses the payload's width by it. If the payload
// then fails, the tag is already in the stream.
HRESULT WritePropertyValue(IStream* stream, const Variant& value)
{
    const VARTYPE vt = value.Type();
    HRESULT hr = WriteLe<std::uint16_t>(stream, vt);
    if (FAILED(hr)) return hr;
    switch (vt) {
    case VT_I1: return WriteLe(stream, value.I1());
    case VT_UI1: return WriteLe(stream, value.UI1());
    case VT_I2: return WriteLe(stream, value.I2());
    case VT_UI2: return WriteLe(stream, value.UI2());
    case VT_BOOL: return WriteLe(stream, value.Bool());
    case VT_I4: return WriteLe(stream, value.I4());
    case VT_UI4: return WriteLe(stream, value.UI4());
    case VT_R4: return WriteLe(stream, value.R4());
    case VT_INT: return WriteLe(stream, value.Int());
    case VT_UINT: return WriteLe(stream, value.UInt());
    case VT_ERROR: return WriteLe(stream, value.Scode());
    case VT_R8: return WriteLe(stream, value.R8());
    case VT_CY: return WriteLe(stream, value.Cy());
    case VT_DATE: return WriteLe(stream, value.Dt());
    case VT_I8: return WriteLe(stream, value.I8());
    case VT_UI8: return WriteLe(stream, value.UI8());
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        IUnknown* object = value.Unknown();
        ComPtr<IPersistStream> persist;
        // A null object leaves persist empty and still goes to OleSaveToStream. An object without
        // IPersistStream fails the save with the QueryInterface result.
        if (object) {
            hr = object->QueryInterface(IID_IPersistStream, persist.PutVoid());
            if (FAILED(hr)) return hr;
        }
        return OleSaveToStream(persist.Get(), stream);
    }
    default: {
        Variant text;
        hr = ChangeType(text, value, VT_BSTR);
        if (FAILED(hr)) return hr;
        return WritePropertyName(stream, NameOf(text.Str()));
    }
    }
}

HRESULT ReadPropertyValue(IStream* stream, Variant* value)
{
    std::uint16_t vt = 0;
    HRESULT hr = ReadLe(stream, &vt);
    if (FAILED(hr)) return hr;
    // The sample serves only for its type, which fixes how many bytes are read and must match the
    // width written for that tag. The setter runs only after a full read.
    auto read = [&](auto sample, auto set) {
        decltype(sample) v{};
        const HRESULT r = ReadLe(stream, &v);
        if (SUCCEEDED(r)) set(v);
        return r;
    };
    switch (vt) {
    case VT_I1: return read(std::int8_t{}, [&](auto v) { value->SetI1(v); });
    case VT_UI1: return read(std::uint8_t{}, [&](auto v) { value->SetUI1(v); });
    case VT_I2: return read(std::int16_t{}, [&](auto v) { value->SetI2(v); });
    case VT_UI2: return read(std::uint16_t{}, [&](auto v) { value->SetUI2(v); });
    // Any nonzero 16-bit value counts as true.
    case VT_BOOL: return read(std::int16_t{}, [&](auto v) { value->SetBool(v != 0); });
    case VT_I4: return read(std::int32_t{}, [&](auto v) { value->SetI4(v); });
    case VT_UI4: return read(std::uint32_t{}, [&](auto v) { value->SetUI4(v); });
    case VT_R4: return read(float{}, [&](auto v) { value->SetR4(v); });
    case VT_INT: return read(std::int32_t{}, [&](auto v) { value->SetInt(v); });
    case VT_UINT: return read(std::uint32_t{}, [&](auto v) { value->SetUInt(v); });
    case VT_ERROR: return read(std::int32_t{}, [&](auto v) { value->SetError(v); });
    case VT_R8: return read(double{}, [&](auto v) { value->SetR8(v); });
    case VT_CY: return read(std::int64_t{}, [&](auto v) { value->SetCy(v); });
    case VT_DATE: return read(double{}, [&](auto v) { value->SetDate(v); });
    case VT_I8: return read(std::int64_t{}, [&](auto v) { value->SetI8(v); });
    case VT_UI8: return read(std::uint64_t{}, [&](auto v) { value->SetUI8(v); });
    case VT_UNKNOWN:
    // Both object tags load as IUnknown and are stored with SetUnknown.
    case VT_DISPATCH: {
        ComPtr<IUnknown> object;
        hr = OleLoadFromStream(stream, IID_IUnknown, object.PutVoid());
        if (FAILED(hr)) return hr;
        value->SetUnknown(object.Get());
        return S_OK;
    }
    default: {
        PropertyName text;
        // The text is consumed for every type that lands here, VT_EMPTY and VT_NULL included;
        // otherwise the next name would be read from the middle of this value.
        hr = ReadPropertyName(stream, &text);
        if (FAILED(hr)) return hr;
        const Variant asText = text ? Variant(Bstr(*text)) : Variant(Bstr());
        if (vt == VT_BSTR) {
            *value = asText;
            return S_OK;
        }
        // Kept as the type it was written as when the text converts back, else as text.
        Variant typed;
        if (vt == VT_EMPTY) *value = Variant();
        else if (vt == VT_NULL) *value = Variant::Null();
        else if (SUCCEEDED(ChangeType(typed, asText, vt))) *value = std::move(typed);
        else *value = asText;
        return S_OK;
    }
    }
}

// Entries are merged into the map: names the stream lacks keep their values, and after a failure
// the pairs read so far stay. The dirty flag is not touched.
HRESULT CPersistStreamImpl::Load(IStream* stream)
{
    if (!stream) return E_POINTER;
    std::uint32_t count = 0;
    HRESULT hr = ReadLe(stream, &count);
    if (FAILED(hr)) return hr;
    for (std::uint32_t i = 0; i < count; ++i) {
        PropertyName name;
        Variant value;
        hr = ReadPropertyName(stream, &name);
        if (SUCCEEDED(hr)) hr = ReadPropertyValue(stream, &value);
        if (FAILED(hr)) return hr;
        // A name that occurs twice in the stream ends with its later value.
        values_[name] = std::move(value);
    }
    return S_OK;
}

HRESULT CPersistStreamImpl::Save(IStream* stream, BOOL clearDirty)
{
    if (!stream) return E_POINTER;
    HRESULT hr = WriteLe(stream, static_cast<std::uint32_t>(values_.size()));
    for (auto it = values_.begin(); SUCCEEDED(hr) && it != values_.end(); ++it) {
        hr = WritePropertyName(stream, it->first);
        if (SUCCEEDED(hr)) hr = WritePropertyValue(stream, it->second);
    }
    if (FAILED(hr)) return hr;
    // Reached only when the whole bag has been written, so a failed save leaves it dirty.
    if (clearDirty) dirty_ = false;
    return S_OK;
}

HRESULT CPersistStreamImpl::GetSizeMax(std::uint64_t* size)
{
    if (!size) return E_POINTER;
    *size = 0x100000;
    return S_OK;
}

bool CPersistStreamImpl::GetValue(const Bstr& name, Variant* value) const
{
    const auto it = values_.find(NameOf(name));
    if (it == values_.end()) return false;
    // With a null value pointer the call is a plain test for presence.
    if (value) *value = it->second;
    return true;
}

void CPersistStreamImpl::SetValue(const Bstr& name, const Variant& value)
{
    // One lookup does both jobs: it inserts a new name, or returns the existing entry unchanged
    // for the comparison below.
    auto [it, added] = values_.try_emplace(NameOf(name), value);
    if (added) {
        dirty_ = true;
        return;
    }
    // Storing an equal value changes nothing, so IsDirty keeps its answer.
    if (!(it->second == value)) {
        it->second = value;
        dirty_ = true;
    }
}

} // namespace KELvo
