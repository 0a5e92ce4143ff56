// The host side of the duktape engine: values between VARIANTs and script values, dispatch
// objects as script objects (and script objects as dispatch objects), the global object's
// Proxy, and the built-ins ActiveXObject, GetObject, Enumerator and VBArray.
//
// Every function here runs with the heap's lock held, on the heap's thread. Script errors
// are duktape's C++ exceptions, so host code that a script error passes through unwinds.
#pragma once
#include "Platform/Com/Variant.h"

#include <string>
#include <string_view>

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace Platform::Script {

class JsEngine;

namespace Js {

// Sets up a new heap: the helpers, the built-ins, and the global Proxy.
void InstallHost(duk_context* ctx);
JsEngine& EngineOf(duk_context* ctx);

void PushVariant(duk_context* ctx, const Variant& value);
// The value at idx as a VARIANT: undefined VT_EMPTY, null VT_NULL, integral numbers that fit
// VT_I4 (others VT_R8), strings VT_BSTR, dates VT_DATE, arrays one-dimensional VARIANT
// SAFEARRAYs, VBArray objects their array, dispatch objects their IDispatch, other objects
// and functions an IDispatchEx over them.
Variant ToVariant(duk_context* ctx, int idx);

// Throws a script Error whose number is hr and whose message and description are the text.
[[noreturn]] void ThrowHostError(duk_context* ctx, HRESULT hr, const std::u16string& description);

std::string Utf8(std::u16string_view text);
std::u16string Utf16(const char* text, std::size_t length);

} // namespace Js
} // namespace Platform::Script
