// Holds back the engine's notifications about a call while a request handler that placed
// or changed it finishes its own bookkeeping: the handler registers an event keyed by the
// creator identifier the new call will carry (or by the call), the line's event code
// waits on it, the handler signals it. A signalled event stays signalled.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Telephony/BaseObject.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace KELvo {

// The creator texts of the calls this provider places: for a request, and the
// consultation call of a conference without hold.
inline constexpr std::u16string_view kRequestCreatorPrefix = u"1D1693B2-9043-4c92-9870-5676D9E61F0C";
inline constexpr std::u16string_view kConferenceCreatorPrefix = u"E590DB50-5DD8-47c2-8F5F-BDA4C5EFFC4E";

class PendingEvent {
public:
    void Signal();
    void Wait();

private:
    std::mutex lock_;
    std::condition_variable done_;
    bool signalled_ = false;
};

class CPendingCallManager final : public Platform::Telephony::CTSPIBaseObject {
public:
    CPendingCallManager() = default;
    std::shared_ptr<PendingEvent> AddPendingByCreator(const std::u16string& creator);
    std::shared_ptr<PendingEvent> AddPendingByCall(ISwitchboardCall* call);
    void SignalByCreator(const std::u16string& creator);
    void SignalByCall(ISwitchboardCall* call);
    // Blocks while an event registered for the call (or for its creator text, when that
    // begins with one of the provider's prefixes) is not signalled.
    void WaitForPending(ISwitchboardCall* call);
    void SignalAll();

private:
    ~CPendingCallManager() override = default;
    static Platform::IUnknown* Identity(ISwitchboardCall* call, Platform::ComPtr<Platform::IUnknown>& hold);

    std::mutex mapLock_;
    std::map<std::u16string, std::shared_ptr<PendingEvent>> byCreator_;
    std::map<Platform::IUnknown*, std::pair<Platform::ComPtr<Platform::IUnknown>, std::shared_ptr<PendingEvent>>> byCall_;
};

// The registrations one handler makes, each ended by signalling on every path of the
// handler (Release, or at the latest when the handler leaves): nothing may go on waiting.
class PendingRegistrations {
public:
    explicit PendingRegistrations(CPendingCallManager& pending) : pending_(pending) {}
    ~PendingRegistrations() { Release(); }
    PendingRegistrations(const PendingRegistrations&) = delete;
    PendingRegistrations& operator=(const PendingRegistrations&) = delete;

    void AddCall(ISwitchboardCall* call)
    {
        pending_.AddPendingByCall(call);
        calls_.emplace_back(call);
    }
    void AddCreator(const std::u16string& creator)
    {
        pending_.AddPendingByCreator(creator);
        creators_.push_back(creator);
    }
    void Release()
    {
        for (auto& call : std::exchange(calls_, {}))
            pending_.SignalByCall(call.Get());
        for (auto& creator : std::exchange(creators_, {}))
            pending_.SignalByCreator(creator);
    }

private:
    CPendingCallManager& pending_;
    std::vector<Platform::ComPtr<ISwitchboardCall>> calls_;
    std::vector<std::u16string> creators_;
};

} // namespace KELvo
