/*
 * Walks a path one segment at a time, reading each named property on the object reached so far,
 * and parses an object's textual identifier into a GUID. Both functions report failure by
 * throwing, so callers need a ComBoundary or similar around them.
 */
#include "Components/Orb/ConfigPath.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/Variant.h"

namespace KELvo::Orb {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

namespace {
bool IsSeparator(char16_t c)
{
    return c == u'\\' || c == u'/';
}
} // namespace

ComPtr<IConfigObject> ResolveConfigPath(IConfigConnection* connection, std::u16string_view path)
{
    ComPtr<IConfigObject> current;
    // A call that succeeds but gives no object is refused too, so current is non-null throughout
    // the walk.
    if (Platform::FAILED(connection->get_RootObject(current.Put())) || !current) ThrowComError(Platform::E_UNEXPECTED);
    std::size_t at = 0;
    while (at < path.size()) {
        // One separator is consumed per pass. With "A//B", the pass after "A" skips to index 2 and
        // finds an empty segment; the next skips to 3 and reads "B".
        if (IsSeparator(path[at])) ++at;
        std::size_t end = at;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        if (end == at) continue; // an empty segment: the next character is a separator again
        Platform::Variant value;
        HRESULT hr = current->get_Property(Bstr(path.substr(at, end - at)), &value);
        if (hr == static_cast<HRESULT>(E_CFG_PROPERTY_NOT_FOUND)) ThrowComError(hr);
        if (Platform::FAILED(hr)) ThrowComError(Platform::E_FAIL);
        if (value.Type() != Platform::VT_DISPATCH) ThrowComError(Platform::E_UNEXPECTED);
        ComPtr<IConfigObject> next;
        hr = value.Dispatch() ? value.Dispatch()->QueryInterface(IID_IConfigObject, next.PutVoid())
                              : Platform::E_NOINTERFACE;
        if (Platform::FAILED(hr)) ThrowComError(hr);
        current = next;
        at = end;
    }
    return current;
}

Platform::GUID ConfigObjectId(IConfigObject* object)
{
    Bstr text;
    if (HRESULT hr = object->get_ID(&text); Platform::FAILED(hr))
        ThrowComErrorFromObject(hr, object, IID_IConfigObject);
    Platform::GUID id;
    if (HRESULT hr = Platform::GuidFromString(text.View(), &id); Platform::FAILED(hr)) ThrowComError(hr);
    return id;
}

} // namespace KELvo::Orb
