/*
 * Reads one property of the held configuration object, turns a stored object reference into the
 * active proxy the manager returns for it, then converts the result to the required type. Failures
 * inside the read are thrown as ComErrors and become the returned HRESULT at the ComBoundary
 * around the lambda. A missing required property and a failed conversion also report an event
 * before the throw. The object's identifier and path, fixed at construction, serve as the
 * referrer, as the base of a child's path and as text in those errors.
 */
#include "Components/Orb/ConfigObjectReader.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Orb/ActiveObjectManager.h"
#include "Components/Orb/ConfigPath.h"
#include "Components/Orb/OrbEvents.h"
#include "Components/Orb/OrbModule.h"
#include "Platform/EventLog/EventLog.h"

#include <cstdio>

namespace KELvo::Orb {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
namespace Log = Platform::EventLog;

const char* RequiredTypeName(std::int32_t type)
{
    // The position in the table is the VARTYPE number itself, so the order must stay: 3 gives
    // "VT_I4" and 8 gives "VT_BSTR".
    static const char* const kNames[] = {"VT_EMPTY", "VT_NULL", "VT_I2",       "VT_I4",    "VT_R4",
                                         "VT_R8",    "VT_CY",   "VT_DATE",     "VT_BSTR",  "VT_DISPATCH",
                                         "VT_ERROR", "VT_BOOL", "VT_VARIANT",  "VT_UNKNOWN", "VT_DECIMAL"};
    return type >= 0 && type < 15 ? kNames[type] : "???";
}

CConfigObjectReader::CConfigObjectReader(CActiveObjectManager* manager, IConfigConnection* connection,
                                         CObjectTable& table, Bstr path, IConfigObject* object)
    : serverLock_(Module()), managerRef_(manager), manager_(manager), table_(table), object_(object),
      connection_(connection), id_(ConfigObjectId(object)), path_(std::move(path))
{
}

HRESULT CConfigObjectReader::get_ConfigObject(IConfigObject** ppObject)
{
    // The temporary ComPtr takes a reference of its own and Detach hands it to the caller, so the
    // reader's hold on the object is unaffected.
    if (!ppObject) return Platform::E_POINTER;
    *ppObject = ComPtr<IConfigObject>(object_).Detach();
    return Platform::S_OK;
}

HRESULT CConfigObjectReader::GetPropertyValue(const Bstr& strKey, std::int32_t lRequiredType, std::int32_t lFlags,
                                              Variant* ret)
{
    if (!ret) return Platform::E_POINTER;
    // Cleared before anything can fail, so an error or a missing optional property leaves VT_EMPTY
    // and no earlier value.
    ret->Clear();
    return Platform::ComBoundary([&] {
        Variant value;
        HRESULT hr = object_->get_Property(strKey, &value);
        if (hr == static_cast<HRESULT>(E_CFG_PROPERTY_NOT_FOUND)) {
            if (lFlags & kReadOptional) return Platform::S_FALSE;
            ReportOrbEvent(Log::CategoryConfiguration, ORB_E_PROPERTY_NOT_FOUND, {strKey.Utf8(), path_.Utf8()});
            ThrowComErrorMessage(ORB_E_PROPERTY_NOT_FOUND, strKey, path_);
        }
        if (Platform::FAILED(hr)) ThrowComErrorFromObject(hr, object_.Get(), IID_IConfigObject);

        // The by-reference bit is masked off for the test only, so 0x4009 (VT_BYREF with
        // VT_DISPATCH) is handled like 9; Dereference below then yields the plain value whose
        // pointer can be read.
        const Platform::VARTYPE stored = value.Type() & ~Platform::VT_BYREF;
        if (stored == Platform::VT_DISPATCH || stored == Platform::VT_UNKNOWN) {
            // A configuration object: its active object, loaded when needed.
            Variant target;
            if (HRESULT d = value.Dereference(&target); Platform::FAILED(d)) ThrowComError(d);
            IUnknown* unknown = target.Type() == Platform::VT_DISPATCH ? target.Dispatch() : target.Unknown();
            ComPtr<IConfigObject> child;
            // A null reference is raised as E_NOINTERFACE, the same as an object of another kind
            // would normally give.
            HRESULT q = unknown ? unknown->QueryInterface(IID_IConfigObject, child.PutVoid()) : Platform::E_NOINTERFACE;
            if (Platform::FAILED(q)) ThrowComError(q);
            const GUID childId = ConfigObjectId(child.Get());
            // The child is named below this object: path "A\B" and key "C" give "A\B\C".
            const Bstr childPath(std::u16string(path_.View()) + u"\\" + std::u16string(strKey.View()));
            ComPtr<Platform::ISynchronize> loadEvent; // not waited for: the proxy keeps it
            ComPtr<IActiveProxy> proxy;
            manager_->LoadActiveObject(true, connection_.Get(), table_, childPath, child.Get(), childId,
                                       (lFlags & kReadRecordReferrer) ? &id_ : nullptr, &loadEvent, &proxy);
            // From here the value is VT_UNKNOWN even if the property was stored as VT_DISPATCH,
            // which is why the conversion below has a step for it.
            value = Variant(static_cast<IUnknown*>(proxy.Get()));
        }

        if (lRequiredType == Platform::VT_EMPTY) {
            *ret = std::move(value);
            return Platform::S_OK;
        }
        // A default member is reached through IDispatch, so an object wanted as a scalar is first
        // asked for that interface. If it has none, the value stays as it is and the conversion
        // below decides the outcome.
        if (value.Type() == Platform::VT_UNKNOWN && lRequiredType != Platform::VT_UNKNOWN) {
            Variant asDispatch;
            if (Platform::SUCCEEDED(Platform::ChangeType(asDispatch, value, Platform::VT_DISPATCH)))
                value = std::move(asDispatch);
        }
        if (Platform::FAILED(Platform::ChangeType(*ret, value, static_cast<Platform::VARTYPE>(lRequiredType)))) {
            ret->Clear();
            // Eight hex digits and the terminator are the most a 32-bit value needs; 8 prints as
            // "8", 17 as "11".
            char hex[16];
            std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(lRequiredType));
            const char* typeName = RequiredTypeName(lRequiredType);
            ReportOrbEvent(Log::CategoryConfiguration, ORB_E_INVALID_TYPE,
                           {strKey.Utf8(), typeName, hex, path_.Utf8()});
            ThrowComErrorMessage(ORB_E_INVALID_TYPE, strKey, typeName, hex, path_);
        }
        return Platform::S_OK;
    });
}

HRESULT CConfigObjectReader::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IConfigObjectReader || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::Orb
