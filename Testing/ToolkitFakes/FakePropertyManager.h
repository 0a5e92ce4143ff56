// The user properties database held in memory: groups of folders of named values, batches
// whose writes take effect at EndBatch (and are dropped by AbortBatch), and change
// notifications delivered, as the database delivers them, on a thread of their own in the
// order the changes were made. While a ScopedFakePropertyManager lives, creating
// PropertiesManager by its class id gives an object over its store.
#pragma once
#include "Components/ProfileStore/ProfileStore.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Variant.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace Testing {

class FakePropertyStore {
public:
    FakePropertyStore();
    ~FakePropertyStore();
    FakePropertyStore(const FakePropertyStore&) = delete;
    FakePropertyStore& operator=(const FakePropertyStore&) = delete;

    // The stored value; VT_EMPTY when never written.
    Platform::Variant Value(std::u16string_view group, std::u16string_view folder, std::u16string_view name) const;
    // Writes as a client would (subscribers are told).
    void Write(std::u16string_view group, std::u16string_view folder, std::u16string_view name,
               const Platform::Variant& value);
    // How often GetPropertyGroup was asked for the group.
    int GroupOpenings(std::u16string_view group) const;
    // Every group opening fails with hr from now on (S_OK: they succeed again).
    void FailGroupOpenings(Platform::HRESULT hr);
    // Waits until every change made so far has reached every subscriber; false on time-out.
    bool WaitForDeliveries(std::chrono::milliseconds timeout) const;
    // Where reports reach the subscribers: on the store's thread (the default); on the
    // writer's thread before its write returns; on the store's thread while the write waits
    // for them (as a database across processes may), at most kStallLimit: a write that
    // waited that long is counted as stalled.
    enum class Delivery { StoreThread, WriterThread, StoreThreadWriterWaits };
    static constexpr std::chrono::seconds kStallLimit{5};
    void SetDelivery(Delivery delivery);
    int StalledWrites() const;

    // Used by the fake's objects.
    struct Change {
        std::u16string group, folder, name;
        Platform::Variant value;
    };
    Platform::HRESULT OpenGroup(std::u16string_view group);
    void Commit(std::vector<Change> changes);
    std::int32_t Subscribe(Platform::ComPtr<KELvo::IPropertyNotification> sink, std::u16string group, bool needValue);
    void Unsubscribe(std::int32_t cookie);

private:
    struct Subscription {
        Platform::ComPtr<KELvo::IPropertyNotification> sink;
        std::u16string group; // empty: every group
        bool needValue = false;
    };
    void Deliver();

    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    std::condition_variable work_;
    std::map<std::tuple<std::u16string, std::u16string, std::u16string>, Platform::Variant, std::less<>> values_;
    std::map<std::u16string, int, std::less<>> openings_;
    Platform::HRESULT openFailure_ = Platform::S_OK;
    std::map<std::int32_t, Subscription> subscriptions_;
    std::int32_t nextCookie_ = 0;
    std::deque<std::function<void()>> deliveries_;
    bool delivering_ = false;
    Delivery delivery_ = Delivery::StoreThread;
    int stalledWrites_ = 0;
    bool stopping_ = false;
    std::thread thread_; // last: started once the rest is ready
};

class ScopedFakePropertyManager {
public:
    ScopedFakePropertyManager();
    ~ScopedFakePropertyManager();
    ScopedFakePropertyManager(const ScopedFakePropertyManager&) = delete;
    ScopedFakePropertyManager& operator=(const ScopedFakePropertyManager&) = delete;

    FakePropertyStore& Store() { return *store_; }

private:
    std::shared_ptr<FakePropertyStore> store_;
    Platform::DWORD cookie_ = 0;
};

} // namespace Testing
