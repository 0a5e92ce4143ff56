#include "Components/SetupKit/MultiSz.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Registry/Key.h"

namespace KELvo::SetupKit {

using Platform::Variant;

namespace {

constexpr std::size_t kBufferUnits = 4096;

struct Prefix {
    std::u16string_view text;
    int root;  // a RootKey, or -1 for a hive the store has not
};

// Checked in this order.
constexpr Prefix kPrefixes[] = {
    {u"HKCR\\", static_cast<int>(Platform::Registry::RootKey::ClassesRoot)},
    {u"HKCC\\", -1},
    {u"HKCU\\", static_cast<int>(Platform::Registry::RootKey::CurrentUser)},
    {u"HKLM\\", static_cast<int>(Platform::Registry::RootKey::LocalMachine)},
    {u"HKU\\", -1},
};

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
        if (c != prefix[i])
            return false;
    }
    return true;
}

} // namespace

std::vector<std::u16string> PackMultiSz(std::span<const Variant> elements)
{
    std::vector<std::u16string> strings;
    std::size_t position = 0;
    bool ended = false;
    for (const Variant& element : elements) {
        Variant text;
        if (Platform::FAILED(Platform::ChangeType(text, element, Platform::VT_BSTR)) || text.Str().IsNull())
            ThrowComError(Platform::E_INVALIDARG);
        std::size_t length = text.Str().Length();
        if (position + length > kBufferUnits - 2)
            ThrowComError(Platform::E_OUTOFMEMORY);
        position += length + 1;
        // An empty string ends the stored list; the later ones still had to fit.
        if (length == 0)
            ended = true;
        if (!ended)
            strings.push_back(text.Str().Str());
    }
    return strings;
}

Platform::HRESULT WriteMultiSz(const Platform::Bstr& value, const Variant& values)
{
    if (value.IsNull())
        return Platform::E_INVALIDARG;
    std::u16string_view path = value.View();
    const Prefix* prefix = nullptr;
    for (const auto& p : kPrefixes)
        if (!prefix && StartsWithNoCase(path, p.text))
            prefix = &p;
    if (!prefix)
        return Platform::E_INVALIDARG;
    std::u16string_view rest = path.substr(prefix->text.size());
    std::size_t lastSlash = rest.rfind(u'\\');
    // A value needs a key to live in: the root itself takes no values from scripts.
    if (lastSlash == std::u16string_view::npos)
        return Platform::E_INVALIDARG;

    const Platform::SafeArray* array = nullptr;
    if (values.Type() == (Platform::VT_ARRAY | Platform::VT_VARIANT))
        array = values.Array();
    else if (values.Type() == (Platform::VT_ARRAY | Platform::VT_VARIANT | Platform::VT_BYREF))
        array = static_cast<const Platform::SafeArray*>(values.ByRefPointer());
    else
        ThrowAssertionFailed(Platform::E_FAIL, "safeArrayValues.vt == (VT_ARRAY|VT_VARIANT) || safeArrayValues.vt == "
                                               "(VT_ARRAY|VT_VARIANT|VT_BYREF)");
    if (!array)
        ThrowComError(Platform::E_INVALIDARG);
    std::size_t count = array->Bounds().empty() ? 0 : array->Bounds()[0].cElements;
    std::span<const Variant> elements = array->Elements().first(std::min(count, array->Elements().size()));
    std::vector<std::u16string> strings = PackMultiSz(elements);

    if (prefix->root < 0)
        ThrowComErrorDescription(HresultFromWin32(Platform::ERROR_NOT_SUPPORTED),
                                 "The settings store has no users or current-configuration hive");
    Platform::Registry::Key key;
    Platform::LONG rc = Platform::Registry::Key::Root(static_cast<Platform::Registry::RootKey>(prefix->root))
                  .Create(Platform::Utf16ToUtf8(rest.substr(0, lastSlash)), key,
                          Platform::Registry::KEY_READ | Platform::Registry::KEY_WRITE);
    if (rc != Platform::ERROR_SUCCESS)
        RaiseComError(HresultFromWin32(rc), nullptr);
    std::vector<std::string> items;
    for (const auto& s : strings)
        items.push_back(Platform::Utf16ToUtf8(s));
    rc = key.SetMultiString(Platform::Utf16ToUtf8(rest.substr(lastSlash + 1)), items);
    if (rc != Platform::ERROR_SUCCESS)
        RaiseComError(HresultFromWin32(rc), nullptr);
    return Platform::S_OK;
}

} // namespace KELvo::SetupKit
