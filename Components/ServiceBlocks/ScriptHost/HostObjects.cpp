#include "Components/ServiceBlocks/ScriptHost/HostObjects.h"

#include "Components/ServiceBlocks/ScriptHost/ScriptLibrary.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"

#include <span>
#include <string>
#include <vector>

namespace KELvo::ScriptHost {

using namespace Platform;

namespace {

bool SameNameNoCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The arguments in the order the script wrote them.
std::vector<Variant> SourceOrder(const DISPPARAMS* params)
{
    std::vector<Variant> args;
    const UINT n = params ? params->cArgs : 0;
    for (UINT i = n; i > 0; --i) args.push_back(params->rgvarg[i - 1]);
    return args;
}

Variant Converted(const Variant& value, VARTYPE type)
{
    Variant copy;
    if (HRESULT hr = ChangeType(copy, value, type); FAILED(hr)) throw ComError(hr);
    return copy;
}

void CheckCount(bool ok, const char* assertion)
{
    if (!ok) throw ComError(DISP_E_BADPARAMCOUNT, std::string("Assertion failed - ") + assertion);
}

// What both host objects share: members by their 1-based place in a table of names.
template <class Impl>
class CHostObject : public ComObject<Impl, IDispatch> {
public:
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info) *info = nullptr;
        return S_OK;
    }
    HRESULT GetIDsOfNames(REFIID, const char16_t* const* names, UINT count, LCID, DISPID* ids) override
    {
        const std::span<const std::u16string_view> table = Impl::Names();
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (std::size_t d = 0; d < table.size(); ++d)
                if (SameNameNoCase(names[i], table[d])) {
                    ids[i] = static_cast<DISPID>(d + 1);
                    break;
                }
            if (ids[i] == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
        }
        return S_OK;
    }
};

class CScriptHostRuntime final : public CHostObject<CScriptHostRuntime> {
public:
    explicit CScriptHostRuntime(CScriptLibrary& library) : library_(library) {}

    static std::span<const std::u16string_view> Names()
    {
        static constexpr std::u16string_view kNames[] = {u"getResource"};
        return kNames;
    }

    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, Variant* result, EXCEPINFO*, UINT*) override
    {
        return ComBoundary([&] {
            if (id != 1) return;
            const std::vector<Variant> args = SourceOrder(params);
            CheckCount(args.size() == 1, "DispParams.size()==1");
            const Bstr text = library_.GetResource(Converted(args[0], VT_BSTR).Str());
            if (result) *result = Variant(text);
        });
    }

private:
    CScriptLibrary& library_;
};

class CWScriptObject final : public CHostObject<CWScriptObject> {
public:
    enum : DISPID { CreateObject = 1, GetObject, ConnectObject, DisconnectObject, Quit, Echo, Sleep, Application,
                    FullName, Name, Path, ScriptFullName, ScriptName, StdErr, StdIn, StdOut, Version, Arguments };

    explicit CWScriptObject(CScriptLibrary& library) : library_(library) {}

    static std::span<const std::u16string_view> Names()
    {
        static constexpr std::u16string_view kNames[] = {
            u"CreateObject", u"GetObject", u"ConnectObject", u"DisconnectObject", u"Quit", u"Echo",
            u"Sleep", u"Application", u"FullName", u"Name", u"Path", u"ScriptFullName",
            u"ScriptName", u"StdErr", u"StdIn", u"StdOut", u"Version", u"Arguments"};
        return kNames;
    }

    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep,
                   UINT* argErr) override
    {
        // A method read as a plain property is not run: a script engine that reads a member
        // before calling it (JScript) gets a method to call, rather than a Quit or an Echo
        // done by the reading.
        if (IsMethod(id) && flags == DISPATCH_PROPERTYGET) return DISP_E_MEMBERNOTFOUND;
        // Echo and Arguments answer with what the script's own function returns.
        if (id == Echo || id == Arguments) return Delegate(id, riid, lcid, flags, params, result, excep, argErr);
        return ComBoundary([&] { Member(id, SourceOrder(params), result); });
    }

private:
    static bool IsMethod(DISPID id) { return (id >= CreateObject && id <= Sleep) || id == Arguments; }

    void Member(DISPID id, const std::vector<Variant>& args, Variant* result)
    {
        if (id >= Application && id <= Version && !result) throw ComError(E_FAIL, "Assertion failed - pVarResult!=NULL");
        switch (id) {
        case CreateObject: {
            CheckCount(args.size() >= 1 && args.size() < 3, "DispParams.size()>=1 && DispParams.size()<3");
            CLSID clsid;
            if (HRESULT hr = CLSIDFromProgID(Converted(args[0], VT_BSTR).Str().View(), &clsid); FAILED(hr)) throw ComError(hr);
            ComPtr<IUnknown> object;
            if (HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.PutVoid()); FAILED(hr))
                throw ComError(hr);
            if (args.size() == 2) library_.ConnectObject(object, Converted(args[1], VT_BSTR).Str());
            if (result) *result = Variant(object.Get());
            return;
        }
        case GetObject: {
            CheckCount(args.size() >= 1 && args.size() < 4, "DispParams.size()>=1 && DispParams.size()<4");
            ComPtr<IUnknown> object = library_.BindObject(Converted(args[0], VT_BSTR).Str().View());
            if (args.size() == 3) library_.ConnectObject(object, Converted(args[2], VT_BSTR).Str());
            if (result) *result = Variant(object.Get());
            return;
        }
        case ConnectObject:
            CheckCount(args.size() == 2, "DispParams.size()==2");
            library_.ConnectObject(Converted(args[0], VT_UNKNOWN).Unknown(), Converted(args[1], VT_BSTR).Str());
            return;
        case DisconnectObject:
            CheckCount(args.size() == 1, "DispParams.size()==1");
            library_.DisconnectObject(Converted(args[0], VT_UNKNOWN).Unknown());
            return;
        case Quit:
            CheckCount(args.size() <= 1, "DispParams.size()<=1");
            if (!args.empty()) library_.SetExitCode(Converted(args[0], VT_I4).I4());
            library_.Interrupt();
            return;
        case Sleep:
            CheckCount(args.size() == 1, "DispParams.size()==1");
            library_.Sleep(Converted(args[0], VT_I4).I4());
            return;
        case Application:
            *result = Variant(static_cast<IDispatch*>(this));
            return;
        case FullName: case Name: case Path: case ScriptFullName: case ScriptName:
            *result = Variant(Bstr(u"Kelvo Scripting Host"));
            return;
        case StdErr: case StdIn: case StdOut:
            *result = Variant();
            return;
        case Version:
            *result = Variant(Bstr(u"1.0"));
            return;
        default:
            return; // no such member: nothing to do
        }
    }

    HRESULT Delegate(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep,
                     UINT* argErr)
    {
        DISPID target = 0;
        ComPtr<IDispatch> answer;
        try {
            answer = library_.FindGlobalName(id == Echo ? u"Echo_Implementation" : u"Arguments_Implementation", lcid, &target);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (!answer) return S_OK; // the script supplies no such member: nothing to do
        if (id == Arguments) return answer->Invoke(target, riid, lcid, DISPATCH_METHOD, params, result, excep, argErr);
        std::u16string joined;
        const HRESULT converted = ComBoundary([&] {
            const std::vector<Variant> args = SourceOrder(params);
            for (std::size_t i = 0; i < args.size(); ++i) {
                if (i) joined += u' ';
                joined += Converted(args[i], VT_BSTR).Str().View();
            }
        });
        if (FAILED(converted)) return converted;
        Variant text(Bstr(std::move(joined)));
        DISPPARAMS one{&text, nullptr, 1, 0};
        return answer->Invoke(target, riid, lcid, flags, &one, result, excep, argErr);
    }

    CScriptLibrary& library_;
};

} // namespace

ComPtr<IDispatch> MakeWScriptObject(CScriptLibrary& library)
{
    return ComPtr<IDispatch>(CWScriptObject::Make(library).Get());
}

ComPtr<IDispatch> MakeScriptHostRuntime(CScriptLibrary& library)
{
    return ComPtr<IDispatch>(CScriptHostRuntime::Make(library).Get());
}

} // namespace KELvo::ScriptHost
