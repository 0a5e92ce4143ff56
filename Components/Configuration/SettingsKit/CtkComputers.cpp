/*
 * Implements a line's computer list and its elements, whose name and description live as
 * properties of their configuration objects. The list's own changes run under the connection's
 * link lock and load the elements first, while counting, lookup and enumeration go to the shared
 * collection helpers. A computer's Name is separate from the element name the list files it under,
 * so renaming a computer does not move it.
 */
#include "Components/Configuration/SettingsKit/CtkComputers.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkCollectionMembers.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"

namespace KELvo {

const CCtkClass g_ctkComputerClass(u"Computer", u"", &CreateCtkInstance<CtkComputer>);
const CCtkClass g_ctkComputersClass(u"Enumeration", u"KELvo.ORB.Value.Enum", &CreateCtkInstance<CtkComputers>,
                                    CCtkClass::Registration::Unregistered);

namespace {

constexpr auto Check = CheckComResult;

} // namespace

void CtkComputer::InitNew()
{
    // A new computer starts with both properties written as empty strings.
    Check(PutConfigPropertyString(m_spConfigObject.Get(), u"Name", Bstr(u"")));
    Check(PutConfigPropertyString(m_spConfigObject.Get(), u"Description", Bstr(u"")));
}

// Single property accesses: no lock and no deleted check, so a removed computer's members
// still reach its configuration object.
HRESULT CtkComputer::get_Name(Bstr* out) { return GetConfigPropertyString(m_spConfigObject.Get(), u"Name", out); }
HRESULT CtkComputer::put_Name(const Bstr& value)
{
    return PutConfigPropertyString(m_spConfigObject.Get(), u"Name", value);
}
HRESULT CtkComputer::get_Description(Bstr* out)
{
    return GetConfigPropertyString(m_spConfigObject.Get(), u"Description", out);
}
HRESULT CtkComputer::put_Description(const Bstr& value)
{
    return PutConfigPropertyString(m_spConfigObject.Get(), u"Description", value);
}

HRESULT CtkComputer::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkComputer, true);
}

HRESULT CtkComputers::AddNew(const Bstr& name, ICtkComputer** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        // Loaded before the name is chosen, since a free number can only be told from the elements
        // already stored.
        EnsureLoaded();
        // The caller's name plays no part here: it goes into the Name property below, so adding
        // "Desk" twice gives two elements with different element names.
        const Bstr element = MakeUniqueName(u"Computer");
        ComPtr<ICtkObject> made = lock.Connection().NewCtkObject(g_ctkComputerClass);
        InsertEntry(-1, MakeNamedEntry(element.Str(), made));
        ComPtr<ICtkComputer> computer;
        // The out pointer is filled only after the name is written, so a raise in either step
        // leaves the caller with null.
        Check(made->QueryInterface(IID_ICtkComputer, computer.PutVoid()));
        Check(computer->put_Name(name));
        *out = computer.Detach();
    });
}

HRESULT CtkComputers::Remove(const Platform::Variant& index)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        // Takes positions only: the text "2" converts to position 2, while a computer's name that
        // is not a number raises DISP_E_BADINDEX.
        RemoveAt(CtkItemIndex(index), true);
    });
}

HRESULT CtkComputers::get_Count(std::int32_t* out) { return CtkCollectionCount(*this, out); }
HRESULT CtkComputers::get_Item(const Platform::Variant& index, ICtkComputer** out)
{
    return CtkCollectionItem(*this, index, out);
}
HRESULT CtkComputers::get__NewEnum(Platform::IUnknown** out) { return CtkCollectionNewEnum(*this, out); }
HRESULT CtkComputers::EnumerateComputers(IEnumCtkComputer** out)
{
    return CtkCollectionEnumerate<IEnumCtkComputer, ICtkComputer>(*this, out);
}

HRESULT CtkComputers::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkComputers, false);
}

} // namespace KELvo
