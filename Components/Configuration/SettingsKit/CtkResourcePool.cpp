/*
 * Implements a provider's pool and the fixed list of pools handed to clients. A new pool gets its
 * type and name from Prepare and writes them to configuration in InitNew; an existing one reads
 * them in Load. The resource names live in a separate list object, opened when first needed, which
 * the members that add, remove or return names work on directly. Invalidate drops all of this
 * cached state, so later calls have to read it again.
 */
#include "Components/Configuration/SettingsKit/CtkResourcePool.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkGenericClasses.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/SafeArray.h"

namespace KELvo {

using Platform::Variant;

const CCtkClass g_ctkProviderPoolClass(u"SwitchboardResourceProviderPool", u"",
                                       &CreateCtkInstance<CtkSwitchboardProviderPool>);

namespace {

// The resource names: an "Array" whose elements are texts rather than objects.
using CtkTextArray = CtkContainer<CtkLayout::NumberedTexts>;
const CCtkClass g_ctkResourceNamesClass(u"Array", u"KELvo.ORB.Value.Array", &CreateCtkInstance<CtkTextArray>,
                                        CCtkClass::Registration::Unregistered);

constexpr auto Check = CheckComResult;

// The type is compared exactly, so an array of BSTR is refused with E_INVALIDARG; only arrays of
// VARIANT are taken.
constexpr Platform::VARTYPE kVariantArray = Platform::VT_ARRAY | Platform::VT_VARIANT;

// Each element of a VARIANT array as text; a failed conversion is raised.
std::vector<Bstr> ArrayTexts(const Variant& value)
{
    std::vector<Bstr> texts;
    // A variant with a null array counts as an empty one: adding or removing it succeeds and
    // changes nothing.
    if (!value.Array()) return texts;
    for (const Variant& element : value.Array()->Elements()) {
        Variant text;
        if (HRESULT hr = Platform::ChangeType(text, element, Platform::VT_BSTR); Platform::FAILED(hr)) ThrowComError(hr);
        texts.push_back(text.Str());
    }
    return texts;
}

} // namespace

// Only fills the members; nothing reaches configuration until InitNew, so call this before the
// pool gets its configuration object.
void CtkSwitchboardProviderPool::Prepare(std::int32_t type, Bstr name)
{
    m_type = type;
    m_name = std::move(name);
}

void CtkSwitchboardProviderPool::Load()
{
    IConfigObject* config = m_spConfigObject.Get();
    Check(GetConfigPropertyLong(config, u"Type", &m_type));
    Check(GetConfigPropertyString(config, u"Name", &m_name));
}

void CtkSwitchboardProviderPool::InitNew()
{
    IConfigObject* config = m_spConfigObject.Get();
    Check(PutConfigPropertyLong(config, u"Type", m_type));
    Check(PutConfigPropertyString(config, u"Name", m_name));
    CtkLock lock(m_link);
    CCtkObjectBase* core = nullptr;
    // The call gives back two views of one object: the returned reference, which keeps it alive,
    // and core, a plain pointer. The cast relies on the class row passed in, whose factory makes a
    // CtkTextArray.
    m_namesObject = lock.Connection().CreateCtkObject(config, u"ResourceNames", g_ctkResourceNamesClass, &core);
    m_names = static_cast<CCtkCollectionBase*>(core);
}

void CtkSwitchboardProviderPool::Invalidate(bool deleted)
{
    // The type and name go back to their unloaded values. m_names does not own what it points to,
    // so it must be cleared together with m_namesObject or it could dangle.
    m_type = -1;
    m_name = Bstr();
    m_namesObject = nullptr;
    m_names = nullptr;
    CCtkObjectBase::Invalidate(deleted);
    // The provider keeps every pool's type and name: they are read again.
    NoteChanged();
}

// The returned reference lasts only as long as m_namesObject does, so use it under the lock and do
// not keep it past an Invalidate.
CCtkCollectionBase& CtkSwitchboardProviderPool::Names()
{
    CheckExists();
    if (!m_names) {
        CtkLock lock(m_link);
        CCtkObjectBase* core = nullptr;
        m_namesObject =
            lock.Connection().GetCtkObjectFromProperty(m_spConfigObject.Get(), u"ResourceNames", &g_ctkResourceNamesClass, &core);
        m_names = static_cast<CCtkCollectionBase*>(core);
    }
    return *m_names;
}

HRESULT CtkSwitchboardProviderPool::get_Type(std::int32_t* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = -1;
    // If loading throws, the caller is left with the -1 set above, the same value an unloaded pool
    // holds.
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        *out = m_type;
    });
}

HRESULT CtkSwitchboardProviderPool::get_Name(Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Bstr();
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        *out = m_name;
    });
}

HRESULT CtkSwitchboardProviderPool::get_Property(const Bstr& name, Variant* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Variant();
    return Platform::ComBoundary([&] {
        CheckExists();
        // Goes straight to the configuration object; the cached type and name play no part, so the
        // pool is neither locked nor loaded.
        return m_spConfigObject->get_Property(name, out);
    });
}

HRESULT CtkSwitchboardProviderPool::put_Property(const Bstr& name, const Variant* value)
{
    if (!value) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CheckExists();
        return m_spConfigObject->put_Property(name, *value);
    });
}

void CtkSwitchboardProviderPool::AddName(const Bstr& name)
{
    CCtkCollectionBase& names = Names();
    if (names.IndexOfText(name.View()) >= 0) return;
    // Position -1 adds at the end, which keeps the names in the order they were added. A name
    // already present returned above, so adding it again succeeds silently.
    names.InsertEntry(-1, MakeTextEntry(name));
}

void CtkSwitchboardProviderPool::RemoveName(const Bstr& name)
{
    CCtkCollectionBase& names = Names();
    if (const std::int32_t at = names.IndexOfText(name.View()); at >= 0) names.RemoveAt(at, false);
}

HRESULT CtkSwitchboardProviderPool::AddResource(const Variant* names)
{
    if (!names) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        Names(); // a pool without its list fails before the argument is looked at
        if (names->Type() == Platform::VT_BSTR) {
            AddName(names->Str());
        } else if (names->Type() == kVariantArray) {
            // ArrayTexts converts the whole array before the loop starts, so an element that
            // cannot become text fails the call before any name is added. With the list holding A,
            // adding {B, A, B} leaves A, B.
            for (const Bstr& name : ArrayTexts(*names)) AddName(name);
        } else {
            ThrowComError(Platform::E_INVALIDARG);
        }
    });
}

HRESULT CtkSwitchboardProviderPool::RemoveResource(const Variant* names)
{
    if (!names) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        CCtkCollectionBase& list = Names();
        switch (names->Type()) {
        // Only VT_I4 is taken as a position; other integer types are not converted and end in the
        // default case.
        case Platform::VT_I4: {
            const std::int32_t at = names->I4();
            // Positions start at zero: with three names, 0 to 2 are removed, while 3 or -1 gives
            // S_FALSE and leaves the list alone.
            if (at < 0 || at >= list.Count()) return Platform::S_FALSE;
            list.RemoveAt(at, false);
            return Platform::S_OK;
        }
        case Platform::VT_BSTR: {
            const std::int32_t at = list.IndexOfText(names->Str().View());
            if (at < 0) return Platform::S_FALSE;
            list.RemoveAt(at, false);
            return Platform::S_OK;
        }
        // Unlike a single name, absent names in an array are skipped without S_FALSE: removing {A,
        // X} from A, B leaves B and returns S_OK.
        case kVariantArray:
            for (const Bstr& name : ArrayTexts(*names)) RemoveName(name);
            return Platform::S_OK;
        default:
            ThrowComError(Platform::E_INVALIDARG);
        }
    });
}

HRESULT CtkSwitchboardProviderPool::get_ResourceNames(Variant* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Variant();
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        CCtkCollectionBase& list = Names();
        const std::int32_t count = list.Count();
        // Built completely before it is moved to the caller, so a failed Put leaves the result
        // empty. A pool without names gives an array of zero elements, not an empty variant.
        Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(count));
        for (std::int32_t i = 0; i < count; ++i) Check(array.Put({i}, Variant(list.GetEntry(i, false)->text)));
        *out = Variant::FromArray(std::move(array));
    });
}

HRESULT CtkSwitchboardProviderPool::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkSwitchboardProviderPool, true);
}

// No lock is needed in this class: the constructor fills m_pools and no member changes it
// afterwards.
HRESULT CtkSwitchboardProviderPools::get_Count(std::int32_t* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = static_cast<std::int32_t>(m_pools.size());
    return Platform::S_OK;
}

HRESULT CtkSwitchboardProviderPools::get_Item(const Variant& index, ICtkSwitchboardProviderPool** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    Variant number;
    // The index may be anything that converts to a 32-bit integer, so the text "1" selects the
    // second pool. The error is thrown inside ComBoundary so that it takes the same route as
    // errors raised elsewhere.
    if (HRESULT hr = Platform::ChangeType(number, index, Platform::VT_I4); Platform::FAILED(hr))
        return Platform::ComBoundary([&] { ThrowComError(hr); });
    const std::int32_t i = number.I4();
    // With two pools, 0 and 1 are valid; 2 and -1 raise DISP_E_BADINDEX.
    if (i < 0 || static_cast<std::size_t>(i) >= m_pools.size())
        return Platform::ComBoundary([&] { ThrowComError(Platform::DISP_E_BADINDEX); });
    ComPtr<ICtkSwitchboardProviderPool> pool = m_pools[static_cast<std::size_t>(i)];
    *out = pool.Detach();
    return Platform::S_OK;
}

HRESULT CtkSwitchboardProviderPools::get__NewEnum(Platform::IUnknown** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        std::vector<Variant> items;
        for (const ComPtr<ICtkSwitchboardProviderPool>& pool : m_pools)
            items.emplace_back(static_cast<Platform::IDispatch*>(pool.Get()));
        *out = ComPtr<Platform::IUnknown>(Platform::MakeEnumVariant(std::move(items))).Detach();
    });
}

HRESULT CtkSwitchboardProviderPools::InterfaceSupportsErrorInfo(REFIID riid)
{
    return riid == Platform::IID_IDispatch || riid == IID_ICtkSwitchboardProviderPools ? Platform::S_OK
                                                                                        : Platform::S_FALSE;
}

} // namespace KELvo
