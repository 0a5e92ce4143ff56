/*
 * Reads and writes named properties of configuration objects through get_Property and
 * put_Property, converting between Variants and plain types on the way. Most functions check their
 * pointers and then work inside ComBoundary, so that helpers such as ObjectOf and WalkPath can
 * throw while the caller still receives an HRESULT. The getters build on each other: the boolean
 * one on the integer one, the per-language ones on the string one, the path functions on WalkPath.
 * The one piece of shared state is the cached default language, filled on first use. The functions
 * that open connections let their exceptions reach the caller.
 */
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace KELvo {

using Platform::Bstr;
using Platform::ComBoundary;
using Platform::ComPtr;
using Platform::E_FAIL;
using Platform::E_INVALIDARG;
using Platform::E_NOTIMPL;
using Platform::E_POINTER;
using Platform::FAILED;
using Platform::HRESULT;
using Platform::S_FALSE;
using Platform::S_OK;
using Platform::Variant;

namespace {

// Cast once so that it compares directly with the results of get_Property. The string and integer
// getters turn it into S_FALSE; the localized getter returns it when its whole chain has missed.
constexpr HRESULT kPropertyNotFound = static_cast<HRESULT>(E_CFG_PROPERTY_NOT_FOUND);

[[noreturn]] void ThrowObjectNotFound() { ThrowComError(E_CTK_OBJECT_NOT_FOUND); }

// Throws on a failed conversion, so callers have to run inside a ComBoundary.
Variant ConvertOrThrow(const Variant& value, Platform::VARTYPE type)
{
    Variant converted;
    if (HRESULT hr = Platform::ChangeType(converted, value, type); FAILED(hr)) ThrowComError(hr);
    return converted;
}

// The configuration object a VT_DISPATCH-convertible value refers to; raises when it is none.
ComPtr<IConfigObject> ObjectOf(const Variant& value)
{
    Variant dispatch = ConvertOrThrow(value, Platform::VT_DISPATCH);
    // A VT_DISPATCH variant can hold a null pointer even after a successful conversion; without
    // this test the QueryInterface below would be called through it.
    if (!dispatch.Dispatch()) ThrowComError(Platform::E_NOINTERFACE);
    ComPtr<IConfigObject> object;
    if (HRESULT hr = dispatch.Dispatch()->QueryInterface(IID_IConfigObject, object.PutVoid()); FAILED(hr))
        ThrowComError(hr);
    return object;
}

// Splits at back and forward slashes, dropping empty segments.
std::vector<std::u16string_view> PathSegments(std::u16string_view path)
{
    // The views point into path, so the caller's text must outlive the vector.
    std::vector<std::u16string_view> segments;
    std::size_t start = 0;
    // The index runs one past the last character so that the end of the text closes the final
    // segment as a slash would. "A/B//C" gives "A", "B", "C": between the two slashes i equals
    // start and nothing is pushed.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == u'\\' || path[i] == u'/') {
            if (i > start) segments.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return segments;
}

// The object at the end of the path, or E_FAIL (no error information) when a segment's
// value is not an object. A failed read is raised with the store's error information.
HRESULT WalkPath(IConfigObject* start, std::u16string_view path, ComPtr<IConfigObject>* out)
{
    ComPtr<IConfigObject> current(start);
    for (std::u16string_view segment : PathSegments(path)) {
        Variant value;
        // A missing segment is a failure like any other here, so a gap in the path never shows up
        // as S_FALSE.
        if (HRESULT hr = current->get_Property(Bstr(segment), &value); FAILED(hr)) ThrowComErrorInfo(hr);
        // The type is compared exactly and no conversion is tried, so a value of another type ends
        // the walk before ObjectOf could raise its own error.
        if (value.Type() != Platform::VT_DISPATCH) return E_FAIL;
        current = ObjectOf(value);
    }
    *out = std::move(current);
    return S_OK;
}

// Pads to four digits: language 0x409 turns "Title" into "Title0409". The digits are ASCII, so
// widening each char is enough.
std::u16string LanguageSuffixed(std::u16string_view name, std::uint16_t language)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(language));
    std::u16string text(name);
    for (const char* p = digits; *p; ++p) text.push_back(static_cast<char16_t>(*p));
    return text;
}

// A language id from a settings value: a DWORD, or (the form the Locales key is written in)
// a decimal number as text. 0 when it is neither or does not fit 16 bits.
std::uint16_t LanguageValue(const Platform::Registry::Key& key, std::string_view valueName)
{
    std::uint32_t number = 0;
    // Any failure of the DWORD read, not only a type mismatch, leads to the text form.
    if (key.QueryDword(valueName, number) != 0) {
        std::string text;
        // Five digits are enough for 65535 and keep the sum below from overflowing; 65536 to 99999
        // get through the loop and are turned into 0 by the range check at the end.
        if (key.QueryString(valueName, text) != 0 || text.empty() || text.size() > 5) return 0;
        number = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return 0;
            // "1033" builds up as 1, 10, 103, 1033, which is 0x409.
            number = number * 10 + static_cast<std::uint32_t>(c - '0');
        }
    }
    return number <= 0xFFFF ? static_cast<std::uint16_t>(number) : 0;
}

// 0 means not computed yet, which works because ReadDefaultResourceLanguage replaces a 0 by 0x409
// and so never returns it.
std::atomic<std::uint16_t> g_defaultResourceLanguage{0};

} // namespace

HRESULT GetConfigPropertyString(IConfigObject* object, std::u16string_view name, Bstr* out)
{
    if (!out) return E_INVALIDARG;
    *out = Bstr();
    return ComBoundary([&]() -> HRESULT {
        if (!object) ThrowObjectNotFound();
        Variant value;
        HRESULT hr = object->get_Property(Bstr(name), &value);
        // Has to come before the FAILED test: the code for a missing property is itself a failure
        // code and would otherwise be returned as an error.
        if (hr == kPropertyNotFound) return S_FALSE;
        if (FAILED(hr)) return hr;
        *out = ConvertOrThrow(value, Platform::VT_BSTR).Str();
        return S_OK;
    });
}

HRESULT GetConfigPropertyLong(IConfigObject* object, std::u16string_view name, std::int32_t* out)
{
    // A null object gives plain E_INVALIDARG here, where the string and object getters report
    // E_CTK_OBJECT_NOT_FOUND. *out is not touched in that case.
    if (!object || !out) return E_INVALIDARG;
    *out = 0;
    return ComBoundary([&]() -> HRESULT {
        Variant value;
        HRESULT hr = object->get_Property(Bstr(name), &value);
        if (hr == kPropertyNotFound) return S_FALSE;
        if (FAILED(hr)) return hr;
        *out = ConvertOrThrow(value, Platform::VT_I4).I4();
        return S_OK;
    });
}

HRESULT GetConfigPropertyBool(IConfigObject* object, std::u16string_view name, Platform::VARIANT_BOOL* out)
{
    if (!object || !out) return E_INVALIDARG;
    *out = Platform::VARIANT_FALSE;
    std::int32_t value = 0;
    // Both S_FALSE and a failure end up as false. Any non-zero number counts as true, so a stored
    // 2 reads as VARIANT_TRUE just as 1 does.
    if (GetConfigPropertyLong(object, name, &value) == S_OK && value != 0) *out = Platform::VARIANT_TRUE;
    return S_OK;
}

HRESULT GetConfigPropertyObject(IConfigObject* object, std::u16string_view name, IConfigObject** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return ComBoundary([&]() -> HRESULT {
        if (!object) ThrowObjectNotFound();
        Variant value;
        if (HRESULT hr = object->get_Property(Bstr(name), &value); FAILED(hr)) return hr;
        // This pointer gives up its reference when the lambda ends, hence the AddRef below; the
        // caller owns the reference in *out and must release it.
        ComPtr<IConfigObject> result = ObjectOf(value);
        *out = result.Get();
        (*out)->AddRef();
        return S_OK;
    });
}

HRESULT PutConfigPropertyString(IConfigObject* object, std::u16string_view name, const Bstr& value)
{
    if (!object) return E_INVALIDARG;
    return ComBoundary([&]() -> HRESULT {
        Variant text;
        text.SetStr(value);
        if (HRESULT hr = object->put_Property(Bstr(name), text); FAILED(hr)) ThrowComErrorInfo(hr);
        return S_OK;
    });
}

HRESULT PutConfigPropertyLong(IConfigObject* object, std::u16string_view name, std::int32_t value)
{
    if (!object) return E_INVALIDARG;
    return ComBoundary([&]() -> HRESULT {
        if (HRESULT hr = object->put_Property(Bstr(name), Variant(value)); FAILED(hr)) ThrowComErrorInfo(hr);
        return S_OK;
    });
}

HRESULT PutConfigPropertyBool(IConfigObject* object, std::u16string_view name, Platform::VARIANT_BOOL value)
{
    // VARIANT_TRUE is -1, so the value is reduced to 1 or 0 before it is stored. The null check on
    // the object is left to PutConfigPropertyLong.
    return PutConfigPropertyLong(object, name, value != 0 ? 1 : 0);
}

HRESULT PutConfigPropertyObject(IConfigObject* object, std::u16string_view name, Platform::IDispatch* value)
{
    return ComBoundary([&]() -> HRESULT {
        if (!object) ThrowObjectNotFound();
        Variant reference;
        reference.SetDispatch(value);
        // A failed write is returned as is, whereas the string and integer writers raise it.
        return object->put_Property(Bstr(name), reference);
    });
}

HRESULT GetConfigPropertyByPath(IConfigObject* start, std::u16string_view path, std::u16string_view name,
                                Variant* out)
{
    if (!out) return E_INVALIDARG;
    return ComBoundary([&]() -> HRESULT {
        if (!start) ThrowObjectNotFound();
        ComPtr<IConfigObject> target;
        // Only the E_FAIL of a non-object segment arrives as a result; a failed read during the
        // walk leaves as an exception.
        if (HRESULT hr = WalkPath(start, path, &target); FAILED(hr)) return hr;
        // The value is handed over unconverted, and a missing property stays a failure instead of
        // becoming S_FALSE.
        return target->get_Property(Bstr(name), out);
    });
}

HRESULT PutConfigPropertyByPath(IConfigObject* start, std::u16string_view path, std::u16string_view name,
                                const Variant& value)
{
    return ComBoundary([&]() -> HRESULT {
        if (!start) ThrowObjectNotFound();
        ComPtr<IConfigObject> target;
        if (HRESULT hr = WalkPath(start, path, &target); FAILED(hr)) return hr;
        if (HRESULT hr = target->put_Property(Bstr(name), value); FAILED(hr)) ThrowComErrorInfo(hr);
        return S_OK;
    });
}

std::uint16_t ReadDefaultResourceLanguage()
{
    namespace Reg = Platform::Registry;
    const Reg::Key machine = Reg::Key::Root(Reg::RootKey::LocalMachine);
    std::uint16_t language = 0;
    Reg::Key key;
    // Localization is consulted only when Locales cannot be opened. A Locales key that opens but
    // holds no usable value gives 0 and so ends at 0x409, without a look at Localization.
    if (machine.Open(SuiteKeyPath("Locales"), key, Reg::KEY_READ) == 0)
        language = LanguageValue(key, "");
    else if (machine.Open(SuiteKeyPath("Localization"), key, Reg::KEY_READ) == 0)
        language = LanguageValue(key, "DefaultResourceLibraryLCID");
    return language != 0 ? language : 0x409;
}

std::uint16_t GetDefaultResourceLanguage()
{
    // Computing it twice gives the same answer, so a race only repeats the work.
    std::uint16_t language = g_defaultResourceLanguage.load(std::memory_order_relaxed);
    if (language == 0) {
        language = ReadDefaultResourceLanguage();
        // Relaxed order is enough because no other data is published along with the number. Once
        // stored it is kept, so a later change of the settings has no effect in this process.
        g_defaultResourceLanguage.store(language, std::memory_order_relaxed);
    }
    return language;
}

HRESULT GetConfigPropertyStringForLanguage(IConfigObject* object, std::u16string_view name, std::uint16_t language,
                                           Bstr* out)
{
    if (!out) return E_INVALIDARG;
    if (!object)
        return ComBoundary([]() -> HRESULT { ThrowObjectNotFound(); });
    return GetConfigPropertyString(object, LanguageSuffixed(name, language), out);
}

HRESULT GetLocalizedConfigPropertyString(IConfigObject* object, std::u16string_view name, Bstr* out,
                                         std::uint16_t language)
{
    if (!out) return E_INVALIDARG;
    return ComBoundary([&]() -> HRESULT {
        if (!object) ThrowObjectNotFound();
        // A failure of the plain name is treated like a missing one and the languages are still
        // tried; within the chain below, a failure ends the search.
        if (GetConfigPropertyString(object, name, out) == S_OK) return S_OK;
        // For 0x0C07 the mask 0x3FF keeps the primary language 0x07 and 0x400 adds the default
        // sub-language, giving 0x0407, so the names tried end in 0C07, 0407 and 0409. For 0x0409
        // all three are the same, which only repeats the look-up.
        const std::uint16_t chain[] = {language, static_cast<std::uint16_t>((language & 0x3FF) | 0x400), 0x409};
        for (std::uint16_t candidate : chain) {
            HRESULT hr = GetConfigPropertyStringForLanguage(object, name, candidate, out);
            if (hr == S_OK) return S_OK;
            if (FAILED(hr)) ThrowComErrorInfo(hr);
        }
        // *out is empty at this point, since each string read clears it before looking.
        return kPropertyNotFound;
    });
}

HRESULT GetLocalizedConfigPropertyString(IConfigObject* object, std::u16string_view name, Bstr* out)
{
    return GetLocalizedConfigPropertyString(object, name, out, GetDefaultResourceLanguage());
}

HRESULT CopyConfigObjectProperties(IConfigObject* source, IConfigObject* target)
{
    if (!source || !target) return E_INVALIDARG;
    return ComBoundary([&]() -> HRESULT {
        ComPtr<IEnumConfigProperty> properties;
        if (HRESULT hr = source->EnumerateProperties(properties.Put()); FAILED(hr)) ThrowComErrorInfo(hr);
        for (;;) {
            ComPtr<IConfigProperty> property;
            std::uint32_t fetched = 0;
            HRESULT hr = properties->Next(1, property.Put(), &fetched);
            if (FAILED(hr)) ThrowComErrorInfo(hr);
            // The end of the enumeration is reported by a success code other than S_OK, so it
            // passes the FAILED test and needs this check of its own.
            if (hr != S_OK || fetched == 0) break;
            Bstr name;
            Variant value;
            if (HRESULT h = property->get_Name(&name); FAILED(h)) ThrowComErrorInfo(h);
            if (HRESULT h = property->get_Value(&value); FAILED(h)) ThrowComErrorInfo(h);
            // Nothing is rolled back: after a failure the properties already written stay in
            // target. Properties that source does not have are not touched by this loop.
            if (HRESULT h = target->put_Property(name, value); FAILED(h)) ThrowComErrorInfo(h);
        }
        return S_OK;
    });
}

ComPtr<IConfigConnection> OpenConfigurationConnection(std::u16string_view applicationName, std::int32_t mode)
{
    ComPtr<IConfiguration> configuration;
    if (HRESULT hr = Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL,
                                                IID_IConfiguration, configuration.PutVoid());
        FAILED(hr))
        ThrowComErrorInfo(hr);
    ComPtr<IConfigConnection> connection;
    if (HRESULT hr = configuration->get_Connection(mode, Bstr(applicationName), connection.Put()); FAILED(hr))
        ThrowComErrorInfo(hr);
    return connection;
}

ComPtr<IConfigConnection> OpenToolkitConnection(std::int32_t requestedMode)
{
    // Any non-zero request means read-write, not just 1, and each mode connects under its own
    // application name.
    if (requestedMode != 0) return OpenConfigurationConnection(u"SettingsKit (Read/Write)", CFG_MODE_READWRITE);
    return OpenConfigurationConnection(u"SettingsKit (Readonly)", CFG_MODE_READONLY);
}

HRESULT GetCtkObjectConfigObject(Platform::IUnknown* ctkObject, IConfigObject** out)
{
    if (!ctkObject || !out) return E_INVALIDARG;
    *out = nullptr;
    ComPtr<ICtkObject> toolkitObject;
    // An object without ICtkObject is taken for a configuration object; if it is not one either,
    // this second QueryInterface supplies the error code.
    if (FAILED(ctkObject->QueryInterface(IID_ICtkObject, toolkitObject.PutVoid())))
        return ctkObject->QueryInterface(IID_IConfigObject, reinterpret_cast<void**>(out));
    ComPtr<Platform::IUnknown> config;
    if (HRESULT hr = toolkitObject->get_ConfigObject(config.Put()); FAILED(hr)) return hr;
    // get_ConfigObject can succeed and still leave the pointer null, which must not reach the call
    // below.
    if (!config) return E_POINTER;
    return config->QueryInterface(IID_IConfigObject, reinterpret_cast<void**>(out));
}

HRESULT GetTelephonyEventHandlerLines(Platform::IUnknown* ctkObject, IConfigObject** out)
{
    if (!ctkObject || !out) return E_INVALIDARG;
    *out = nullptr;
    return ComBoundary([&]() -> HRESULT {
        ComPtr<IConfigObject> object;
        if (HRESULT hr = GetCtkObjectConfigObject(ctkObject, object.Put()); FAILED(hr)) ThrowComErrorInfo(hr);
        Variant lines;
        // Goes from the object to StartUp, then to CallEventHub_LineBridge, and reads Lines there.
        if (HRESULT hr = GetConfigPropertyByPath(object.Get(), u"StartUp\\CallEventHub_LineBridge", u"Lines", &lines);
            FAILED(hr))
            ThrowComErrorInfo(hr);
        // A Lines value that cannot become a configuration object raises here. The reference in
        // result ends with the lambda, so *out gets one of its own for the caller to release.
        ComPtr<IConfigObject> result = ObjectOf(lines);
        *out = result.Get();
        (*out)->AddRef();
        return S_OK;
    });
}

} // namespace KELvo
