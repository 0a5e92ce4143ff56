// A property group object: one per GetPropertyGroup call, several may stand for one group.
// Reads, writes, erases, batches and listings of one object are serialised on its lock
// (re-entrant, so a restore's write and a folder's calls into its group work); different
// objects meet only in the database. Outside a batch every write or erase is a transaction
// of its own; inside one they all run on the batch's transaction and are reported when it
// commits.
//
// Lock order: the object lock, then the session pool, then the notification manager's
// locks. The group registry's lock is taken without the object lock and only sets flags.
#pragma once
#include "Components/ProfileStore/GroupRegistry.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/ProfileStore/ProfileStore.h"
#include "Components/ProfileStore/PropertyDatabase.h"
#include "Components/ProfileStore/PropertyNotificationManager.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace KELvo::ProfileStore {

class CPropertyGroup final
    : public Platform::ComObject<CPropertyGroup, Platform::DispatchImpl<IPropertyGroup>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IPropertyGroup>>,
                                 Platform::DispatchImpl<IPropertyNotificationManager>, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    // A registered object for the group; raises the database's connection error when it
    // could not connect (nothing is registered then).
    static Platform::ComPtr<CPropertyGroup> Open(const Bstr& name);

    // IPropertyGroup
    HRESULT GetPropertyValue(tagREAD_MODES type, const Bstr& folder, const Bstr& name, Variant* value) override;
    HRESULT PutPropertyValue(const Bstr& folder, const Bstr& name, const Variant& value) override;
    HRESULT EraseProperty(const Bstr& folder, const Bstr& name) override;
    HRESULT BeginBatch() override;
    HRESULT EndBatch() override;
    HRESULT AbortBatch() override;
    HRESULT get_name(Bstr* groupName) override;
    HRESULT get_folder(const Bstr& folderName, IPropertyFolder** folderObject) override;
    HRESULT get__NewEnum(Platform::IUnknown** names) override;
    HRESULT get_Folders(IPropertyFolders** folders) override;
    HRESULT EnumerateFolders(IEnumFolder** folders) override;
    HRESULT BackupProperty(const Bstr& bstrFolderName, const Bstr& bstrPropertyName, Bstr* text) override;
    HRESULT RestoreProperty(const Bstr& bstrFolderName, const Bstr& bstrPropertyName, const Bstr& bstrText) override;

    // IPropertyNotificationManager
    HRESULT AdviseAll(Platform::IUnknown* sink, Platform::VARIANT_BOOL needValue, Platform::IUnknown** cookie) override;
    HRESULT AdviseOne(Platform::IUnknown* sink, const Bstr& group, Platform::VARIANT_BOOL needValue,
                      Platform::IUnknown** cookie) override;
    HRESULT AdviseProperty(Platform::IUnknown* sink, const Bstr& group, const Bstr& folder, const Bstr& name,
                           std::int32_t flags, Platform::IUnknown** cookie) override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

    // The property names of a folder, under the lock, on the batch when one is open.
    std::vector<Bstr> ListProperties(const Bstr& folder);

    // Told by the registry under its lock.
    void MarkRemoved() noexcept { m_notDeletedYet.store(false); }
    void MarkRecreated() noexcept { m_notDeletedYet.store(true); }

    explicit CPropertyGroup(const Bstr& name);
    ~CPropertyGroup() override;

private:
    void CheckNotDeleted() const;
    std::vector<Bstr> ListFolderNames();
    void Read(const Bstr& folder, const Bstr& name, Variant* value);

    CModuleLock m_moduleLock;
    CPropertyDatabaseRef m_database;
    std::shared_ptr<CGroupRegistry> m_registry;
    std::shared_ptr<CPropertyNotificationManager> m_notifications;
    const Bstr m_name;
    std::atomic<bool> m_notDeletedYet{true};
    std::recursive_mutex m_lock;
    std::unique_ptr<CDbTransaction> m_batch; // guarded by m_lock
};

} // namespace KELvo::ProfileStore
