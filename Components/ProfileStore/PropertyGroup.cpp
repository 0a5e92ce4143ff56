/*
 * Reads, writes, erases and lists the properties of one group, and queues a notification for each
 * change. m_batch decides the path: while a batch is open, operations run on its transaction;
 * otherwise a read or listing borrows a session for the one call and a change gets its own
 * transaction. m_lock guards that choice and the use of the batch. A change is queued under its
 * transaction's sequence number before the commit, so all changes of a batch share one number.
 */
#include "Components/ProfileStore/PropertyGroup.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ProfileStore/NotificationAdvise.h"
#include "Components/ProfileStore/PropertyFolder.h"
#include "Components/ProfileStore/ValueCodec.h"

namespace KELvo::ProfileStore {

using Platform::ComBoundary;
using Platform::ComPtr;

CPropertyGroup::CPropertyGroup(const Bstr& name)
    : m_registry(CGroupRegistry::Acquire()), m_notifications(CPropertyNotificationManager::Acquire()), m_name(name)
{
    // The database object exists even when its creation failed, so the stored error has to be
    // checked here. Throwing from the constructor means that no group object ever stands on an
    // unusable database.
    if (HRESULT hr = m_database->ConnectionError(); Platform::FAILED(hr)) ThrowComError(hr);
}

CPropertyGroup::~CPropertyGroup()
{
    // Counterpart of Register in Open. When the constructor throws, this destructor does not run,
    // which fits, because registration comes only after construction.
    m_registry->Unregister(m_name.Str(), this);
    // An open batch is rolled back by the transaction's destructor.
    m_batch.reset();
}

// Raises its errors instead of returning a code, so a COM method calling it needs a ComBoundary
// around it.
ComPtr<CPropertyGroup> CPropertyGroup::Open(const Bstr& name)
{
    ComPtr<CPropertyGroup> group = Make(name);
    group->m_registry->Register(group->m_name.Str(), group.Get());
    return group;
}

// Called by the operations that change properties or begin a batch. Reads, listings, EndBatch and
// AbortBatch leave it out, so a batch already open can still be finished after the flag is
// cleared.
void CPropertyGroup::CheckNotDeleted() const
{
    if (!m_notDeletedYet.load()) ThrowComErrorDescription(Platform::E_INVALIDARG, "Assertion failed - m_bNotDeletedYet");
}

// The caller must hold m_lock. Inside a batch the read has to use the batch's session: a different
// one would not see its uncommitted writes, and with a session limit of 1 the thread would be
// refused a second session at once.
void CPropertyGroup::Read(const Bstr& folder, const Bstr& name, Variant* value)
{
    // The read mode changes nothing: every read is a plain read.
    if (m_batch) {
        m_database->ReadProperty(*m_batch, 0, m_name, folder, name, value);
    } else {
        CDbSessionHolder holder;
        m_database->ReadProperty(holder, 0, m_name, folder, name, value);
    }
}

HRESULT CPropertyGroup::GetPropertyValue(tagREAD_MODES, const Bstr& folder, const Bstr& name, Variant* value)
{
    if (!value) return Platform::E_INVALIDARG;
    // Cleared first, so a failed read does not leave the caller's old value looking like a result.
    value->Clear();
    return ComBoundary([&] {
        std::lock_guard lock(m_lock);
        Read(folder, name, value);
        return Platform::S_OK;
    });
}

HRESULT CPropertyGroup::PutPropertyValue(const Bstr& folder, const Bstr& name, const Variant& value)
{
    return ComBoundary([&] {
        std::lock_guard lock(m_lock);
        CheckNotDeleted();
        // The record carries the value as it is stored, normalised by the write.
        CPropertyChange change{m_name, folder, name, value};
        if (m_batch) {
            // Normalising happens in place on the copy held by change; the caller's value stays as
            // it was.
            m_database->WriteProperty(*m_batch, m_name, folder, name, change.value);
            // A write of a batch that fails is reported by its own call, not by a later one.
            m_batch->Flush();
            // Comes after Flush, so a write that failed there is not queued.
            m_notifications->QueueChange(m_batch->Sequence(), std::move(change));
        } else {
            CDbTransaction transaction;
            m_database->WriteProperty(transaction, m_name, folder, name, change.value);
            // Must come before Commit, because finishing the transaction reports its number as
            // completed, and the change has to be queued under that number by then. If Commit
            // raises, the transaction's destructor aborts it and the number is reported as rolled
            // back.
            m_notifications->QueueChange(transaction.Sequence(), std::move(change));
            transaction.Commit();
        }
        return Platform::S_OK;
    });
}

HRESULT CPropertyGroup::EraseProperty(const Bstr& folder, const Bstr& name)
{
    return ComBoundary([&] {
        std::lock_guard lock(m_lock);
        CheckNotDeleted();
        // An erase is recorded as a change with an empty value.
        CPropertyChange change{m_name, folder, name, Variant()};
        // The change is queued only once the erase succeeded, in a batch too, so that a
        // failed erase is never reported.
        if (m_batch) {
            m_database->EraseProperty(*m_batch, m_name, folder, name);
            m_notifications->QueueChange(m_batch->Sequence(), std::move(change));
        } else {
            CDbTransaction transaction;
            // Null and empty names are not refused: an empty name erases the whole folder, a null
            // folder or name the group's folder with the empty name. Either way a single change is
            // queued, with the names as given.
            m_database->EraseProperty(transaction, m_name, folder, name);
            m_notifications->QueueChange(transaction.Sequence(), std::move(change));
            transaction.Commit();
        }
        return Platform::S_OK;
    });
}

HRESULT CPropertyGroup::BeginBatch()
{
    return ComBoundary([&] {
        std::lock_guard lock(m_lock);
        CheckNotDeleted();
        // Batches do not nest; a second BeginBatch fails and the first batch goes on undisturbed.
        if (m_batch) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - !m_pTranObj.get()");
        // The batch keeps its session out of the pool until it ends. If no session can be had, the
        // constructor raises and m_batch stays null.
        m_batch = std::make_unique<CDbTransaction>();
        return Platform::S_OK;
    });
}

HRESULT CPropertyGroup::EndBatch()
{
    return ComBoundary([&] {
        std::lock_guard lock(m_lock);
        if (!m_batch) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_pTranObj.get()");
        // A failed commit leaves the batch open, so the caller can still abort it.
        m_batch->Commit();
        // From here on operations use sessions of their own again, and a new batch may begin.
        m_batch.reset();
        return Platform::S_OK;
    });
}

HRESULT CPropertyGroup::AbortBatch()
{
    return ComBoundary([&] {
        std::lock_guard lock(m_lock);
        if (!m_batch) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_pTranObj.get()");
        // The batch is over whatever the rollback says.
        std::unique_ptr<CDbTransaction> batch = std::move(m_batch);
        // Abort may raise after it has finished the transaction. m_batch is empty by then, so
        // BeginBatch works again even when this call returns an error.
        batch->Abort();
        return Platform::S_OK;
    });
}

HRESULT CPropertyGroup::get_name(Bstr* groupName)
{
    if (!groupName) return Platform::E_INVALIDARG;
    *groupName = m_name;
    return Platform::S_OK;
}

HRESULT CPropertyGroup::get_folder(const Bstr& folderName, IPropertyFolder** folderObject)
{
    if (!folderObject) return Platform::E_INVALIDARG;
    *folderObject = nullptr;
    // The name is not looked up: any name yields a folder object, and nothing is stored by asking
    // for it.
    return ComBoundary([&] {
        *folderObject = ComPtr<IPropertyFolder>(CPropertyFolder::Make(this, folderName).Get()).Detach();
        return Platform::S_OK;
    });
}

// Takes m_lock itself and frees it on return, so the callers build their folder objects without
// holding it. Errors are raised, and the callers' ComBoundary converts them.
std::vector<Bstr> CPropertyGroup::ListFolderNames()
{
    std::lock_guard lock(m_lock);
    std::vector<Bstr> names;
    if (m_batch) {
        m_database->ListFolders(*m_batch, m_name, &names);
    } else {
        CDbSessionHolder holder;
        m_database->ListFolders(holder, m_name, &names);
    }
    return names;
}

// Also called by CPropertyFolder's enumerator, so a folder listed during a batch shows the batch's
// own changes.
std::vector<Bstr> CPropertyGroup::ListProperties(const Bstr& folder)
{
    std::lock_guard lock(m_lock);
    std::vector<Bstr> names;
    if (m_batch) {
        m_database->ListProperties(*m_batch, m_name, folder, &names);
    } else {
        CDbSessionHolder holder;
        m_database->ListProperties(holder, m_name, folder, &names);
    }
    return names;
}

HRESULT CPropertyGroup::get__NewEnum(Platform::IUnknown** names)
{
    if (!names) return Platform::E_INVALIDARG;
    *names = nullptr;
    return ComBoundary([&] {
        *names = MakeNameEnumerator(ListFolderNames()).Detach();
        return Platform::S_OK;
    });
}

HRESULT CPropertyGroup::get_Folders(IPropertyFolders** folders)
{
    if (!folders) return Platform::E_INVALIDARG;
    *folders = nullptr;
    return ComBoundary([&] {
        FolderList list;
        // Each folder takes a reference on this group, so the returned collection keeps the group
        // alive.
        for (const Bstr& name : ListFolderNames()) list.push_back(CPropertyFolder::Make(this, name));
        *folders = ComPtr<IPropertyFolders>(CPropertyFolders::Make(std::move(list)).Get()).Detach();
        return Platform::S_OK;
    });
}

HRESULT CPropertyGroup::EnumerateFolders(IEnumFolder** folders)
{
    if (!folders) return Platform::E_INVALIDARG;
    *folders = nullptr;
    return ComBoundary([&] {
        // Held by shared_ptr because the enumerator shares the list with its clones.
        auto list = std::make_shared<FolderList>();
        for (const Bstr& name : ListFolderNames()) list->push_back(CPropertyFolder::Make(this, name));
        *folders = ComPtr<IEnumFolder>(CFolderEnumerator::Make(std::move(list), 0).Get()).Detach();
        return Platform::S_OK;
    });
}

HRESULT CPropertyGroup::BackupProperty(const Bstr& bstrFolderName, const Bstr& bstrPropertyName, Bstr* text)
{
    if (!text) return Platform::E_INVALIDARG;
    *text = Bstr();
    return ComBoundary([&] {
        Variant value;
        {
            // A batch's session belongs to the thread holding the lock; without a batch the
            // read takes a session of its own and needs no lock.
            std::unique_lock lock(m_lock);
            if (m_batch) {
                m_database->ReadProperty(*m_batch, 0, m_name, bstrFolderName, bstrPropertyName, &value);
            } else {
                // Getting a session can take up to kSessionWait, 30 seconds; without the lock,
                // other calls on this group are not held up meanwhile.
                lock.unlock();
                CDbSessionHolder holder;
                m_database->ReadProperty(holder, 0, m_name, bstrFolderName, bstrPropertyName, &value);
            }
        }
        *text = VariantToBackupText(value);
        return Platform::S_OK;
    });
}

HRESULT CPropertyGroup::RestoreProperty(const Bstr& bstrFolderName, const Bstr& bstrPropertyName, const Bstr& bstrText)
{
    if (bstrText.IsNull()) return Platform::E_INVALIDARG;
    Variant value;
    // The text is decoded before anything is written, so unreadable text leaves the stored
    // property as it was. PutPropertyValue then takes the lock, checks for deletion, honours an
    // open batch and queues the change, as for any other write.
    HRESULT hr = ComBoundary([&] {
        BackupTextToVariant(bstrText, &value);
        return Platform::S_OK;
    });
    if (Platform::FAILED(hr)) return hr;
    return PutPropertyValue(bstrFolderName, bstrPropertyName, value);
}

HRESULT CPropertyGroup::AdviseAll(Platform::IUnknown* sink, Platform::VARIANT_BOOL needValue, Platform::IUnknown** cookie)
{
    // VARIANT_TRUE is -1, with every bit set, so it is reduced to 1 before it goes in as flags.
    return Advise(m_notifications, {AdviseKind::All, sink, Bstr(), Bstr(), Bstr(), needValue ? 1 : 0}, cookie);
}

HRESULT CPropertyGroup::AdviseOne(Platform::IUnknown* sink, const Bstr& group, Platform::VARIANT_BOOL needValue,
                                  Platform::IUnknown** cookie)
{
    // group is the caller's choice and need not be this group's own name.
    return Advise(m_notifications, {AdviseKind::One, sink, group, Bstr(), Bstr(), needValue ? 1 : 0}, cookie);
}

HRESULT CPropertyGroup::AdviseProperty(Platform::IUnknown* sink, const Bstr& group, const Bstr& folder, const Bstr& name,
                                       std::int32_t flags, Platform::IUnknown** cookie)
{
    // Here the flags go through unchanged, not reduced to 0 or 1 as in the other two.
    return Advise(m_notifications, {AdviseKind::Property, sink, group, folder, name, flags}, cookie);
}

HRESULT CPropertyGroup::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    // Two interfaces qualify, because the group object also offers the advise methods.
    return riid == IID_IPropertyGroup || riid == IID_IPropertyNotificationManager ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::ProfileStore
