#include "Components/Orb/ConstValues/ValueReading.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo::Values {

// Every property the value classes read is required.
constexpr std::int32_t kRequired = 0x1;

Variant ReadProperty(IConfigObjectReader* reader, const Bstr& name, Platform::VARTYPE type)
{
    Variant value;
    const HRESULT hr = reader->GetPropertyValue(name, type, kRequired, &value);
    if (Platform::FAILED(hr)) ThrowComErrorFromObject(hr, reader, IID_IConfigObjectReader);
    return value;
}

void UnwrapValue(Variant& value)
{
    const auto type = static_cast<Platform::VARTYPE>(value.Type() & ~Platform::VT_BYREF);
    if (type != Platform::VT_DISPATCH && type != Platform::VT_UNKNOWN) return;
    if (HRESULT hr = Platform::ChangeType(value, value, Platform::VT_UNKNOWN); Platform::FAILED(hr))
        ThrowComError(hr);
    if (!value.Unknown()) return;
    ComPtr<IValue> inner;
    if (Platform::FAILED(value.Unknown()->QueryInterface(IID_IValue, inner.PutVoid()))) return;
    Variant unwrapped;
    if (HRESULT hr = inner->get_Value(&unwrapped); Platform::FAILED(hr))
        ThrowComErrorFromObject(hr, inner.Get(), IID_IValue);
    value = std::move(unwrapped);
}

Variant ReadFreeValue(IConfigObjectReader* reader, const Bstr& name)
{
    Variant value = ReadProperty(reader, name, Platform::VT_EMPTY);
    UnwrapValue(value);
    return value;
}

Bstr ZeroTerminated(const Bstr& text)
{
    if (text.IsNull()) return text;
    const std::u16string_view view = text.View();
    return Bstr(view.substr(0, view.find(u'\0')));
}

} // namespace KELvo::Values
