// Folder objects of a group, the folder collection and the folder enumerator. A folder
// passes every property operation to its group with its own name, so locking, batches and
// notifications are the group's. Collections and enumerators are snapshots taken when they
// are made.
#pragma once
#include "Components/ProfileStore/ProfileStore.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace KELvo::ProfileStore {

using Platform::Bstr;
using Platform::HRESULT;
using Platform::Variant;

class CPropertyGroup;

// A name within a group, with the read mode as its only changeable state. Making one does not
// touch the database, so a folder object may stand for a folder that has nothing stored.
class CPropertyFolder final
    : public Platform::ComObject<CPropertyFolder, Platform::DispatchImpl<IPropertyFolder>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IPropertyFolder>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    // Needs a live group: m_parent takes a reference on it, and that reference also keeps the
    // plain pointer m_group valid.
    CPropertyFolder(CPropertyGroup* group, const Bstr& name);

    HRESULT get_Property(const Bstr& name, Variant* value) override;
    HRESULT put_Property(const Bstr& name, const Variant& value) override;
    HRESULT Erase(const Bstr& name) override;
    HRESULT get__NewEnum(Platform::IUnknown** names) override;
    HRESULT get_name(Bstr* folderName) override;
    HRESULT get_Parent(IPropertyGroup** group) override;
    HRESULT get_ReadMode(tagREAD_MODES* mode) override;
    HRESULT put_ReadMode(tagREAD_MODES mode) override;
    HRESULT BackupProperty(const Bstr& bstrPropertyName, Bstr* text) override;
    HRESULT RestoreProperty(const Bstr& bstrPropertyName, const Bstr& bstrText) override;

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

    // The reference is good only as long as the folder object lives.
    const Bstr& Name() const { return m_name; }

private:
    Platform::ComPtr<IPropertyGroup> m_parent; // keeps the group alive
    CPropertyGroup* m_group;                   // the same object, for listing
    const Bstr m_name;
    // Atomic because the mode is read and set without a lock, possibly from several threads.
    std::atomic<std::int32_t> m_readMode{RM_READ};
};

using FolderList = std::vector<Platform::ComPtr<CPropertyFolder>>;

// The list is const after construction, so the methods need no lock. Its folders each hold their
// group, so the collection keeps the group alive as well.
class CPropertyFolders final
    : public Platform::ComObject<CPropertyFolders, Platform::DispatchImpl<IPropertyFolders>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IPropertyFolders>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    explicit CPropertyFolders(FolderList folders) : m_folders(std::move(folders)) {}

    HRESULT get_Item(std::int32_t nIndex, IPropertyFolder** folderObject) override;
    HRESULT get_Count(std::int32_t* count) override;
    HRESULT get__NewEnum(Platform::IUnknown** folders) override;
    HRESULT Exists(const Bstr& strName, Platform::VARIANT_BOOL* exists) override;

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    const FolderList m_folders;
};

// The position is the only state that changes. Clones share the list but have a position and a
// lock of their own.
class CFolderEnumerator final : public Platform::ComObject<CFolderEnumerator, IEnumFolder> {
public:
    static constexpr bool aggregatable = false;

    // position must not exceed the size of the list, since Skip subtracts it from that size; the
    // end itself is allowed. folders must not be null.
    CFolderEnumerator(std::shared_ptr<const FolderList> folders, std::size_t position)
        : m_folders(std::move(folders)), m_position(position)
    {
    }

    HRESULT Next(std::uint32_t celt, IPropertyFolder** rgelt, std::uint32_t* pceltFetched) override;
    HRESULT Skip(std::uint32_t celt) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumFolder** clone) override;

private:
    // Pointing to a const list lets clones on different threads read it without a common lock.
    const std::shared_ptr<const FolderList> m_folders;
    std::mutex m_lock;
    std::size_t m_position; // guarded by m_lock
};

// An IEnumVARIANT over the names, each a VT_BSTR.
Platform::ComPtr<Platform::IUnknown> MakeNameEnumerator(const std::vector<Bstr>& names);

} // namespace KELvo::ProfileStore
