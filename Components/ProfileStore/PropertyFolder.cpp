/*
 * Passes a folder's property calls to its group with the folder's name filled in, and serves lists
 * of folders or names as an indexed collection, a Next-style enumerator and an IEnumVARIANT. The
 * group builds the folder lists and the collection and enumerator only walk them, so these two
 * never reach the database; a folder's own reads, writes and listings do. Objects handed out carry
 * a reference of their own, passed on by Detach, which the caller must release.
 */
#include "Components/ProfileStore/PropertyFolder.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ProfileStore/PropertyGroup.h"
#include "Platform/Com/Enum.h"

#include <algorithm>

namespace KELvo::ProfileStore {

using Platform::ComPtr;

// ---- folder ------------------------------------------------------------------------------

CPropertyFolder::CPropertyFolder(CPropertyGroup* group, const Bstr& name)
    : m_parent(static_cast<IPropertyGroup*>(group)), m_group(group), m_name(name)
{
}

HRESULT CPropertyFolder::get_Property(const Bstr& name, Variant* value)
{
    // The group's GetPropertyValue ignores the mode it is given, so RM_READ and RM_UPDATE read
    // alike. A null value pointer is answered there too, with E_INVALIDARG.
    return m_parent->GetPropertyValue(static_cast<tagREAD_MODES>(m_readMode.load()), m_name, name, value);
}

HRESULT CPropertyFolder::put_Property(const Bstr& name, const Variant& value)
{
    return m_parent->PutPropertyValue(m_name, name, value);
}

HRESULT CPropertyFolder::Erase(const Bstr& name)
{
    return m_parent->EraseProperty(m_name, name);
}

HRESULT CPropertyFolder::get__NewEnum(Platform::IUnknown** names)
{
    if (!names) return Platform::E_INVALIDARG;
    *names = nullptr;
    // ListProperties returns a vector and raises on failure, so ComBoundary has to turn the error
    // into an HRESULT. *names is already null by then and stays so when the listing fails.
    return Platform::ComBoundary([&] {
        *names = MakeNameEnumerator(m_group->ListProperties(m_name)).Detach();
        return Platform::S_OK;
    });
}

HRESULT CPropertyFolder::get_name(Bstr* folderName)
{
    if (!folderName) return Platform::E_INVALIDARG;
    *folderName = m_name;
    return Platform::S_OK;
}

// The copy of m_parent adds the reference that Detach hands over, so the group stays valid for the
// caller even after this folder is released.
HRESULT CPropertyFolder::get_Parent(IPropertyGroup** group)
{
    if (!group) return Platform::E_INVALIDARG;
    *group = ComPtr<IPropertyGroup>(m_parent).Detach();
    return Platform::S_OK;
}

HRESULT CPropertyFolder::get_ReadMode(tagREAD_MODES* mode)
{
    if (!mode) return Platform::E_INVALIDARG;
    *mode = static_cast<tagREAD_MODES>(m_readMode.load());
    return Platform::S_OK;
}

HRESULT CPropertyFolder::put_ReadMode(tagREAD_MODES mode)
{
    // Nothing but these two values gets into m_readMode, which is why the casts back to
    // tagREAD_MODES need no check. A refused call leaves the earlier mode in force.
    if (mode != RM_READ && mode != RM_UPDATE) return Platform::E_INVALIDARG;
    m_readMode.store(mode);
    return Platform::S_OK;
}

HRESULT CPropertyFolder::BackupProperty(const Bstr& bstrPropertyName, Bstr* text)
{
    return m_parent->BackupProperty(m_name, bstrPropertyName, text);
}

HRESULT CPropertyFolder::RestoreProperty(const Bstr& bstrPropertyName, const Bstr& bstrText)
{
    return m_parent->RestoreProperty(m_name, bstrPropertyName, bstrText);
}

HRESULT CPropertyFolder::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IPropertyFolder ? Platform::S_OK : Platform::S_FALSE;
}

// ---- collection --------------------------------------------------------------------------

HRESULT CPropertyFolders::get_Item(std::int32_t nIndex, IPropertyFolder** folderObject)
{
    if (!folderObject) return Platform::E_POINTER;
    *folderObject = nullptr;
    // Indexes count from 0: with three folders 0 to 2 are served, while -1 and 3 give E_INVALIDARG
    // and a null *folderObject.
    if (nIndex < 0 || static_cast<std::size_t>(nIndex) >= m_folders.size()) return Platform::E_INVALIDARG;
    *folderObject = ComPtr<IPropertyFolder>(m_folders[static_cast<std::size_t>(nIndex)].Get()).Detach();
    return Platform::S_OK;
}

HRESULT CPropertyFolders::get_Count(std::int32_t* count)
{
    if (!count) return Platform::E_POINTER;
    *count = static_cast<std::int32_t>(m_folders.size());
    return Platform::S_OK;
}

HRESULT CPropertyFolders::get__NewEnum(Platform::IUnknown** folders)
{
    if (!folders) return Platform::E_POINTER;
    *folders = nullptr;
    return Platform::ComBoundary([&] {
        std::vector<Variant> items;
        items.reserve(m_folders.size());
        // The cast goes by way of IPropertyFolder so that the caller gets the IDispatch belonging
        // to the folder's own interface.
        for (const auto& folder : m_folders)
            items.emplace_back(static_cast<Platform::IDispatch*>(static_cast<IPropertyFolder*>(folder.Get())));
        ComPtr<Platform::IEnumVARIANT> enumerator = Platform::MakeEnumVariant(std::move(items));
        *folders = ComPtr<Platform::IUnknown>(static_cast<Platform::IUnknown*>(enumerator.Get())).Detach();
        return Platform::S_OK;
    });
}

HRESULT CPropertyFolders::Exists(const Bstr& strName, Platform::VARIANT_BOOL* exists)
{
    if (!exists) return Platform::E_INVALIDARG;
    // Searches the snapshot, not the database: a folder stored after the collection was made is
    // not found.
    const bool found = std::any_of(m_folders.begin(), m_folders.end(),
                                   [&](const auto& folder) { return folder->Name().View() == strName.View(); });
    *exists = found ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    return Platform::S_OK;
}

HRESULT CPropertyFolders::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IPropertyFolders ? Platform::S_OK : Platform::S_FALSE;
}

// ---- enumerator --------------------------------------------------------------------------

HRESULT CFolderEnumerator::Next(std::uint32_t celt, IPropertyFolder** rgelt, std::uint32_t* pceltFetched)
{
    if (pceltFetched) *pceltFetched = 0;
    // A null pceltFetched is allowed only for a single element, where S_OK or S_FALSE already
    // tells whether one was delivered.
    if (!rgelt || (celt != 1 && !pceltFetched)) return Platform::E_POINTER;
    std::lock_guard lock(m_lock);
    std::uint32_t n = 0;
    // With five folders, the position at 3 and celt 4, this fills rgelt[0] and rgelt[1], stops at
    // position 5 and returns S_FALSE with a count of 2. Entries of rgelt beyond the count are not
    // written.
    for (; n < celt && m_position < m_folders->size(); ++n, ++m_position)
        rgelt[n] = ComPtr<IPropertyFolder>((*m_folders)[m_position].Get()).Detach();
    if (pceltFetched) *pceltFetched = n;
    return n == celt ? Platform::S_OK : Platform::S_FALSE;
}

HRESULT CFolderEnumerator::Skip(std::uint32_t celt)
{
    std::lock_guard lock(m_lock);
    // m_position never passes the size of the list, so the subtraction cannot wrap. With five
    // folders and the position at 3, Skip(4) finds 2 left, moves to 5 and returns S_FALSE.
    const std::size_t left = m_folders->size() - m_position;
    m_position += std::min<std::size_t>(celt, left);
    return celt <= left ? Platform::S_OK : Platform::S_FALSE;
}

HRESULT CFolderEnumerator::Reset()
{
    std::lock_guard lock(m_lock);
    m_position = 0;
    return Platform::S_OK;
}

HRESULT CFolderEnumerator::Clone(IEnumFolder** clone)
{
    if (!clone) return Platform::E_POINTER;
    *clone = nullptr;
    return Platform::ComBoundary([&] {
        std::size_t position;
        {
            // Only the position needs the lock, as the list itself never changes. The clone shares
            // that list, starts at the copied position and moves independently from then on.
            std::lock_guard lock(m_lock);
            position = m_position;
        }
        *clone = ComPtr<IEnumFolder>(CFolderEnumerator::Make(m_folders, position).Get()).Detach();
        return Platform::S_OK;
    });
}

ComPtr<Platform::IUnknown> MakeNameEnumerator(const std::vector<Bstr>& names)
{
    std::vector<Variant> items;
    items.reserve(names.size());
    // A null name is replaced by an empty string, so that each element is a real string for the
    // caller.
    for (const Bstr& name : names) items.emplace_back(name.IsNull() ? Bstr(u"") : name);
    ComPtr<Platform::IEnumVARIANT> enumerator = Platform::MakeEnumVariant(std::move(items));
    return ComPtr<Platform::IUnknown>(static_cast<Platform::IUnknown*>(enumerator.Get()));
}

} // namespace KELvo::ProfileStore
