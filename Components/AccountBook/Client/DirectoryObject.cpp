/*
 * Implements users and groups as two maps over one directory record: what the getters show, and
 * what still has to be sent. CObjectState holds both and does the work under the directory's lock,
 * CDirectoryObject maps the common properties to record keys, and CUdUser and CUdGroup add their
 * own. Setters write to the maps, and SetInfo sends the pending one and replaces the record with
 * the answer. Group membership is different: it goes to the provider at once.
 */
#include "Components/AccountBook/Client/DirectoryObject.h"

#include "Components/AccountBook/Client/AccountBook.h"
#include "Components/AccountBook/Client/ClientModule.h"
#include "Components/AccountBook/Client/ObjectCollection.h"
#include "Components/AccountBook/Client/RecordText.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <mutex>
#include <string_view>
#include <utility>

namespace KELvo::AccountBookClient {

using Platform::Bstr;
using Platform::ComBoundary;
using Platform::ComPtr;
using Platform::E_INVALIDARG;
using Platform::REFIID;
using Platform::S_FALSE;
using Platform::S_OK;

namespace {

constexpr std::u16string_view kId = u"ID";
constexpr std::u16string_view kPassword = u"Password";
constexpr std::u16string_view kOldPassword = u"OldPassword";

// Copies item by item, in order. An unnamed item cannot be set by key, so it is appended by
// position, where -1 stands for the end.
CPropertyMapPtr CopyOf(CPropertyMap& map)
{
    CPropertyMapPtr copy(new CPropertyMap);
    for (std::size_t i = 0; i < map.GetCount(); ++i) {
        const auto index = static_cast<std::ptrdiff_t>(i);
        const Bstr name = map.GetItemName(index);
        if (name.Empty())
            copy->InsertItem(-1, map.GetAt(index));
        else
            copy->SetItem(name.View(), map.GetAt(index));
    }
    return copy;
}

void SetString(CPropertyMap& map, std::u16string_view key, const Bstr& value)
{
    CPropertyMapItem item;
    item.SetString(TVMF_VT_STRING, value.View());
    map.SetItem(key, item);
}

// What user and group objects share: the current record, the pending changes and the
// directory whose lock guards both.
class CObjectState {
public:
    CObjectState(ComPtr<CAccountBook> book, _UD_OBJECT_TYPE type, CPropertyMapPtr record)
        : book_(std::move(book)), type_(type), record_(std::move(record))
    {
        // A new object has everything still to send. The pending map must be a copy and not the
        // same map, because SetPassword writes only to the pending one and the password would
        // otherwise land in the readable record.
        if (!record_->FindItem(kId))
            pending_ = CopyOf(*record_);
    }

    CAccountBook& Book() const { return *book_; }

    // Needs no lock, as the type is fixed at construction.
    HRESULT GetType(_UD_OBJECT_TYPE* out) const
    {
        if (!out)
            return E_INVALIDARG;
        *out = type_;
        return S_OK;
    }

    // A key the record lacks gives S_FALSE and an empty string, not a failure. That is what get_ID
    // answers for a user fresh from CreateUser, until SetInfo has brought back a record with an
    // ID.
    HRESULT GetString(std::u16string_view key, Bstr* out)
    {
        if (!out)
            return E_INVALIDARG;
        *out = Bstr();
        return ComBoundary([&]() -> HRESULT {
            std::lock_guard lock(book_->Lock());
            const CPropertyMapItem* item = record_->FindItem(key);
            if (!item)
                return S_FALSE;
            *out = item->GetBstr();
            return S_OK;
        });
    }

    // Read back at once, sent with the next SetInfo.
    HRESULT PutString(std::u16string_view key, const Bstr& value)
    {
        return ComBoundary([&] {
            // One lock over both writes, so that a SetInfo on another thread cannot run between
            // them and replace the record while the change is only half recorded.
            std::lock_guard lock(book_->Lock());
            SetString(*record_, key, value);
            SetString(Pending(), key, value);
        });
    }

    // Only in the pending changes: a password is never readable from an object. With an
    // old password the provider changes the password, without one it sets it.
    HRESULT SetPassword(const Bstr& newPassword, const Bstr* oldPassword)
    {
        return ComBoundary([&] {
            std::lock_guard lock(book_->Lock());
            CPropertyMap& pending = Pending();
            SetString(pending, kPassword, newPassword);
            // The last call before SetInfo decides. After ChangePassword and then SetPassword, an
            // old password left in the map would still make the request a change, so it is
            // removed.
            if (oldPassword)
                SetString(pending, kOldPassword, *oldPassword);
            else
                pending.RemoveItem(kOldPassword);
        });
    }

    // The whole of it under the directory's lock, the provider call included, so that no
    // change recorded meanwhile is lost or sent twice. A failure leaves both maps as they
    // were, for the caller to correct and try again.
    HRESULT SetInfo()
    {
        return ComBoundary([&] {
            std::lock_guard lock(book_->Lock());
            // Locks the same mutex again on this thread, which works only because it is recursive.
            ComPtr<IAccountBookProvider> provider = book_->GetProvider();
            Bstr answer;
            HRESULT hr;
            // The presence of an ID decides between the two calls. A user from CreateUser has
            // none, so its first SetInfo creates it with the full record. Once the answer has
            // brought an ID, setting Description and calling SetInfo again sends a modification
            // holding Description alone.
            if (const CPropertyMapItem* id = record_->FindItem(kId)) {
                // A stored object without changes needs no provider call.
                if (!pending_)
                    return;
                hr = provider->ModifyObject(type_, id->GetBstr(), WriteRecordText(*pending_), &answer);
            } else {
                // Pending() and not the bare pointer, so that an empty map is written if none
                // exists.
                hr = provider->CreateObject(type_, WriteRecordText(Pending()), &answer);
            }
            if (Platform::FAILED(hr))
                ThrowComErrorInfo(hr);
            // Parsed before either member is touched: if the answer cannot be read, the exception
            // leaves the changes pending. The new record replaces the old one whole, so values the
            // provider filled in or altered become readable here.
            CPropertyMapPtr record = ReadRecordText(answer);
            pending_ = nullptr;
            record_ = std::move(record);
        });
    }

    // The record's "ID": empty for an object never stored.
    Bstr Id()
    {
        std::lock_guard lock(book_->Lock());
        const CPropertyMapItem* item = record_->FindItem(kId);
        return item ? item->GetBstr() : Bstr(u"");
    }

private:
    // Creates the map on first use; the caller must hold the directory's lock. A null pending_
    // means that there is nothing to send, so call this only when about to write to the map or
    // send it.
    CPropertyMap& Pending()
    {
        if (!pending_)
            pending_ = CPropertyMapPtr(new CPropertyMap);
        return *pending_;
    }

    // The strong reference keeps the directory alive, and with it the mutex that the methods here
    // lock.
    const ComPtr<CAccountBook> book_;
    const _UD_OBJECT_TYPE type_;
    // What the getters read: the provider's last record plus the changes made since, passwords
    // excepted.
    CPropertyMapPtr record_;
    CPropertyMapPtr pending_;
};

// The members of IUdObject over the shared state, for an interface derived from it.
template <class Impl, class Itf>
class CDirectoryObject
    : public Platform::ComObject<Impl, Platform::DispatchImpl<Itf>, Platform::Via<Platform::IDispatch, Itf>,
                                 Platform::Via<IUdObject, Itf>, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    CDirectoryObject(ComPtr<CAccountBook> book, _UD_OBJECT_TYPE type, CPropertyMapPtr record)
        : serverLock_(Module()), state_(std::move(book), type, std::move(record))
    {
    }

    HRESULT get_Type(_UD_OBJECT_TYPE* pType) override { return state_.GetType(pType); }
    HRESULT get_ID(Bstr* pstrID) override { return state_.GetString(u"ID", pstrID); }
    HRESULT get_SID(Bstr* pstrSID) override { return state_.GetString(u"SID", pstrSID); }
    HRESULT get_DisplayName(Bstr* pstrDisplayName) override { return state_.GetString(u"DisplayName", pstrDisplayName); }
    HRESULT put_DisplayName(const Bstr& strDisplayName) override { return state_.PutString(u"DisplayName", strDisplayName); }
    HRESULT get_Description(Bstr* pstrDescription) override { return state_.GetString(u"Description", pstrDescription); }
    HRESULT put_Description(const Bstr& strDescription) override { return state_.PutString(u"Description", strDescription); }
    HRESULT SetInfo() override { return state_.SetInfo(); }

    // Itf is the derived interface, IUdUser or IUdGroup, so one test serves both classes.
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return riid == Platform::IID_IDispatch || riid == IID_IUdObject || riid == Platform::IidOf<Itf>() ? S_OK
                                                                                                          : S_FALSE;
    }

protected:
    Platform::ServerLock serverLock_;
    CObjectState state_;
};

// Adds the login name, the account name, which can only be read here, and the passwords, which can
// only be written.
class CUdUser final : public CDirectoryObject<CUdUser, IUdUser> {
public:
    using CDirectoryObject::CDirectoryObject;

    HRESULT get_LoginName(Bstr* pstrLoginName) override { return state_.GetString(u"LoginName", pstrLoginName); }
    HRESULT put_LoginName(const Bstr& strLoginName) override { return state_.PutString(u"LoginName", strLoginName); }
    // Takes effect with the next SetInfo, as does ChangePassword.
    HRESULT SetPassword(const Bstr& strPassword) override { return state_.SetPassword(strPassword, nullptr); }
    HRESULT ChangePassword(const Bstr& strOldPassword, const Bstr& strNewPassword) override
    {
        // The new password comes first here, in reverse of the interface's order. The old one goes
        // as a pointer, so an empty old password still counts as a change and not as a set.
        return state_.SetPassword(strNewPassword, &strOldPassword);
    }
    HRESULT get_AccountName(Bstr* pstrAccountName) override { return state_.GetString(u"AccountName", pstrAccountName); }
};

// The member calls work through the directory with the group's current ID and do not touch the
// pending changes, so they need no SetInfo.
class CUdGroup final : public CDirectoryObject<CUdGroup, IUdGroup> {
public:
    using CDirectoryObject::CDirectoryObject;

    // A group never stored has no members; asking the provider with its empty ID would
    // list the whole directory instead.
    HRESULT ListMembers(_UD_OBJECT_TYPE nObjectType, IUdObjects** ppObjects) override
    {
        if (!ppObjects)
            return E_INVALIDARG;
        *ppObjects = nullptr;
        return ComBoundary([&] {
            const Bstr id = state_.Id();
            *ppObjects = id.Empty() ? ComPtr<IUdObjects>(CUdObjects::Make(std::vector<ComPtr<IUdObject>>{})).Detach()
                                    : state_.Book().ListGroup(id, nObjectType).Detach();
        });
    }
    HRESULT AddMember(const Bstr& strObjectID) override
    {
        return ComBoundary([&] { state_.Book().AddGroupMember(state_.Id(), strObjectID); });
    }
    HRESULT DelMember(const Bstr& strObjectID) override
    {
        return ComBoundary([&] { state_.Book().DelGroupMember(state_.Id(), strObjectID); });
    }
    HRESULT IsMember(const Bstr& strObjectID, Platform::VARIANT_BOOL* pbMember) override
    {
        if (!pbMember)
            return E_INVALIDARG;
        *pbMember = Platform::VARIANT_FALSE;
        // The result was set to false beforehand, so a failed call leaves false with the caller;
        // the result code tells that apart from a real "no".
        return ComBoundary([&] {
            if (state_.Book().IsGroupMember(state_.Id(), strObjectID))
                *pbMember = Platform::VARIANT_TRUE;
        });
    }
};

} // namespace

// Any type other than user yields a group, so the caller must have checked the type first, as
// ObjectFromRecord does.
ComPtr<IUdObject> MakeDirectoryObject(ComPtr<CAccountBook> book, _UD_OBJECT_TYPE type, CPropertyMapPtr record)
{
    if (type == UD_OBJECT_TYPE_USER)
        return ComPtr<IUdObject>(static_cast<IUdUser*>(CUdUser::Make(std::move(book), type, std::move(record)).Get()));
    return ComPtr<IUdObject>(static_cast<IUdGroup*>(CUdGroup::Make(std::move(book), type, std::move(record)).Get()));
}

} // namespace KELvo::AccountBookClient
