/*
 * Turns the "Providers" configuration property into working-object pools and compares two such
 * lists. EnumerateProviders unwraps the property step by step, from variant to value to collection
 * to enumerator, and ReadProviderList pulls the items from it one at a time. Failures leave as
 * exceptions, so a COM method that calls in here needs a boundary that turns them back into an
 * HRESULT.
 */
#include "Components/Switchboard/Resources/ProviderList.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Orb/ConstValues/ConstValues.h"
#include "Components/Orb/WorkingObjectPool.h"
#include "Components/Switchboard/Resources/KELvoSwitchboardResources.h"
#include "Components/Switchboard/Resources/ResourceManagerEvents.h"
#include "Components/Switchboard/Resources/ResourceManagerMessages.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/Variant.h"
#include "Platform/EventLog/EventLog.h"

namespace KELvo {

namespace {

using Platform::ComPtr;
using Platform::HRESULT;

constexpr std::int32_t kRecordReferrer = 1; // what the manager makes of it is its own

void Check(HRESULT hr)
{
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
}

// The enumerator over the items of the list property.
ComPtr<Platform::IEnumVARIANT> EnumerateProviders(IConfigObjectReader* reader)
{
    Platform::Variant value;
    HRESULT hr = reader->GetPropertyValue(Platform::Bstr(u"Providers"), Platform::VT_UNKNOWN, kRecordReferrer, &value);
    if (Platform::FAILED(hr)) ThrowComErrorFromObject(hr, reader, IID_IConfigObjectReader);
    if (value.Type() != Platform::VT_UNKNOWN || !value.Unknown()) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<IValue> list;
    Check(value.Unknown()->QueryInterface(IID_IValue, list.PutVoid()));
    ComPtr<IValueCollection> collection;
    Check(list->GetInterface(IID_IValueCollection, collection.PutVoid()));
    ComPtr<Platform::IEnumVARIANT> items;
    Check(collection->EnumerateValues(items.Put()));
    // A success that brings no enumerator becomes a failure here, so the loop in ReadProviderList
    // can call Next without a null test.
    if (!items) ThrowComError(Platform::E_UNEXPECTED);
    return items;
}

} // namespace

void ReadProviderList(IConfigObjectReader* reader, ProviderList& list)
{
    KELVO_ASSERT(reader);
    ComPtr<Platform::IEnumVARIANT> items = EnumerateProviders(reader);
    for (;;) {
        Platform::Variant item;
        Platform::ULONG fetched = 0;
        Check(items->Next(1, &item, &fetched));
        // The count tells the end, because Check lets S_FALSE pass as a success.
        if (fetched < 1) break;
        Platform::Variant object;
        Check(Platform::ChangeType(object, item, Platform::VT_UNKNOWN));
        if (!object.Unknown()) ThrowComError(Platform::E_UNEXPECTED);
        ComPtr<IWorkingObjectPool> pool;
        Check(object.Unknown()->QueryInterface(IID_IWorkingObjectPool, pool.PutVoid()));
        // Appended before the provider is fetched: a pool whose provider or name cannot be read is
        // already in the list when the exception leaves.
        list.push_back(pool);
        ComPtr<IResourceProvider> provider;
        Check(Orb::WorkingObjectPoolGet2(pool.Get(), IID_IResourceProvider, provider.PutVoid()));
        Platform::Bstr name;
        Check(provider->get_Name(&name));
        WriteResourceManagerEvent(Platform::EventLog::CategoryStartup, MSG_RM_PROVIDER_LOADED, {name.Utf8()});
    }
}

bool SameProviders(const ProviderList& a, const ProviderList& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // COM promises a stable pointer per object only for IUnknown, so pool pointers are not
        // compared directly. Order counts: {A, B} against {B, A} already differs at index 0. Two
        // null entries compare equal.
        ComPtr<Platform::IUnknown> x, y;
        if (a[i]) a[i]->QueryInterface(Platform::IID_IUnknown, x.PutVoid());
        if (b[i]) b[i]->QueryInterface(Platform::IID_IUnknown, y.PutVoid());
        if (x.Get() != y.Get()) return false;
    }
    return true;
}

} // namespace KELvo
