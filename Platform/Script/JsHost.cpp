/*
 * Carries values and calls both ways between a duktape heap and dispatch objects. PushVariant
 * turns a host value into a script value and ToVariant does the reverse. A host object appears to
 * the script as a Proxy whose traps go through MemberId and Call, while a script object reaches
 * the host as a CScriptObject that finds it again in the heap stash by key. The native pointers
 * sit under hidden keys, and the shared helpers, prototypes and handlers sit in the stash, which
 * InstallHost must fill before the rest is used. Failures on the script's side leave through
 * ThrowHostError, which does not return; calls from the host enter through duk_safe_call under the
 * heap's lock.
 */
#include "Platform/Script/JsHost.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Script/JsEngine.h"

#include "duktape.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace Platform::Script::Js {

namespace {

constexpr LCID kUserDefaultLocale = 1024;
constexpr DWORD fdexNameCaseSensitive = 0x1;
// The macro joins string literals, so the name must be a literal. Script code cannot spell a
// hidden key, so it can neither read nor replace the native pointers stored under one.
#define KEY(name) DUK_HIDDEN_SYMBOL(name)

// --- Calls on dispatch objects -------------------------------------------------------------

// The text of a failed call: what the callee said in the exception information or the
// thread's error information, else the code in hex.
std::u16string FailureText(HRESULT hr, const EXCEPINFO& excep)
{
    if (!excep.bstrDescription.Empty()) return std::u16string(excep.bstrDescription.View());
    // Call clears the thread's error information before it invokes, so what is found here was set
    // during this call and is not left over from an earlier failure.
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) == S_OK && info) {
        Bstr text;
        if (SUCCEEDED(info->GetDescription(&text)) && !text.Empty()) return std::u16string(text.View());
    }
    // Ten characters and the terminator: DISP_E_MEMBERNOTFOUND gives "0x80020003".
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
    return Utf8ToUtf16(hex);
}

// Calls the member with the arguments in natural order; on failure *text says why and the
// code is the exception's own when the callee raised one.
HRESULT Call(IDispatch* target, DISPID id, WORD flags, std::vector<Variant>& args, Variant* result,
             std::u16string* text)
{
    // DISPPARAMS wants the last argument first: f(1, 2, 3) is passed as 3, 2, 1. SafeInvoke undoes
    // the same order for calls coming the other way.
    std::vector<Variant> reversed(args.rbegin(), args.rend());
    DISPPARAMS params;
    params.rgvarg = reversed.empty() ? nullptr : reversed.data();
    params.cArgs = static_cast<UINT>(reversed.size());
    // In a property put the new value must be marked as the argument named DISPID_PROPERTYPUT.
    // Being last in args, it lands in rgvarg[0], the slot that named argument stands for.
    DISPID named = DISPID_PROPERTYPUT;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    EXCEPINFO excep;
    UINT argErr = 0;
    // Drops any stale error object, so that FailureText cannot report the text of an older
    // failure.
    SetErrorInfo(0, nullptr);
    HRESULT hr = target->Invoke(id, GUID_NULL, kUserDefaultLocale, flags, &params, result, &excep, &argErr);
    if (FAILED(hr)) {
        // The callee's own code replaces DISP_E_EXCEPTION only if it is a failure; with scode left
        // at 0 the caller still gets DISP_E_EXCEPTION, and hr stays a failure either way.
        if (hr == DISP_E_EXCEPTION && FAILED(excep.scode)) hr = excep.scode;
        if (text) *text = FailureText(hr, excep);
    }
    return hr;
}

// The member's id: on an IDispatchEx without creating it (ensure: creating it), else by
// GetIDsOfNames.
HRESULT MemberId(IDispatch* target, const std::u16string& name, bool ensure, DISPID* id)
{
    ComPtr<IDispatchEx> ex;
    if (SUCCEEDED(target->QueryInterface(IID_IDispatchEx, ex.PutVoid())) && ex)
        return ex->GetDispID(Bstr(name), fdexNameCaseSensitive | (ensure ? fdexNameEnsure : 0), id);
    // GetIDsOfNames has no way to create a member, so ensure has no effect on this path and an
    // unknown name simply fails.
    const char16_t* names[] = {name.c_str()};
    return target->GetIDsOfNames(GUID_NULL, names, 1, kUserDefaultLocale, id);
}

// The pointer is borrowed: the reference is held by the object under "ref" and dropped by its
// finalizer, so the result is good only while that object is reachable. It is null when the object
// carries no "disp". Works on a Proxy made by PushDispatch and on its target, since both carry the
// key.
IDispatch* DispatchOf(duk_context* ctx, duk_idx_t idx)
{
    IDispatch* d = nullptr;
    if (duk_get_prop_string(ctx, idx, KEY("disp"))) d = static_cast<IDispatch*>(duk_get_pointer(ctx, -1));
    duk_pop(ctx);
    return d;
}

// A host call that stopped the script (Quit, a stop enabled) takes effect when it returns,
// not at the engine's next periodic check.
void ThrowIfInterrupted(duk_context* ctx)
{
    // CallMethod, PushMember and PutMember come here before they look at the call's result, so a
    // stop wins over whatever the call returned or failed with.
    if (EngineOf(ctx).Interrupted()) ThrowHostError(ctx, E_ABORT, u"The script was stopped");
}

// --- Object lifetimes ----------------------------------------------------------------------

duk_ret_t ReleaseFinalizer(duk_context* ctx)
{
    // duktape passes the dying object at index 0. This Release pairs with the AddRef in
    // HoldReference; finalizers also run when the heap is destroyed, so references still held then
    // are given back too.
    if (duk_get_prop_string(ctx, 0, KEY("ref")))
        if (auto* unknown = static_cast<IUnknown*>(duk_get_pointer(ctx, -1))) unknown->Release();
    duk_pop(ctx);
    return 0;
}

// The object at the top holds a reference on the object until it is collected.
void HoldReference(duk_context* ctx, IUnknown* object)
{
    // The AddRef comes before the pointer is stored. Both the property put and duk_set_finalizer
    // pop what was pushed for them, so the object is on top again at the end.
    object->AddRef();
    duk_push_pointer(ctx, object);
    duk_put_prop_string(ctx, -2, KEY("ref"));
    duk_push_c_function(ctx, ReleaseFinalizer, 2);
    duk_set_finalizer(ctx, -2);
}

// Frees the Variant that PushArrayObject allocated. Each array object has a Variant of its own, so
// no two finalizers delete the same one.
duk_ret_t DeleteVariantFinalizer(duk_context* ctx)
{
    if (duk_get_prop_string(ctx, 0, KEY("vbarray"))) delete static_cast<Variant*>(duk_get_pointer(ctx, -1));
    duk_pop(ctx);
    return 0;
}

// Pushes just the named entry; the stash itself is removed again. An entry InstallHost has not
// made yet comes out as undefined.
void PushStash(duk_context* ctx, const char* name)
{
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, name);
    duk_remove(ctx, -2);
}

// Calls helpers.<name> with the n values at the top of the stack; leaves its result.
void CallHelper(duk_context* ctx, const char* name, duk_idx_t n)
{
    // With one value the stack goes [v], [v helpers fn], [v fn], then duk_insert moves the
    // function below its arguments, [fn v], as duk_call expects. The call is unprotected: an error
    // in the helper passes on to the caller of the function that asked.
    PushStash(ctx, KEY("helpers"));
    duk_get_prop_string(ctx, -1, name);
    duk_remove(ctx, -2);
    duk_insert(ctx, -(n + 1));
    duk_call(ctx, n);
}

// --- Dispatch objects as script objects ----------------------------------------------------

duk_ret_t CallMethod(duk_context* ctx)
{
    // The count is taken before the function is pushed, or the function would be sent to the host
    // as one more argument.
    const duk_idx_t n = duk_get_top(ctx);
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, KEY("id"));
    const auto id = static_cast<DISPID>(duk_get_int(ctx, -1));
    duk_pop(ctx);
    // The target comes from the function and not from this, so a method stored in a variable and
    // called later still reaches its object.
    IDispatch* target = DispatchOf(ctx, -1);
    duk_pop(ctx);
    if (!target) ThrowHostError(ctx, E_UNEXPECTED, u"The object is gone");
    std::vector<Variant> args;
    for (duk_idx_t i = 0; i < n; ++i) args.push_back(ToVariant(ctx, i));
    Variant result;
    std::u16string text;
    // Both flags are given because a script call such as obj.Item(3) may mean a method or a
    // property with arguments; the callee chooses.
    const HRESULT hr = Call(target, id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, &result, &text);
    // Drops the arguments here, before either of the throws below can leave the function.
    args.clear();
    ThrowIfInterrupted(ctx);
    if (FAILED(hr)) ThrowHostError(ctx, hr, text);
    PushVariant(ctx, result);
    return 1;
}

// The function takes a reference of its own, so it can outlive the Proxy it was read from.
void PushMethod(duk_context* ctx, IDispatch* target, DISPID id)
{
    duk_push_c_function(ctx, CallMethod, DUK_VARARGS);
    duk_push_int(ctx, id);
    duk_put_prop_string(ctx, -2, KEY("id"));
    duk_push_pointer(ctx, target);
    duk_put_prop_string(ctx, -2, KEY("disp"));
    HoldReference(ctx, target);
}

// Pushes the member's value (or, for a method, a function calling it); false, pushing
// nothing, when the object has no such member.
bool PushMember(duk_context* ctx, IDispatch* target, const std::string& name)
{
    DISPID id = 0;
    // A failed lookup of whatever kind counts as "no such member", which lets the callers try the
    // next object or answer undefined.
    if (FAILED(MemberId(target, Utf8ToUtf16(name), false, &id))) return false;
    std::vector<Variant> none;
    Variant value;
    std::u16string text;
    const HRESULT hr = Call(target, id, DISPATCH_PROPERTYGET, none, &value, &text);
    ThrowIfInterrupted(ctx);
    if (SUCCEEDED(hr)) {
        PushVariant(ctx, value);
        return true;
    }
    // The id exists, but a get without arguments does not fit it: it is a method or a property
    // that needs arguments. For obj.Item(3), reading Item gives a function holding the id, and the
    // script's call then brings the 3.
    if (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTOPTIONAL) {
        PushMethod(ctx, target, id);
        return true;
    }
    ThrowHostError(ctx, hr, text);
}

// Puts the value at idx into the member, creating it on an expando object.
void PutMember(duk_context* ctx, IDispatch* target, const std::string& name, duk_idx_t idx)
{
    DISPID id = 0;
    HRESULT hr = MemberId(target, Utf8ToUtf16(name), true, &id);
    if (FAILED(hr)) ThrowHostError(ctx, hr, u"Object doesn't support this property: " + Utf8ToUtf16(name));
    std::vector<Variant> args{ToVariant(ctx, idx)};
    const VARTYPE vt = args[0].Type();
    std::u16string text;
    // This seed sends plain values straight to the ordinary put below. Objects and arrays are
    // tried by reference first and fall back to the ordinary put on any failure, in which case the
    // text reported is that of the second attempt.
    hr = E_FAIL;
    if (vt == VT_DISPATCH || vt == VT_UNKNOWN || (vt & VT_ARRAY)) hr = Call(target, id, DISPATCH_PROPERTYPUTREF, args, nullptr, &text);
    if (FAILED(hr)) hr = Call(target, id, DISPATCH_PROPERTYPUT, args, nullptr, &text);
    args.clear();
    ThrowIfInterrupted(ctx);
    if (FAILED(hr)) ThrowHostError(ctx, hr, text);
}

// duk_to_string converts the stack slot in place and throws on a symbol, so callers must sort
// symbols out first.
std::string KeyName(duk_context* ctx, duk_idx_t idx) { return duk_to_string(ctx, idx); }

// The default value, for conversions of a dispatch object to a primitive.
duk_ret_t DefaultValue(duk_context* ctx)
{
    // In a conversion this is the Proxy, which carries "disp" just as its target does.
    duk_push_this(ctx);
    IDispatch* target = DispatchOf(ctx, -1);
    duk_pop(ctx);
    if (!target) return 0;
    std::vector<Variant> none;
    Variant value;
    std::u16string text;
    const HRESULT hr = Call(target, DISPID_VALUE, DISPATCH_PROPERTYGET, none, &value, &text);
    if (FAILED(hr)) {
        // A host object without a readable default value converts to this text and raises no
        // error, so joining it to a string works.
        duk_push_string(ctx, "[object]");
        return 1;
    }
    PushVariant(ctx, value);
    return 1;
}

duk_ret_t DispatchGet(duk_context* ctx)
{
    // [target key receiver]
    if (duk_is_symbol(ctx, 1)) return 0;
    // The object's own member comes first, even for valueOf and toString. The fallback below gives
    // those two names to objects that lack them, because the script needs one of them to turn the
    // object into a primitive.
    IDispatch* target = DispatchOf(ctx, 0);
    const std::string name = KeyName(ctx, 1);
    if (target && PushMember(ctx, target, name)) return 1;
    if (name == "valueOf" || name == "toString") {
        duk_push_c_function(ctx, DefaultValue, 0);
        return 1;
    }
    return 0; // a missing member reads undefined
}

duk_ret_t DispatchSet(duk_context* ctx)
{
    // [target key value receiver]
    IDispatch* target = DispatchOf(ctx, 0);
    // Returning nothing reads as false, which tells the engine that the assignment was refused;
    // strict code then gets a TypeError.
    if (!target || duk_is_symbol(ctx, 1)) return 0;
    PutMember(ctx, target, KeyName(ctx, 1), 2);
    duk_push_true(ctx);
    return 1;
}

duk_ret_t DispatchHas(duk_context* ctx)
{
    IDispatch* target = DispatchOf(ctx, 0);
    DISPID id = 0;
    // Looks the name up without ensure, so testing with the in operator does not create a member
    // on an expando object.
    duk_push_boolean(ctx, target && !duk_is_symbol(ctx, 1) &&
                              SUCCEEDED(MemberId(target, Utf8ToUtf16(KeyName(ctx, 1)), false, &id)));
    return 1;
}

class CScriptObject;
void PushScriptObject(duk_context* ctx, CScriptObject* object);
CScriptObject* OwnScriptObject(IDispatch* d, const std::shared_ptr<JsHeapLink>& link);
bool IsScriptFunction(IDispatch* d);

// A script object of this same heap that comes back from the host is pushed as the original
// object, so it compares equal to itself. Any other object gets a new Proxy on each push, so two
// reads of one host object give two script objects.
void PushDispatch(duk_context* ctx, IDispatch* d)
{
    if (!d) {
        duk_push_null(ctx);
        return;
    }
    if (CScriptObject* own = OwnScriptObject(d, EngineOf(ctx).Link())) {
        PushScriptObject(ctx, own);
        return;
    }
    // The target holds the reference. A function of another script engine stays callable
    // here (through its default member), as its own script calls it.
    if (IsScriptFunction(d)) {
        // A Proxy can be called only if its target can, so a function must be the target here; a
        // plain object would make the call fail.
        duk_push_c_function(ctx, CallMethod, DUK_VARARGS);
        duk_push_int(ctx, DISPID_VALUE);
        duk_put_prop_string(ctx, -2, KEY("id"));
    } else {
        duk_push_object(ctx);
    }
    duk_push_pointer(ctx, d);
    duk_put_prop_string(ctx, -2, KEY("disp"));
    HoldReference(ctx, d);
    PushStash(ctx, KEY("dispHandler"));
    // Pops the target and the handler and leaves the Proxy. The Proxy keeps the target alive, and
    // through it the reference on d.
    duk_push_proxy(ctx, 0);
    duk_push_pointer(ctx, d); // on the Proxy too, for ToVariant: hidden keys bypass the traps
    duk_put_prop_string(ctx, -2, KEY("disp"));
}

// --- The global object ---------------------------------------------------------------------

// duktape declares the script's global variables and functions on the Proxy itself (it has
// no defineProperty trap): pushes the descriptor of such a declaration and returns true, or
// pushes nothing. Descriptors are read without a trap.
bool PushDeclared(duk_context* ctx, duk_idx_t key)
{
    // The key must be a stack index counted from the bottom, since pushing the Proxy shifts
    // negative ones. duk_get_prop_desc replaces the copied key with a descriptor, or with
    // undefined if there is none.
    PushStash(ctx, KEY("globalProxy"));
    duk_dup(ctx, key);
    duk_get_prop_desc(ctx, -2, 0);
    duk_remove(ctx, -2);
    if (duk_is_object(ctx, -1)) return true;
    duk_pop(ctx);
    return false;
}

duk_ret_t GlobalHas(duk_context* ctx)
{
    // [target key]
    if (PushDeclared(ctx, 1)) {
        duk_push_true(ctx);
        return 1;
    }
    // duk_has_prop consumes the key, so a copy is tested and the original at index 1 stays for the
    // steps below.
    duk_dup(ctx, 1);
    if (duk_has_prop(ctx, 0)) {
        duk_push_true(ctx);
        return 1;
    }
    if (duk_is_symbol(ctx, 1)) {
        duk_push_false(ctx);
        return 1;
    }
    // Symbols have been answered by now: the host's items are asked for string names only.
    const std::u16string name = Utf8ToUtf16(KeyName(ctx, 1));
    for (const ComPtr<IDispatch>& members : EngineOf(ctx).GlobalMembers()) {
        DISPID id = 0;
        if (SUCCEEDED(MemberId(members.Get(), name, false, &id))) {
            // A function declaration that finds the name this way then looks for it along the
            // Proxy's prototype chain: the name is noted there, on the object in front of the
            // real global object, which nothing reads otherwise.
            PushStash(ctx, KEY("globalNames"));
            duk_dup(ctx, 1);
            duk_push_undefined(ctx);
            // Defined rather than assigned, so that the entry becomes the object's own whatever it
            // inherits. Writable and configurable let a later declaration or a second lookup of
            // the same name define it again.
            duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE);
            duk_pop(ctx);
            duk_push_true(ctx);
            return 1;
        }
    }
    duk_push_false(ctx);
    return 1;
}

duk_ret_t GlobalGet(duk_context* ctx)
{
    // [target key receiver]
    // The script's own declaration first: a function named like a built-in replaces it.
    if (!duk_is_symbol(ctx, 1) && PushDeclared(ctx, 1)) {
        // The descriptor left by PushDeclared already holds the value, so it is read from there;
        // reading it from the Proxy would enter this trap again.
        duk_get_prop_string(ctx, -1, "value");
        return 1;
    }
    duk_dup(ctx, 1);
    if (duk_is_symbol(ctx, 1) || duk_has_prop(ctx, 0)) {
        duk_dup(ctx, 1);
        duk_get_prop(ctx, 0);
        return 1;
    }
    const std::string name = KeyName(ctx, 1);
    // The first item that has the name wins, in the order they were added. PushMember pushes
    // nothing when it returns false, so the stack is unchanged for the next item.
    for (const ComPtr<IDispatch>& members : EngineOf(ctx).GlobalMembers())
        if (PushMember(ctx, members.Get(), name)) return 1;
    return 0;
}

duk_ret_t GlobalSet(duk_context* ctx)
{
    // [target key value receiver]
    if (!duk_is_symbol(ctx, 1) && PushDeclared(ctx, 1)) {
        duk_pop(ctx);
        // A declaration keeps its value where it was declared, on the Proxy itself (a define
        // is never trapped), so it stays ahead of a built-in of the same name.
        PushStash(ctx, KEY("globalProxy"));
        duk_dup(ctx, 1);
        duk_dup(ctx, 2);
        // Only the value is given, so the attributes set by the declaration stay as they are.
        duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE);
        duk_pop(ctx);
        duk_push_true(ctx);
        return 1;
    }
    duk_dup(ctx, 1);
    // For a symbol the test stops before duk_has_prop and the copied key stays on the stack, which
    // does no harm: later steps use fixed indices or the top.
    const bool own = duk_is_symbol(ctx, 1) || duk_has_prop(ctx, 0);
    if (!own) {
        const std::u16string name = Utf8ToUtf16(KeyName(ctx, 1));
        for (const ComPtr<IDispatch>& members : EngineOf(ctx).GlobalMembers()) {
            DISPID id = 0;
            // Looked up without ensure, so assigning an undeclared name does not create it on the
            // first expando item. PutMember does use ensure, but by then the member is known to
            // exist.
            if (SUCCEEDED(MemberId(members.Get(), name, false, &id))) {
                PutMember(ctx, members.Get(), KeyName(ctx, 1), 2);
                duk_push_true(ctx);
                return 1;
            }
        }
    }
    // Neither declared nor a member of an item: the value goes to the real global object, which
    // creates the property if needed. So x = 1 without a declaration lands here.
    duk_dup(ctx, 1);
    duk_dup(ctx, 2);
    duk_put_prop(ctx, 0);
    duk_push_true(ctx);
    return 1;
}

// --- Script objects as dispatch objects ----------------------------------------------------

const GUID IID_KelvoScriptObject = MakeGuid("{0B7E2D51-6A3C-4F18-9E27-5C1D8A4B3F60}");

// An IDispatchEx over a script object, for the host: names get ids as they are asked for;
// a property get reads the property, a method call calls it with the object as this, a put
// sets it. The object stays alive (in the heap's stash) while the host holds this; once the
// engine closes every call fails with E_UNEXPECTED.
class CScriptObject final : public ComObject<CScriptObject, IDispatchEx, Via<IDispatch, IDispatchEx>> {
public:
    // The key names the object's entry under "objects" in the heap stash; the entry must exist
    // before this is made, and the destructor removes it.
    CScriptObject(std::shared_ptr<JsHeapLink> link, std::string key) : link_(std::move(link)), key_(std::move(key)) {}
    ~CScriptObject() override;

    const std::shared_ptr<JsHeapLink>& Link() const { return link_; }
    const std::string& Key() const { return key_; }

    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    // Only names the object has: a host looking a name up in several objects (global
    // members, a library's scripts) must learn that this one lacks it.
    HRESULT GetIDsOfNames(REFIID, const char16_t* const* names, UINT count, LCID, DISPID* ids) override
    {
        // The loop goes on past an unknown name, so each slot of ids is filled and the one failure
        // code covers the whole list. Each name is looked up as a member of its own.
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = Has(names[i]) ? IdOf(names[i]) : DISPID_UNKNOWN;
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep,
                   UINT*) override
    {
        return InvokeEx(id, lcid, flags, params, result, excep, nullptr);
    }
    // With fdexNameEnsure a name the object lacks gets an id too (an assignment creates it).
    HRESULT GetDispID(const Bstr& name, DWORD flags, DISPID* id) override
    {
        if (!id) return E_POINTER;
        // Of the flags only fdexNameEnsure is read; names match exactly, case included. An ensured
        // name gets an id at once, but the property itself appears only when a put assigns it.
        const std::u16string text(name.View());
        if (!(flags & fdexNameEnsure) && !Has(text)) {
            *id = DISPID_UNKNOWN;
            return DISP_E_UNKNOWNNAME;
        }
        *id = IdOf(text);
        return S_OK;
    }
    HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep,
                     IServiceProvider*) override;
    HRESULT DeleteMemberByName(const Bstr&, DWORD) override { return E_NOTIMPL; }
    HRESULT DeleteMemberByDispID(DISPID) override { return E_NOTIMPL; }
    HRESULT GetMemberProperties(DISPID, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetMemberName(DISPID id, Bstr* name) override
    {
        // Ids are positions counted from 1: id 1 is names_[0]. That leaves 0 free for
        // DISPID_VALUE, the object itself.
        std::lock_guard guard(namesLock_);
        if (id < 1 || static_cast<std::size_t>(id) > names_.size()) return DISP_E_UNKNOWNNAME;
        *name = Bstr(names_[static_cast<std::size_t>(id) - 1]);
        return S_OK;
    }
    HRESULT GetNextDispID(DWORD, DISPID, DISPID*) override { return E_NOTIMPL; }
    HRESULT GetNameSpaceParent(IUnknown** parent) override
    {
        if (parent) *parent = nullptr;
        return E_NOTIMPL;
    }

protected:
    HRESULT QueryMore(REFIID riid, void** ppv) override
    {
        // What is stored is a CScriptObject pointer, so whoever asks must cast the void pointer
        // back to exactly that type.
        if (riid == IID_KelvoScriptObject) {
            *ppv = this; // not counted: only OwnScriptObject asks, and it holds the object
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

private:
    bool Has(const std::u16string& name);
    // Names are only ever appended, so an id given out once keeps its meaning for the life of this
    // object, and asking again for the same name gives the same id.
    DISPID IdOf(std::u16string name)
    {
        std::lock_guard guard(namesLock_);
        for (std::size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == name) return static_cast<DISPID>(i + 1);
        names_.push_back(std::move(name));
        return static_cast<DISPID>(names_.size());
    }

    // Shared, so that the lock and the null ctx can still be examined after the engine has closed.
    std::shared_ptr<JsHeapLink> link_;
    std::string key_;
    // Guards names_ alone. It is released before the heap's lock is taken, so the two are not held
    // together and need no order between them.
    std::mutex namesLock_;
    std::vector<std::u16string> names_;
};

// Null also for a script object of another heap: keys are counted per heap, so its key could name
// an unrelated object in this one.
CScriptObject* OwnScriptObject(IDispatch* d, const std::shared_ptr<JsHeapLink>& link)
{
    void* own = nullptr;
    if (FAILED(d->QueryInterface(IID_KelvoScriptObject, &own)) || !own) return nullptr;
    auto* object = static_cast<CScriptObject*>(own);
    return object->Link() == link ? object : nullptr;
}

struct CallableCall {
    CScriptObject* self;
    bool callable = false;
};

// Runs under duk_safe_call because even a push or a property read can throw in duktape, and the
// host's thread has no handler to catch it.
duk_ret_t SafeIsCallable(duk_context* ctx, void* udata)
{
    auto& call = *static_cast<CallableCall*>(udata);
    PushScriptObject(ctx, call.self);
    call.callable = duk_is_callable(ctx, -1);
    return 0;
}

bool IsScriptFunction(IDispatch* d)
{
    void* own = nullptr;
    if (FAILED(d->QueryInterface(IID_KelvoScriptObject, &own)) || !own) return false;
    auto* object = static_cast<CScriptObject*>(own);
    // This copy keeps the lock alive until the guard has let go of it.
    std::shared_ptr<JsHeapLink> link = object->Link();
    std::lock_guard guard(link->lock);
    duk_context* ctx = link->ctx;
    if (!ctx) return false;
    CallableCall call{object};
    // With one result asked for, duktape leaves exactly one value on the stack whether the call
    // succeeded (undefined) or failed (the error), hence the pop that follows in both cases.
    const bool ran = duk_safe_call(ctx, SafeIsCallable, &call, 0, 1) == DUK_EXEC_SUCCESS;
    duk_pop(ctx);
    return ran && call.callable;
}

void PushScriptObject(duk_context* ctx, CScriptObject* object)
{
    PushStash(ctx, KEY("objects"));
    duk_get_prop_string(ctx, -1, object->Key().c_str());
    duk_remove(ctx, -2);
}

// Carries the request into the protected call and the result out, since duk_safe_call passes just
// one pointer.
struct InvokeCall {
    CScriptObject* self;
    std::u16string name; // empty: the object itself
    WORD flags;
    DISPPARAMS* params;
    Variant result;
};

duk_ret_t SafeInvoke(duk_context* ctx, void* udata)
{
    auto& call = *static_cast<InvokeCall*>(udata);
    PushScriptObject(ctx, call.self);
    const duk_idx_t object = duk_get_top_index(ctx);
    const UINT n = call.params ? call.params->cArgs : 0;
    const bool put = (call.flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    if (put) {
        // A put needs a named property and a value; the object itself cannot be assigned to. The
        // negative return code makes duktape throw a TypeError.
        if (call.name.empty() || n < 1) return DUK_RET_TYPE_ERROR;
        PushVariant(ctx, call.params->rgvarg[0]);
        duk_put_prop_string(ctx, object, Utf8(call.name).c_str());
        return 0;
    }
    if (call.name.empty()) duk_dup(ctx, object);
    else duk_get_prop_string(ctx, object, Utf8(call.name).c_str());
    // A caller that passes both method and get flags gets a call when the member is a function and
    // a plain read when it is not. With the get flag alone a function is not called but returned
    // as an object.
    if ((call.flags & DISPATCH_METHOD) && duk_is_callable(ctx, -1)) {
        duk_dup(ctx, object); // this
        // Walks rgvarg from its end to restore natural order: with three arguments it pushes
        // rgvarg[2], rgvarg[1], rgvarg[0].
        for (UINT i = n; i > 0; --i) PushVariant(ctx, call.params->rgvarg[i - 1]);
        duk_call_method(ctx, static_cast<duk_idx_t>(n));
    } else if (!(call.flags & DISPATCH_PROPERTYGET) || n != 0) {
        return DUK_RET_TYPE_ERROR;
    } else if (call.name.empty()) {
        duk_to_string(ctx, -1); // the object's own value: its text
    }
    // Converted inside the protected call because ToVariant can throw, for example on a date out
    // of range.
    call.result = ToVariant(ctx, -1);
    return 0;
}

HRESULT CScriptObject::InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep,
                                IServiceProvider*)
{
    InvokeCall call{this, {}, flags, params, {}};
    // For DISPID_VALUE the name stays empty, which SafeInvoke takes as the object itself. The name
    // is copied out, so the names lock is free again before any script runs.
    if (id != DISPID_VALUE) {
        std::lock_guard guard(namesLock_);
        if (id < 1 || static_cast<std::size_t>(id) > names_.size()) return DISP_E_MEMBERNOTFOUND;
        call.name = names_[static_cast<std::size_t>(id) - 1];
    }
    // The local copy keeps the lock alive for the guard even if the script makes the host drop its
    // last reference to this object.
    std::shared_ptr<JsHeapLink> link = link_;
    std::lock_guard guard(link->lock);
    duk_context* ctx = link->ctx;
    if (!ctx) return E_UNEXPECTED;
    duk_int_t ran = DUK_EXEC_SUCCESS;
    {
        // Counts as script code just for the protected call, so the engine's periodic check may
        // stop it; reading the error afterwards is outside the count.
        JsEngine::ScriptCall running(EngineOf(ctx));
        ran = duk_safe_call(ctx, SafeInvoke, &call, 0, 1);
    }
    if (ran != DUK_EXEC_SUCCESS) {
        const char* text = duk_safe_to_string(ctx, -1);
        if (excep) {
            // The text belongs to the value on duktape's stack, so it is copied before the pop.
            excep->bstrDescription = Bstr(Utf16(text, std::strlen(text)));
            excep->bstrSource = Bstr(u"Script runtime error");
            excep->scode = E_FAIL;
        }
        duk_pop(ctx);
        return DISP_E_EXCEPTION;
    }
    duk_pop(ctx);
    if (result) *result = std::move(call.result);
    return S_OK;
}

struct HasCall {
    CScriptObject* self;
    std::string name;
    bool has = false;
};

duk_ret_t SafeHas(duk_context* ctx, void* udata)
{
    auto& call = *static_cast<HasCall*>(udata);
    PushScriptObject(ctx, call.self);
    // Inherited properties count too, so toString is found on an ordinary object.
    call.has = duk_has_prop_string(ctx, -1, call.name.c_str());
    return 0;
}

bool CScriptObject::Has(const std::u16string& name)
{
    std::shared_ptr<JsHeapLink> link = link_;
    std::lock_guard guard(link->lock);
    duk_context* ctx = link->ctx;
    if (!ctx) return true; // the heap is gone: the call itself reports that
    HasCall call{this, Utf8(name)};
    const bool ran = duk_safe_call(ctx, SafeHas, &call, 0, 1) == DUK_EXEC_SUCCESS;
    duk_pop(ctx);
    // An error during the test, such as one thrown by a Proxy's trap, counts as not having the
    // name.
    return ran && call.has;
}

struct ForgetCall {
    const std::string* key;
};

duk_ret_t SafeForget(duk_context* ctx, void* udata)
{
    PushStash(ctx, KEY("objects"));
    duk_del_prop_string(ctx, -1, static_cast<ForgetCall*>(udata)->key->c_str());
    return 0;
}

// Deletes the stash entry, after which the script object can be collected unless the script still
// refers to it. The lock is needed because the host may release the object on any thread. With the
// heap gone there is nothing left to delete.
CScriptObject::~CScriptObject()
{
    std::lock_guard guard(link_->lock);
    if (duk_context* ctx = link_->ctx) {
        ForgetCall call{&key_};
        duk_safe_call(ctx, SafeForget, &call, 0, 1);
        duk_pop(ctx);
    }
}

// The script object at idx as a dispatch object of the host.
ComPtr<IDispatch> WrapScriptObject(duk_context* ctx, duk_idx_t idx)
{
    // The pushes below would shift a negative index, so it is made absolute first.
    idx = duk_normalize_index(ctx, idx);
    PushStash(ctx, KEY("objects"));
    duk_get_prop_string(ctx, -1, KEY("next"));
    // The counter starts at 0, so the first object gets the key "o1". Numbers are not reused, and
    // an object wrapped twice gets two entries, so releasing one wrapper leaves the other working.
    // The counter's hidden key cannot clash with those names.
    const double next = duk_get_number_default(ctx, -1, 0) + 1;
    duk_pop(ctx);
    duk_push_number(ctx, next);
    duk_put_prop_string(ctx, -2, KEY("next"));
    const std::string key = "o" + std::to_string(static_cast<long long>(next));
    duk_dup(ctx, idx);
    duk_put_prop_string(ctx, -2, key.c_str());
    duk_pop(ctx);
    return ComPtr<IDispatch>(static_cast<IDispatchEx*>(CScriptObject::Make(EngineOf(ctx).Link(), key).Get()));
}

// --- Arrays --------------------------------------------------------------------------------

void PushArrayObject(duk_context* ctx, const Variant& array)
{
    // The stack goes [proto], [proto obj], [proto obj proto]; duk_set_prototype pops the copy and
    // duk_remove takes out the first, leaving the new object on top.
    PushStash(ctx, KEY("vbarrayProto"));
    duk_push_object(ctx);
    duk_dup(ctx, -2);
    duk_set_prototype(ctx, -2);
    duk_remove(ctx, -2);
    // The script object owns this Variant and its finalizer deletes it. Pointers from ArrayOfThis
    // point into it, so they last only as long as the object.
    duk_push_pointer(ctx, new Variant(array));
    duk_put_prop_string(ctx, -2, KEY("vbarray"));
    duk_push_c_function(ctx, DeleteVariantFinalizer, 2);
    duk_set_finalizer(ctx, -2);
}

const SafeArray* ArrayOfThis(duk_context* ctx)
{
    duk_push_this(ctx);
    const Variant* held = nullptr;
    if (duk_get_prop_string(ctx, -1, KEY("vbarray"))) held = static_cast<const Variant*>(duk_get_pointer(ctx, -1));
    duk_pop_2(ctx);
    // Reached when a method is called on some other object, for instance one borrowed through
    // call().
    if (!held || !held->Array()) ThrowHostError(ctx, E_UNEXPECTED, u"VBArray expected");
    return held->Array();
}

duk_ret_t VBArrayConstruct(duk_context* ctx)
{
    if (!duk_is_constructor_call(ctx)) return DUK_RET_TYPE_ERROR;
    const Variant* held = nullptr;
    if (duk_is_object(ctx, 0) && duk_get_prop_string(ctx, 0, KEY("vbarray")))
        held = static_cast<const Variant*>(duk_get_pointer(ctx, -1));
    if (!held) ThrowHostError(ctx, DISP_E_TYPEMISMATCH, u"VBArray expected");
    // An object returned from a constructor replaces this, so the result of new is a separate
    // array object with its own Variant and finalizer.
    PushArrayObject(ctx, *held);
    return 1;
}

duk_ret_t VBArrayDimensions(duk_context* ctx)
{
    duk_push_uint(ctx, ArrayOfThis(ctx)->Dims());
    return 1;
}

duk_ret_t VBArrayBound(duk_context* ctx, bool upper)
{
    const SafeArray* a = ArrayOfThis(ctx);
    // Dimensions count from 1 and a missing argument means the first, so lbound() equals
    // lbound(1). Telling no argument from one needs the true count, which the DUK_VARARGS
    // registration gives.
    const UINT dim = duk_get_top(ctx) == 0 || duk_is_undefined(ctx, 0) ? 1 : static_cast<UINT>(duk_to_int(ctx, 0));
    LONG bound = 0;
    const HRESULT hr = upper ? a->GetUBound(dim, &bound) : a->GetLBound(dim, &bound);
    if (FAILED(hr)) ThrowHostError(ctx, hr, u"Subscript out of range");
    duk_push_int(ctx, bound);
    return 1;
}
duk_ret_t VBArrayLBound(duk_context* ctx) { return VBArrayBound(ctx, false); }
duk_ret_t VBArrayUBound(duk_context* ctx) { return VBArrayBound(ctx, true); }

duk_ret_t VBArrayGetItem(duk_context* ctx)
{
    const SafeArray* a = ArrayOfThis(ctx);
    std::vector<LONG> indices;
    // Each argument is one subscript, in the order written: getItem(2, 3) asks for {2, 3}.
    for (duk_idx_t i = 0; i < duk_get_top(ctx); ++i) indices.push_back(duk_to_int(ctx, i));
    Variant item;
    const HRESULT hr = a->Get(std::span<const LONG>(indices), &item);
    if (FAILED(hr)) ThrowHostError(ctx, hr, u"Subscript out of range");
    PushVariant(ctx, item);
    return 1;
}

duk_ret_t VBArrayToArray(duk_context* ctx)
{
    const SafeArray* a = ArrayOfThis(ctx);
    // The result is flat and counts from 0 whatever the bounds were. An array of 2 by 3 with lower
    // bounds 0 gives six entries: entry 1 is (1, 0) and entry 2 is (0, 1).
    duk_push_array(ctx);
    duk_uarridx_t i = 0;
    for (const Variant& item : a->Elements()) { // first dimension fastest, as stored
        PushVariant(ctx, item);
        duk_put_prop_index(ctx, -2, i++);
    }
    return 1;
}

// --- Enumerator ----------------------------------------------------------------------------

IEnumVARIANT* EnumOfThis(duk_context* ctx)
{
    // Borrowed from the reference that EnumeratorConstruct put on this; null for an Enumerator
    // made without a collection.
    duk_push_this(ctx);
    IEnumVARIANT* e = nullptr;
    if (duk_get_prop_string(ctx, -1, KEY("ref"))) e = static_cast<IEnumVARIANT*>(duk_get_pointer(ctx, -1));
    duk_pop_2(ctx);
    return e;
}

// Fetches the next item into this.item (undefined at the end).
void EnumFetch(duk_context* ctx)
{
    IEnumVARIANT* e = EnumOfThis(ctx);
    Variant item;
    ULONG fetched = 0;
    // A null enumerator, a failed Next and the true end all count as the end, so the script's loop
    // stops in each case.
    const bool atEnd = !e || e->Next(1, &item, &fetched) != S_OK || fetched == 0;
    duk_push_this(ctx);
    duk_push_boolean(ctx, atEnd);
    duk_put_prop_string(ctx, -2, KEY("end"));
    if (atEnd) duk_push_undefined(ctx);
    else PushVariant(ctx, item);
    duk_put_prop_string(ctx, -2, KEY("item"));
    duk_pop(ctx);
}

duk_ret_t EnumeratorConstruct(duk_context* ctx)
{
    if (!duk_is_constructor_call(ctx)) return DUK_RET_TYPE_ERROR;
    ComPtr<IEnumVARIANT> e;
    if (!duk_is_undefined(ctx, 0)) {
        const Variant collection = ToVariant(ctx, 0);
        if (collection.IsArray()) {
            // The elements are copied into a list of their own, which the enumerator then owns.
            std::vector<Variant> items(collection.Array()->Elements().begin(), collection.Array()->Elements().end());
            e = MakeEnumVariant(std::move(items));
        } else if (collection.Type() == VT_DISPATCH && collection.Dispatch()) {
            std::vector<Variant> none;
            Variant made;
            std::u16string text;
            // By convention a collection returns its enumerator from DISPID_NEWENUM, some as a
            // method and some as a property, so both flags are passed.
            HRESULT hr = Call(collection.Dispatch(), DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, none,
                              &made, &text);
            // The enumerator may arrive as either kind of interface pointer; whichever it is, it
            // must still answer for IEnumVARIANT. Other types leave null and end in E_NOINTERFACE.
            IUnknown* unknown = made.Type() == VT_UNKNOWN ? made.Unknown()
                                : made.Type() == VT_DISPATCH ? made.Dispatch() : nullptr;
            if (SUCCEEDED(hr)) hr = unknown ? unknown->QueryInterface(IID_IEnumVARIANT, e.PutVoid()) : E_NOINTERFACE;
            if (FAILED(hr)) ThrowHostError(ctx, hr, text.empty() ? u"Object is not a collection" : text);
        } else {
            ThrowHostError(ctx, DISP_E_TYPEMISMATCH, u"Object is not a collection");
        }
    }
    duk_push_this(ctx);
    // Must come before EnumFetch, which reads the enumerator back from this. The first item is
    // fetched at once, so atEnd() and item() are right before any moveNext().
    if (e) HoldReference(ctx, e.Get());
    duk_pop(ctx);
    EnumFetch(ctx);
    return 0;
}

duk_ret_t EnumeratorAtEnd(duk_context* ctx)
{
    duk_push_this(ctx);
    duk_get_prop_string(ctx, -1, KEY("end"));
    return 1;
}

duk_ret_t EnumeratorItem(duk_context* ctx)
{
    duk_push_this(ctx);
    duk_get_prop_string(ctx, -1, KEY("item"));
    return 1;
}

duk_ret_t EnumeratorMoveNext(duk_context* ctx)
{
    EnumFetch(ctx);
    return 0;
}

duk_ret_t EnumeratorMoveFirst(duk_context* ctx)
{
    // Reset alone would leave the old item and end flag on this, so a fetch follows it.
    if (IEnumVARIANT* e = EnumOfThis(ctx)) e->Reset();
    EnumFetch(ctx);
    return 0;
}

// --- ActiveXObject and GetObject -----------------------------------------------------------

void PushCreated(duk_context* ctx, const std::u16string& progId)
{
    // Checked before the name is even resolved, so a forbidden creation gives the same error
    // whether or not the class exists.
    if (!EngineOf(ctx).MayCreateObjects())
        ThrowHostError(ctx, E_ACCESSDENIED, u"Automation server can't create object: " + progId);
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    ComPtr<IDispatch> object;
    // IDispatch is asked for directly: a class that does not offer it fails here and not at its
    // first use.
    if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, object.PutVoid());
    if (FAILED(hr)) ThrowHostError(ctx, hr, u"Automation server can't create object: " + progId);
    PushDispatch(ctx, object.Get());
}

duk_ret_t ActiveXObjectConstruct(duk_context* ctx)
{
    // There is no test for new, so calling ActiveXObject as a plain function creates the object as
    // well; with new, the returned object replaces this.
    const char* progId = duk_to_string(ctx, 0);
    PushCreated(ctx, Utf16(progId, std::strlen(progId)));
    return 1;
}

// GetObject("", progId) makes a new object of the class, as ActiveXObject does; binding to a
// file or a running object by its name is not offered.
duk_ret_t GetObjectCall(duk_context* ctx)
{
    // GetObject("", progId) and GetObject(undefined, progId) pass this test; a path such as
    // "a.txt" ends in the E_NOTIMPL error below.
    const bool noPath = duk_is_undefined(ctx, 0) || (duk_is_string(ctx, 0) && duk_get_length(ctx, 0) == 0);
    if (noPath && duk_is_string(ctx, 1)) {
        const char* progId = duk_get_string(ctx, 1);
        PushCreated(ctx, Utf16(progId, std::strlen(progId)));
        return 1;
    }
    ThrowHostError(ctx, E_NOTIMPL, u"GetObject binds no object by name");
}

void DefineConstructor(duk_context* ctx, const char* name, duk_c_function construct, duk_idx_t nargs,
                       std::initializer_list<std::pair<const char*, duk_c_function>> methods, const char* stashName)
{
    duk_push_global_object(ctx);
    duk_push_c_function(ctx, construct, nargs);
    duk_push_object(ctx); // prototype
    for (const auto& [method, fn] : methods) {
        // DUK_VARARGS keeps the number of arguments the script really gave, which VBArrayBound and
        // VBArrayGetItem rely on.
        duk_push_c_function(ctx, fn, DUK_VARARGS);
        duk_put_prop_string(ctx, -2, method);
    }
    // Keeps the prototype where native code can find it, so PushArrayObject goes on working even
    // if the script overwrites the constructor's name.
    if (stashName) {
        duk_push_heap_stash(ctx);
        duk_dup(ctx, -2);
        duk_put_prop_string(ctx, -2, stashName);
        duk_pop(ctx);
    }
    duk_put_prop_string(ctx, -2, "prototype");
    duk_put_prop_string(ctx, -2, name);
    duk_pop(ctx);
}

// The outer parentheses make this an expression, so that evaluating it gives the object. Script
// months count from 0 and the host's from 1: mkdate turns 3 into 2 for March and dateparts adds
// the 1 again. Both work in local time.
const char kHelpers[] =
    "({kind: function (v) { return Object.prototype.toString.call(v); },"
    "  mkdate: function (y, mo, d, h, mi, s) { return new Date(y, mo - 1, d, h, mi, s); },"
    "  dateparts: function (t) { return [t.getFullYear(), t.getMonth() + 1, t.getDate(), t.getHours(),"
    "                                    t.getMinutes(), t.getSeconds()]; }})";

} // namespace

std::string Utf8(std::u16string_view text) { return Utf16ToUtf8(text); }

std::u16string Utf16(const char* text, std::size_t length) { return Utf8ToUtf16(std::string_view(text, length)); }

JsEngine& EngineOf(duk_context* ctx)
{
    // The engine is found through the heap's allocator data, so the heap must have been created
    // with its JsEngine as that udata.
    duk_memory_functions functions;
    duk_get_memory_functions(ctx, &functions);
    return *static_cast<JsEngine*>(functions.udata);
}

void ThrowHostError(duk_context* ctx, HRESULT hr, const std::u16string& description)
{
    const std::string text = Utf8(description);
    // The text goes through "%s" so that a percent sign in a host's description is not read as a
    // format.
    duk_push_error_object(ctx, DUK_ERR_ERROR, "%s", text.c_str());
    // The error is the script's: its line is where the script called the host.
    duk_inspect_callstack_entry(ctx, -2);
    // Entry -1 is the running native function and -2 its caller. Without a caller duktape pushes
    // undefined, and the error keeps the position it was created with.
    if (duk_is_object(ctx, -1)) {
        duk_get_prop_string(ctx, -1, "lineNumber");
        duk_put_prop_string(ctx, -3, "lineNumber");
        duk_get_prop_string(ctx, -1, "function");
        duk_get_prop_string(ctx, -1, "fileName");
        duk_put_prop_string(ctx, -4, "fileName");
        duk_pop(ctx);
    }
    duk_pop(ctx);
    // Stored as a signed number: E_ABORT, 0x80004004, reads as -2147467260 in the script.
    duk_push_number(ctx, static_cast<double>(static_cast<std::int32_t>(hr)));
    duk_put_prop_string(ctx, -2, "number");
    duk_push_string(ctx, text.c_str());
    duk_put_prop_string(ctx, -2, "description");
    duk_throw(ctx);
    std::abort(); // duk_throw does not return
}

void InstallHost(duk_context* ctx)
{
    duk_push_heap_stash(ctx);
    // Evaluated while the global object is still duktape's own, before any script of the host has
    // run in this setup.
    duk_eval_string(ctx, kHelpers);
    duk_put_prop_string(ctx, -2, KEY("helpers"));
    duk_push_object(ctx);
    duk_put_prop_string(ctx, -2, KEY("objects"));
    duk_push_object(ctx); // the handler of every dispatch object's Proxy
    duk_push_c_function(ctx, DispatchGet, 3);
    duk_put_prop_string(ctx, -2, "get");
    duk_push_c_function(ctx, DispatchSet, 4);
    duk_put_prop_string(ctx, -2, "set");
    duk_push_c_function(ctx, DispatchHas, 2);
    duk_put_prop_string(ctx, -2, "has");
    duk_put_prop_string(ctx, -2, KEY("dispHandler"));
    duk_pop(ctx);

    // The constructors and GetObject must be defined before the Proxy is installed: here
    // duk_push_global_object still gives the real object, and no trap runs for these puts.
    DefineConstructor(ctx, "ActiveXObject", ActiveXObjectConstruct, 1, {}, nullptr);
    duk_push_global_object(ctx);
    duk_push_c_function(ctx, GetObjectCall, 2);
    duk_put_prop_string(ctx, -2, "GetObject");
    duk_pop(ctx);
    DefineConstructor(ctx, "VBArray", VBArrayConstruct, 1,
                      {{"dimensions", VBArrayDimensions}, {"lbound", VBArrayLBound}, {"ubound", VBArrayUBound},
                       {"getItem", VBArrayGetItem}, {"toArray", VBArrayToArray}},
                      KEY("vbarrayProto"));
    DefineConstructor(ctx, "Enumerator", EnumeratorConstruct, 1,
                      {{"atEnd", EnumeratorAtEnd}, {"item", EnumeratorItem}, {"moveFirst", EnumeratorMoveFirst},
                       {"moveNext", EnumeratorMoveNext}},
                      nullptr);

    // The global object becomes a Proxy over itself that also answers the members of the
    // global named items.
    duk_push_global_object(ctx);
    duk_push_object(ctx);
    duk_push_c_function(ctx, GlobalHas, 2);
    duk_put_prop_string(ctx, -2, "has");
    duk_push_c_function(ctx, GlobalGet, 3);
    duk_put_prop_string(ctx, -2, "get");
    duk_push_c_function(ctx, GlobalSet, 4);
    duk_put_prop_string(ctx, -2, "set");
    // Takes the real global object as target and the handler, and leaves the Proxy. The traps
    // therefore see the real global at index 0 and can use it without calling themselves.
    duk_push_proxy(ctx, 0);
    // A top-level function declaration whose name the traps already know (a built-in such as
    // unescape, a member of a global named item) looks for the existing property along the
    // Proxy's own prototype chain, which a Proxy does not have: the chain is made the names
    // of the members asked for so far, then the real global object, so the search ends there
    // and the function is declared on the Proxy, ahead of the built-in or member.
    duk_push_object(ctx);
    // Still the real global object, because the Proxy takes its place only in the last step. The
    // resulting chain is Proxy, noted names, real global.
    duk_push_global_object(ctx);
    duk_set_prototype(ctx, -2);
    duk_push_heap_stash(ctx);
    duk_dup(ctx, -2);
    duk_put_prop_string(ctx, -2, KEY("globalNames"));
    duk_pop(ctx);
    duk_set_prototype(ctx, -2);
    duk_push_heap_stash(ctx);
    duk_dup(ctx, -2);
    // PushDeclared and GlobalSet find the Proxy here; the target that duktape hands to a trap is
    // the real global, which does not hold the declarations.
    duk_put_prop_string(ctx, -2, KEY("globalProxy"));
    duk_pop(ctx);
    duk_set_global_object(ctx);
}

void PushVariant(duk_context* ctx, const Variant& given)
{
    // Values passed by reference are resolved first, so the cases below deal with plain values
    // only.
    Variant v;
    if (FAILED(given.Dereference(&v))) {
        duk_push_undefined(ctx);
        return;
    }
    // Tested before the switch because an array's type combines a flag with its element type and
    // would match no case.
    if (v.IsArray()) {
        PushArrayObject(ctx, v);
        return;
    }
    switch (v.Type()) {
    case VT_EMPTY: duk_push_undefined(ctx); return;
    case VT_NULL: duk_push_null(ctx); return;
    case VT_I1: duk_push_int(ctx, v.I1()); return;
    case VT_I2: duk_push_int(ctx, v.I2()); return;
    case VT_I4: duk_push_int(ctx, v.I4()); return;
    case VT_INT: duk_push_int(ctx, v.Int()); return;
    case VT_UI1: duk_push_uint(ctx, v.UI1()); return;
    case VT_UI2: duk_push_uint(ctx, v.UI2()); return;
    case VT_UI4: duk_push_uint(ctx, v.UI4()); return;
    case VT_UINT: duk_push_uint(ctx, v.UInt()); return;
    // A double holds whole numbers exactly only up to 2^53, so 9007199254740993 arrives as
    // 9007199254740992.
    case VT_I8: duk_push_number(ctx, static_cast<double>(v.I8())); return;
    case VT_UI8: duk_push_number(ctx, static_cast<double>(v.UI8())); return;
    case VT_R4: duk_push_number(ctx, v.R4()); return;
    case VT_R8: duk_push_number(ctx, v.R8()); return;
    // Currency is a whole number of ten-thousandths: 125000 becomes 12.5.
    case VT_CY: duk_push_number(ctx, static_cast<double>(v.Cy()) / 10000.0); return;
    case VT_ERROR: duk_push_int(ctx, v.Scode()); return;
    case VT_BOOL: duk_push_boolean(ctx, v.Bool() != 0); return;
    case VT_BSTR: {
        const std::string text = Utf8(v.Str().View());
        duk_push_lstring(ctx, text.data(), text.size());
        return;
    }
    case VT_DATE: {
        const auto parts = CalendarFromDate(v.Dt());
        const int values[] = {parts ? parts->year : 0, parts ? parts->month : 0, parts ? parts->day : 0,
                              parts ? parts->hour : 0, parts ? parts->minute : 0, parts ? parts->second : 0};
        for (int n : values) duk_push_int(ctx, n);
        // Six zeros are on the stack; five are replaced by NaN so that the count stays six. A
        // single NaN part already makes the Date invalid.
        if (!parts) { // no calendar date: an invalid Date
            duk_pop_n(ctx, 5);
            duk_push_nan(ctx);
            duk_push_nan(ctx);
            duk_push_nan(ctx);
            duk_push_nan(ctx);
            duk_push_nan(ctx);
        }
        CallHelper(ctx, "mkdate", 6);
        return;
    }
    case VT_DISPATCH: PushDispatch(ctx, v.Dispatch()); return;
    case VT_UNKNOWN: {
        if (!v.Unknown()) {
            duk_push_null(ctx);
            return;
        }
        ComPtr<IDispatch> d;
        // An object that can be called is preferred as a dispatch object, even when it was handed
        // over as a bare IUnknown.
        if (SUCCEEDED(v.Unknown()->QueryInterface(IID_IDispatch, d.PutVoid())) && d) {
            PushDispatch(ctx, d.Get());
            return;
        }
        // An object the script cannot call, which it can still hand back to the host.
        duk_push_object(ctx);
        duk_push_pointer(ctx, v.Unknown());
        duk_put_prop_string(ctx, -2, KEY("unk"));
        HoldReference(ctx, v.Unknown());
        return;
    }
    default: {
        // Types without a case of their own are tried as a double, and become undefined if they
        // have no numeric form.
        Variant converted;
        if (SUCCEEDED(ChangeType(converted, v, VT_R8))) duk_push_number(ctx, converted.R8());
        else duk_push_undefined(ctx);
        return;
    }
    }
}

Variant ToVariant(duk_context* ctx, int idx)
{
    idx = duk_normalize_index(ctx, idx);
    switch (duk_get_type(ctx, idx)) {
    case DUK_TYPE_NONE:
    case DUK_TYPE_UNDEFINED: return Variant();
    case DUK_TYPE_NULL: return Variant::Null();
    case DUK_TYPE_BOOLEAN: return Variant(duk_get_boolean(ctx, idx) != 0);
    case DUK_TYPE_NUMBER: {
        const double n = duk_get_number(ctx, idx);
        // Whole numbers within 32 bits go out as integers: 3 does, while 2147483648 and 2.5 stay
        // doubles. NaN fails the first comparison and infinity the range. Negative zero stays a
        // double because an integer would lose its sign.
        if (n == std::floor(n) && n >= INT32_MIN && n <= INT32_MAX && !(n == 0 && std::signbit(n)))
            return Variant(static_cast<std::int32_t>(n));
        return Variant(n);
    }
    case DUK_TYPE_STRING: {
        duk_size_t length = 0;
        const char* text = duk_get_lstring(ctx, idx, &length);
        return Variant(Bstr(Utf16(text, length)));
    }
    case DUK_TYPE_OBJECT:
    case DUK_TYPE_LIGHTFUNC: break;
    default: return Variant();
    }
    // The hidden keys are tried before the object's kind, so a host object, an uncallable one or a
    // host array goes back as what it was and is not wrapped a second time.
    if (duk_get_prop_string(ctx, idx, KEY("disp"))) {
        auto* d = static_cast<IDispatch*>(duk_get_pointer(ctx, -1));
        duk_pop(ctx);
        return Variant(d);
    }
    duk_pop(ctx);
    if (duk_get_prop_string(ctx, idx, KEY("unk"))) {
        auto* u = static_cast<IUnknown*>(duk_get_pointer(ctx, -1));
        duk_pop(ctx);
        return Variant(u);
    }
    duk_pop(ctx);
    if (duk_get_prop_string(ctx, idx, KEY("vbarray"))) {
        const auto* held = static_cast<const Variant*>(duk_get_pointer(ctx, -1));
        duk_pop(ctx);
        return held ? *held : Variant();
    }
    duk_pop(ctx);
    // The helper call consumes its argument, so a copy is passed and the object stays at idx.
    duk_dup(ctx, idx);
    CallHelper(ctx, "kind", 1);
    const std::string kind = duk_get_string_default(ctx, -1, "");
    duk_pop(ctx);
    if (kind == "[object Date]") {
        duk_dup(ctx, idx);
        CallHelper(ctx, "dateparts", 1);
        int parts[6];
        bool valid = true;
        for (int i = 0; i < 6; ++i) {
            duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(i));
            const double n = duk_get_number(ctx, -1);
            valid = valid && !std::isnan(n);
            // Once one part is NaN the rest become 0 as well, because converting NaN to int is
            // undefined. An invalid Date ends in the overflow error below.
            parts[i] = valid ? static_cast<int>(n) : 0;
            duk_pop(ctx);
        }
        duk_pop(ctx);
        // The parts are whole seconds, so a fraction is dropped: 10:00:00.750 goes out as
        // 10:00:00.
        const auto date = valid ? DateFromCalendar({parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], 0})
                                : std::nullopt;
        if (!date) ThrowHostError(ctx, DISP_E_OVERFLOW, u"Date out of range");
        return Variant::Date(*date);
    }
    if (kind == "[object Array]") {
        const auto length = static_cast<ULONG>(duk_get_length(ctx, idx));
        SafeArray array(VT_VARIANT, length);
        for (ULONG i = 0; i < length; ++i) {
            duk_get_prop_index(ctx, idx, i);
            // Elements are converted by this same function, so nested arrays become arrays within
            // variants. A hole reads as undefined: [1,,"a"] gives three elements with an empty one
            // in the middle.
            array.Put({static_cast<LONG>(i)}, ToVariant(ctx, -1));
            duk_pop(ctx);
        }
        return Variant::FromArray(std::move(array));
    }
    // Everything else, functions included, is kept in the stash and handed out as a live object,
    // so the host sees later changes to it.
    return Variant(WrapScriptObject(ctx, idx).Get());
}

} // namespace Platform::Script::Js
