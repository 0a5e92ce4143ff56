/*
 * Reads typed values from a block's configuration, gets and puts properties of IDispatch bags by
 * name, and obtains the COM objects a run needs. The configuration readers go through
 * ReadProperty, which raises a failed read, and then differ in how they treat a value of an
 * unexpected type: numbers and booleans leave the field alone, strings and objects clear it. No
 * state is kept between calls, and failures leave as exceptions, so callers need a COM boundary
 * above them.
 */
#include "Components/ServiceBlocks/ServiceBlock.h"

#include "Platform/Com/ClassRegistry.h"

namespace KELvo::ServiceBlocks {

namespace {

// The user's default locale, which every bag call passes.
constexpr Platform::LCID kUserDefaultLocale = 1024;

} // namespace

Variant ReadProperty(IConfigObjectReader* reader, const char16_t* name, Platform::VARTYPE type, std::int32_t flags)
{
    Variant value;
    const HRESULT hr = reader->GetPropertyValue(Bstr(name), type, flags, &value);
    if (Platform::FAILED(hr)) ThrowComErrorFromObject(hr, reader, IConfigObjectReader::iid);
    return value;
}

void ReadObject(IConfigObjectReader* reader, const char16_t* name, std::int32_t flags, REFIID iid,
                ComPtr<IUnknown>& field)
{
    const Variant value = ReadProperty(reader, name, Platform::VT_UNKNOWN, flags);
    IUnknown* object = nullptr;
    // The reader may answer VT_DISPATCH although VT_UNKNOWN was asked for, so both are accepted.
    // The plain pointer is not released here; value has to stay alive until QueryInterface is
    // done.
    if (value.Type() == Platform::VT_UNKNOWN) object = value.Unknown();
    else if (value.Type() == Platform::VT_DISPATCH) object = value.Dispatch();
    // Cleared before the query, so a failing QueryInterface leaves the field empty and not with
    // its former object.
    field = nullptr;
    if (!object) return;
    ComPtr<IUnknown> asked;
    Check(object->QueryInterface(iid, asked.PutVoid()));
    // Typed IUnknown, but this is the very pointer QueryInterface gave for iid. The ReadObject
    // template casts it back to I, which holds for no other interface pointer.
    field = std::move(asked);
}

void ReadLong(IConfigObjectReader* reader, const char16_t* name, std::int32_t flags, std::int32_t& field)
{
    const Variant value = ReadProperty(reader, name, Platform::VT_I4, flags);
    // A missing optional property arrives as VT_EMPTY, so a default has to be in the field before
    // the call.
    if (value.Type() == Platform::VT_I4) field = value.I4();
}

void ReadBool(IConfigObjectReader* reader, const char16_t* name, std::int32_t flags, std::uint8_t& field)
{
    const Variant value = ReadProperty(reader, name, Platform::VT_BOOL, flags);
    // VARIANT_TRUE is -1: the comparison stores 1 where a plain conversion to uint8_t would store
    // 255.
    if (value.Type() == Platform::VT_BOOL) field = value.Bool() != 0 ? 1 : 0;
}

void ReadString(IConfigObjectReader* reader, const char16_t* name, std::int32_t flags, Bstr& field)
{
    const Variant value = ReadProperty(reader, name, Platform::VT_BSTR, flags);
    // Unlike ReadLong, this overwrites a default the caller had set.
    field = value.Type() == Platform::VT_BSTR ? value.Str() : Bstr();
}

Variant ReadAny(IConfigObjectReader* reader, const char16_t* name, std::int32_t flags)
{
    return ReadProperty(reader, name, 0, flags);
}

Variant GetByName(Platform::IDispatch* bag, const Bstr& name)
{
    if (!bag) ThrowComError(Platform::E_POINTER);
    const std::u16string text(name.View()); // NUL-terminated for GetIDsOfNames
    const char16_t* names[] = {text.c_str()};
    Platform::DISPID id = 0;
    Check(bag->GetIDsOfNames(Platform::GUID_NULL, names, 1, kUserDefaultLocale, &id));
    Platform::DISPPARAMS none;
    Variant value;
    Check(bag->Invoke(id, Platform::GUID_NULL, kUserDefaultLocale, Platform::DISPATCH_PROPERTYGET, &none, &value,
                      nullptr, nullptr));
    return value;
}

void PutByName(Platform::IDispatch* bag, const Bstr& name, const Variant& value)
{
    if (!bag) ThrowComError(Platform::E_POINTER);
    const std::u16string text(name.View());
    const char16_t* names[] = {text.c_str()};
    Platform::DISPID id = 0;
    Check(bag->GetIDsOfNames(Platform::GUID_NULL, names, 1, kUserDefaultLocale, &id));
    Variant argument = value;
    // Automation expects the new value of a property put as an argument named DISPID_PROPERTYPUT.
    Platform::DISPID named = Platform::DISPID_PROPERTYPUT;
    Platform::DISPPARAMS params;
    params.rgvarg = &argument;
    params.rgdispidNamedArgs = &named;
    params.cArgs = 1;
    params.cNamedArgs = 1;
    const Platform::VARTYPE vt = value.Type();
    // VT_ARRAY and VT_BYREF are flag bits combined with an element type, so they are tested by
    // mask: an array of VT_I4 is 0x2003 and equals neither flag.
    const bool byReference = vt == Platform::VT_DISPATCH || vt == Platform::VT_UNKNOWN ||
                             (vt & (Platform::VT_ARRAY | Platform::VT_BYREF)) != 0;
    // A refused PUTREF is not raised; the plain put below is tried, and its result is the one that
    // counts.
    if (byReference &&
        Platform::SUCCEEDED(bag->Invoke(id, Platform::GUID_NULL, kUserDefaultLocale, Platform::DISPATCH_PROPERTYPUTREF,
                                        &params, nullptr, nullptr, nullptr)))
        return;
    Check(bag->Invoke(id, Platform::GUID_NULL, kUserDefaultLocale, Platform::DISPATCH_PROPERTYPUT, &params, nullptr,
                      nullptr, nullptr));
}

ComPtr<IServiceBlock> TakeServiceBlock(IWorkingObjectPool* pool)
{
    if (!pool) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<IServiceBlock> block;
    const HRESULT hr = pool->Get2(IServiceBlock::iid, block.PutVoid());
    if (Platform::FAILED(hr)) ThrowComErrorFromObject(hr, pool, IWorkingObjectPool::iid);
    if (!block) ThrowComError(Platform::E_FAIL); // a pool that answers success with nothing
    return block;
}

ComPtr<IDispatchEx> CreateContextObject()
{
    ComPtr<IDispatchEx> bag;
    Check(Platform::CoCreateInstance(CLSID_ContextObject, nullptr, Platform::CLSCTX_ALL, Platform::IID_IDispatchEx,
                                     bag.PutVoid()));
    return bag;
}

ComPtr<IEventObject> CreateEventObject()
{
    ComPtr<IEventObject> event;
    Check(Platform::CoCreateInstance(CLSID_EventObject, nullptr, Platform::CLSCTX_ALL, IEventObject::iid,
                                     event.PutVoid()));
    return event;
}

} // namespace KELvo::ServiceBlocks
