// Typed access to the properties of configuration objects, as every toolkit object reads
// and writes its own: one fixed policy for a missing property per getter, walks along paths
// of object-valued properties, text properties kept per language, whole-object copies and
// the opening of a store connection.
//
// Every operation returns an HRESULT. A failure raised inside (a conversion, a write) sets
// the thread's error information; a store failure "returned as is" leaves the store's own.
#pragma once
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Variant.h"

#include <cstdint>
#include <string_view>

namespace KELvo {

// The toolkit's code for a configuration object that is missing (a null one handed in).
inline constexpr Platform::HRESULT E_CTK_OBJECT_NOT_FOUND = static_cast<Platform::HRESULT>(0x80040800u);

// Text: S_FALSE with *out null when the property is missing.
Platform::HRESULT GetConfigPropertyString(IConfigObject* object, std::u16string_view name, Platform::Bstr* out);
// 32-bit integer: S_FALSE with *out 0 when missing.
Platform::HRESULT GetConfigPropertyLong(IConfigObject* object, std::u16string_view name, std::int32_t* out);
// Boolean stored as 0 or 1: VARIANT_TRUE only for a stored non-zero integer; a missing
// property and a failed read both read as false with S_OK.
Platform::HRESULT GetConfigPropertyBool(IConfigObject* object, std::u16string_view name, Platform::VARIANT_BOOL* out);
// A referenced configuration object; a missing property is the store's failure.
Platform::HRESULT GetConfigPropertyObject(IConfigObject* object, std::u16string_view name, IConfigObject** out);

Platform::HRESULT PutConfigPropertyString(IConfigObject* object, std::u16string_view name, const Platform::Bstr& value);
Platform::HRESULT PutConfigPropertyLong(IConfigObject* object, std::u16string_view name, std::int32_t value);
// Stores 1 for any non-zero value, else 0.
Platform::HRESULT PutConfigPropertyBool(IConfigObject* object, std::u16string_view name, Platform::VARIANT_BOOL value);
// A reference to another configuration object (null is passed on as a null reference).
Platform::HRESULT PutConfigPropertyObject(IConfigObject* object, std::u16string_view name, Platform::IDispatch* value);

// The path is segments separated by back or forward slashes; empty segments are skipped.
// Each segment names an object-valued property of the object before it; a segment whose
// value is not an object ends the walk with E_FAIL. The named property of the last object
// is then read or written; an empty path means the start object itself.
Platform::HRESULT GetConfigPropertyByPath(IConfigObject* start, std::u16string_view path, std::u16string_view name,
                                          Platform::Variant* out);
Platform::HRESULT PutConfigPropertyByPath(IConfigObject* start, std::u16string_view path, std::u16string_view name,
                                          const Platform::Variant& value);

// The language the toolkit prefers for texts kept per language: computed once per process.
std::uint16_t GetDefaultResourceLanguage();
// The same from the current settings, without the cache: the Locales key's unnamed value,
// else the Localization key's DefaultResourceLibraryLCID, else 1033; a missing, zero or
// unreadable value also gives 1033.
std::uint16_t ReadDefaultResourceLanguage();

// The property named name followed by the language as four upper-case hexadecimal digits.
Platform::HRESULT GetConfigPropertyStringForLanguage(IConfigObject* object, std::u16string_view name,
                                                     std::uint16_t language, Platform::Bstr* out);
// The plain name first, then the given language, its primary language with the default
// sub-language, then US English; none of them: 0x80040500.
Platform::HRESULT GetLocalizedConfigPropertyString(IConfigObject* object, std::u16string_view name,
                                                   Platform::Bstr* out, std::uint16_t language);
// With the default resource language.
Platform::HRESULT GetLocalizedConfigPropertyString(IConfigObject* object, std::u16string_view name, Platform::Bstr* out);

// Writes every property of source to target; references stay references to the same objects.
Platform::HRESULT CopyConfigObjectProperties(IConfigObject* source, IConfigObject* target);

// A connection to the store (mode 0 read-only, 1 read-write). Raises on every failure.
Platform::ComPtr<IConfigConnection> OpenConfigurationConnection(std::u16string_view applicationName, std::int32_t mode);

// The connection the toolkit opens for itself when a client hands in none.
Platform::ComPtr<IConfigConnection> OpenToolkitConnection(std::int32_t requestedMode);

// The configuration object behind a toolkit object (its ConfigObject); a configuration
// object given instead stands for itself.
Platform::HRESULT GetCtkObjectConfigObject(Platform::IUnknown* ctkObject, IConfigObject** out);

// The object that the telephony event handler's start-up configuration lists its lines in
// ("Lines" under "StartUp\CallEventHub_LineBridge" of the toolkit object's configuration).
Platform::HRESULT GetTelephonyEventHandlerLines(Platform::IUnknown* ctkObject, IConfigObject** out);

} // namespace KELvo
