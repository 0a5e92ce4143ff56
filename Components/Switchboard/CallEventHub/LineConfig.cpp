/*
 * Reads typed properties from a configuration reader, builds line configuration objects from them,
 * and fetches the call release delay from the registry. The string, number and object readers go
 * through GetProperty, which turns a failed read into an exception; Load turns a ComError back
 * into an HRESULT. A line object comes empty from CreateHandledLine, is filled by Load, and then
 * hands out its names and pools through the getters, so Load has to run first. The delay does not
 * depend on these objects and is limited to a fixed range whatever the registry holds.
 */
#include "Components/Switchboard/CallEventHub/LineConfig.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Switchboard/CallEventHub/ClassCaches.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"
#include "Platform/Registry/RegApi.h"

#include <algorithm>

namespace KELvo {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

namespace {

// Flag bits for GetPropertyValue, combined by OR: a followed, optional property is read with 1 | 2
// = 3, the literal used by the string and number readers below.
constexpr std::int32_t kFollow = 1;
constexpr std::int32_t kOptional = 2;

Variant GetProperty(IConfigObjectReader* reader, const char16_t* name, std::int32_t type, std::int32_t flags)
{
    Variant value;
    HRESULT hr = reader->GetPropertyValue(Bstr(name), type, flags, &value);
    // Any success code passes, and the value may then be empty or of another type, so callers
    // check what they got before using it.
    if (Platform::FAILED(hr))
        ThrowComErrorFromObject(hr, reader, Platform::IidOf<IConfigObjectReader>());
    return value;
}

template <class Itf>
void ReadObject(IConfigObjectReader* reader, const char16_t* name, ComPtr<Itf>& out, bool follow, bool optional)
{
    Variant value = GetProperty(reader, name, Platform::VT_UNKNOWN, (follow ? kFollow : 0) | (optional ? kOptional : 0));
    // Cleared after the read and before the query: a failed read leaves the old pointer in place,
    // while a missing object or an unsupported interface leaves null.
    out = nullptr;
    if (value.Type() == Platform::VT_UNKNOWN && value.Unknown())
        CheckComResult(value.Unknown()->QueryInterface(Platform::IidOf<Itf>(), out.PutVoid()));
}

class CHandledLine final
    : public Platform::ComObject<CHandledLine, Platform::DispatchImpl<IWorkingObjectPool>,
                                 Platform::Via<Platform::IDispatch, IWorkingObjectPool>, IActiveObject, ITAPIHandledLine,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    HRESULT Get(Platform::IUnknown** ret) override
    {
        if (!ret)
            return Platform::E_POINTER;
        *ret = static_cast<IWorkingObjectPool*>(this);
        // The caller receives its own reference and must release it. The cast above picks one of
        // the several bases that lead to IUnknown.
        AddRef();
        return Platform::S_OK;
    }
    HRESULT Get2(const Platform::IID& iid, void** ret) override { return QueryInterface(iid, ret); }

    HRESULT Load(IConfigObjectReader* reader, std::int32_t* flags) override
    {
        try {
            if (flags)
                *flags = 1;
            ReadConfigString(reader, u"TAPILine", tapiLine_);
            ReadConfigString(reader, u"ServiceName", serviceName_);
            if (serviceName_.Empty())
                serviceName_ = tapiLine_;
            ReadConfigPool(reader, u"ServiceBlock", serviceBlock_);
            // Not followed but optional, so the flags are 2. Without a filter the pointer stays
            // null, and get_EventFilter then returns null with S_OK.
            ReadConfigPool(reader, u"EventFilter", eventFilter_, false, true);
            return Platform::S_OK;
        } catch (const ComError& e) {
            return SetErrorInfoFromComError(e);
        }
    }
    // A line configuration is replaced, never changed in place.
    HRESULT BeforeReload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Reload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    // Releases nothing: the pools stay referenced until the object itself is destroyed.
    HRESULT Unload() override { return Platform::S_OK; }
    HRESULT Ping() override { return Platform::S_OK; }

    HRESULT get_ServiceBlock(IWorkingObjectPool** ppPool) override { return Copy(serviceBlock_, ppPool); }
    HRESULT get_EventFilter(IWorkingObjectPool** ppPool) override { return Copy(eventFilter_, ppPool); }
    HRESULT get_TAPILine(Bstr* pName) override { return Copy(tapiLine_, pName); }
    HRESULT get_ServiceName(Bstr* pName) override { return Copy(serviceName_, pName); }

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        // Callers ask this before relying on the error object that Load sets; interfaces outside
        // this list, such as IWorkingObjectPool, answer S_FALSE.
        return riid == Platform::IidOf<ITAPIHandledLine>() || riid == Platform::IidOf<IActiveObject>() ||
                       riid == Platform::IID_IDispatch
                   ? Platform::S_OK
                   : Platform::S_FALSE;
    }

private:
    static HRESULT Copy(const ComPtr<IWorkingObjectPool>& pool, IWorkingObjectPool** out)
    {
        if (!out)
            return Platform::E_INVALIDARG;
        *out = ComPtr<IWorkingObjectPool>(pool).Detach();
        return Platform::S_OK;
    }
    static HRESULT Copy(const Bstr& text, Bstr* out)
    {
        if (!out)
            return Platform::E_INVALIDARG;
        *out = text;
        return Platform::S_OK;
    }

    // Written by Load only, before the handler can reach the object.
    Bstr serviceName_, tapiLine_;
    ComPtr<IWorkingObjectPool> serviceBlock_, eventFilter_;
    CModuleLock moduleLock_;
};

} // namespace

// A result that is not a string empties the output, so an earlier value or a caller's default does
// not survive.
void ReadConfigString(IConfigObjectReader* reader, const char16_t* name, Bstr& out, bool optional)
{
    Variant value = GetProperty(reader, name, Platform::VT_BSTR, optional ? 3 : 1);
    out = value.Type() == Platform::VT_BSTR ? value.Str() : Bstr();
}

// Unlike the string reader, this leaves the output untouched when the value is empty, so a caller
// can put its default there first. Other types are converted to a 32-bit integer, and a failed
// conversion throws.
void ReadConfigLong(IConfigObjectReader* reader, const char16_t* name, std::int32_t& out, bool optional)
{
    Variant value = GetProperty(reader, name, Platform::VT_I4, optional ? 3 : 1);
    if (!value.IsEmpty()) {
        Variant number;
        CheckComResult(Platform::ChangeType(number, value, Platform::VT_I4));
        out = number.I4();
    }
}

void ReadConfigValue(IConfigObjectReader* reader, const char16_t* name, ComPtr<IValue>& out, bool follow, bool optional)
{
    ReadObject(reader, name, out, follow, optional);
}

void ReadConfigPool(IConfigObjectReader* reader, const char16_t* name, ComPtr<IWorkingObjectPool>& out, bool follow,
                    bool optional)
{
    ReadObject(reader, name, out, follow, optional);
}

// The output is nulled before the aggregation test, so a refused or failed creation does not leave
// a stale pointer with the caller. Any exception is reported as E_OUTOFMEMORY.
HRESULT CreateHandledLine(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv)
        return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer)
        return Platform::CLASS_E_NOAGGREGATION;
    try {
        return CHandledLine::Make()->QueryInterface(riid, ppv);
    } catch (...) {
        return Platform::E_OUTOFMEMORY;
    }
}

std::uint32_t ReadCallReleaseDelay()
{
    namespace R = Platform::Registry;
    constexpr std::uint32_t kDefault = 10000, kLowest = 10000, kHighest = 3600000;
    R::HKEY key = nullptr;
    bool writable = true;
    // Creates the key if it is missing. When write access is refused, the fallback opens it for
    // reading, so a configured delay still counts for an account without write rights.
    if (R::RegCreateKeyExW(R::HKEY_LOCAL_MACHINE, kHandlerSettingsKey, 0, nullptr, R::REG_OPTION_NON_VOLATILE,
                           R::KEY_READ | R::KEY_WRITE, nullptr, &key, nullptr) != 0) {
        key = nullptr;
        writable = false;
        if (R::RegOpenKeyExW(R::HKEY_LOCAL_MACHINE, kHandlerSettingsKey, 0, R::KEY_QUERY_VALUE, &key) != 0)
            key = nullptr;
    }
    std::uint32_t delay = kDefault;
    R::DWORD value = 0, type = 0, size = sizeof value;
    // Type and size are both checked because the query fills the buffer with raw bytes whatever
    // the stored type; a string value, for example, is not taken as a number.
    const bool found = key &&
                       R::RegQueryValueExW(key, u"CallReleaseDelay", nullptr, &type,
                                           reinterpret_cast<R::BYTE*>(&value), &size) == 0 &&
                       type == R::REG_DWORD && size == sizeof value;
    if (found) {
        delay = value;
    } else if (key && writable) {
        // Stores the default so that the setting is there to edit. This also replaces an existing
        // value that failed the checks above.
        value = kDefault;
        R::RegSetValueExW(key, u"CallReleaseDelay", 0, R::REG_DWORD, reinterpret_cast<const R::BYTE*>(&value),
                          sizeof value);
    }
    if (key)
        R::RegCloseKey(key);
    // The limits apply to the returned number and leave the registry as it is: a stored 5000 gives
    // 10000, and 7200000 gives 3600000.
    return std::clamp(delay, kLowest, kHighest);
}

} // namespace KELvo
