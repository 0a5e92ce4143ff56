// The user-properties wrappers: the manager, published on the main engine, hands out group
// objects and change subscriptions; a group object reads, writes and erases properties of
// one group and runs its batches; a subscription object raises "OnPropertyChange" to its
// advised desktops for every change the database reports for its group.
//
// Group objects are kept by the caller's account and the group name (exactly as asked for):
// the database decides for each account whether it may open the group, so one account's
// object is never handed to another. The connections of one account share one object, and
// with it a batch one of them began.
//
// Locks: the manager's lock serialises the creation of group objects, the database call
// included. A subscription's advise lock serialises its Advise calls (one notification sink,
// one database subscription); its point's lock guards the sinks only. The notification
// sink's owner lock is held while a change is handed to the owner, and taken by the owner's
// end before anything of the owner goes.
#pragma once
#include "Components/DeskGate/EventPoint.h"
#include "Components/DeskGate/RemoteWrapper.h"
#include "Components/ProfileStore/ProfileStore.h"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace KELvo::DeskGate {

class CWrapperProfileStoreGroup final : public CWrapper<CWrapperProfileStoreGroup> {
public:
    explicit CWrapperProfileStoreGroup(ComPtr<IPropertyGroup> group) : group_(std::move(group)) {}
    HRESULT InvokeMethod(const Bstr& name, const Variant* in, Variant* out) override;

private:
    ComPtr<IPropertyGroup> group_;
};

class CWrapperProfileStoreSink;

// What the database calls: it hands each change to its owner while the owner lives.
class CPropertyNotificationSink final : public Platform::ComObject<CPropertyNotificationSink, IPropertyNotification> {
public:
    static constexpr bool aggregatable = false;
    explicit CPropertyNotificationSink(CWrapperProfileStoreSink* owner) : owner_(owner) {}
    HRESULT OnPropertyChange(const Bstr& group, const Bstr& folder, const Bstr& name, const Variant& value) override;
    // From now on changes answer E_FAIL; waits for a change being handed over.
    void ClearOwner() noexcept;

private:
    std::shared_mutex ownerLock_;
    CWrapperProfileStoreSink* owner_;
    CGatewayLock moduleLock_;
};

class CWrapperProfileStoreSink final
    : public Platform::ComObject<CWrapperProfileStoreSink, Platform::DispatchImpl<IKelvoRemoteObject>,
                                 Platform::Via<Platform::IDispatch, IKelvoRemoteObject>, CEventPointContainer>,
      private IEventPointOwner {
public:
    static constexpr bool aggregatable = false;
    // The database subscription is made as `caller`, the desktop that asked for the object.
    CWrapperProfileStoreSink(ComPtr<IPropertyNotificationManager> notifications, Bstr group, CDesktopCaller caller);
    ~CWrapperProfileStoreSink() override;

    HRESULT InvokeMethod(const Bstr& name, const Variant* in, Variant* out) override;
    // A change the database reported: raised when it is of this object's group (exact
    // spelling); S_OK whatever the raise gave, also when its data cannot be built.
    HRESULT HandlePropertyChange(const Bstr& group, const Bstr& folder, const Bstr& name, const Variant& value) noexcept;

    // For tests: whether the database subscription is held.
    bool Subscribed();

private:
    HRESULT AdviseSink(Platform::IUnknown* sink, Platform::DWORD* cookie) override;
    HRESULT UnadviseSink(Platform::DWORD cookie) override;

    std::mutex adviseLock_;
    ComPtr<IPropertyNotificationManager> notifications_;
    ComPtr<CPropertyNotificationSink> notificationSink_;
    ComPtr<Platform::IUnknown> cookie_;
    Bstr group_;
    CDesktopCaller caller_;
    CGatewayLock moduleLock_;
};

class CWrapperProfileStoreManager final : public CWrapper<CWrapperProfileStoreManager> {
public:
    ~CWrapperProfileStoreManager() override;
    // Creates the properties manager and takes its notification interface; raised failures.
    void Init();
    HRESULT InvokeMethod(const Bstr& name, const Variant* in, Variant* out) override;

private:
    struct GroupCacheEntry {
        std::string account;
        std::u16string name;
        ComPtr<Platform::IDispatch> group;
    };

    ComPtr<IPropertyManager> manager_;
    ComPtr<IPropertyNotificationManager> notifications_;
    std::mutex lock_;
    std::vector<GroupCacheEntry> groups_;
};

} // namespace KELvo::DeskGate
