// What a Clear Log run does off the dialog: the server gate, the FastBatch setting, and the
// runner of one slice, which deletes the calls up to a limit on a thread of its own over a
// connection of its own, one transaction, and can be stopped from the dialog's thread.
#pragma once
#include "Platform/Com/DateTime.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Platform::Db {
class Connection;
}
namespace Platform::Service {
class ServiceManager;
}

namespace KELvo::Tally {

// The per-user key of the viewer's settings.
inline constexpr char kTallyUserKeyPath[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\TallySnapIn";
// The service whose server writes the call log.
inline constexpr char kServerServiceName[] = "KelvoBrennet";

// Whether the log may be cleared: the server's service is stopped or not installed. Any
// other state, and a state that cannot be read, refuse: clearing under a running server
// would delete what it is writing.
bool ServerAllowsClearing(Platform::Service::ServiceManager& services);

// FastBatch of the user's settings (the key is made when missing); 1 when missing or not
// readable.
std::uint32_t ReadFastBatch();

// How a slice ended, as the dialog shows it.
struct ClearCompletion {
    enum Status { Completed = 1, Errors = 2, Cancelled = 4 };
    int status = Completed;
    int nativeError = 0;
    std::string sqlState;
    std::string description;
};

class CClearSliceRunner {
public:
    explicit CClearSliceRunner(std::string connectString) : connectString_(std::move(connectString)) {}
    // Stops a slice still running and waits for its thread.
    ~CClearSliceRunner();
    CClearSliceRunner(const CClearSliceRunner&) = delete;
    CClearSliceRunner& operator=(const CClearSliceRunner&) = delete;

    // Deletes the calls that started before upToTime on a new thread, and with
    // `clearDictionaries` then the parties and lines no call uses (a failure of that is
    // ignored). `done` runs on that thread once the slice has ended. The slice before must
    // have ended (its `done` has run).
    void Start(Platform::DATE upToTime, bool clearDictionaries, std::function<void(ClearCompletion)> done);
    // Any thread: the running slice ends Cancelled (one that has already committed is still
    // reported Cancelled, its rows staying deleted).
    void Cancel();

private:
    void Run(Platform::DATE upToTime, bool clearDictionaries, const std::function<void(ClearCompletion)>& done);

    std::string connectString_;
    std::thread thread_;
    std::mutex mutex_; // guards connection_
    Platform::Db::Connection* connection_ = nullptr;
    std::atomic<bool> stop_{false};
};

} // namespace KELvo::Tally
