#include "Platform/Telephony/ProviderHost.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Telephony/ProviderList.h"
#include "Platform/Telephony/TelephonyMessages.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>

namespace Platform::Telephony {

namespace {
constexpr std::string_view kTelephonyEventSource = "Kelvo Telephony";

void ReportNotLoaded(const std::string& fileName, DWORD id, const std::string& reason)
{
    namespace Log = Platform::EventLog;
    Log::RegisterSource(kTelephonyEventSource, Log::ThisModule());
    Log::ReportEvent(kTelephonyEventSource, Log::CategoryGeneral, KELVO_E_TSP_NOT_LOADED,
                     {fileName, std::to_string(id), reason});
}
} // namespace

namespace {
std::atomic<ProviderHost*> g_made{nullptr};
}

ProviderHost& ProviderHost::Instance()
{
    static ProviderHost* host = [] {
        auto* made = new ProviderHost; // providers may still report at exit
        g_made.store(made, std::memory_order_release);
        return made;
    }();
    return *host;
}

ProviderHost* ProviderHost::IfMade()
{
    return g_made.load(std::memory_order_acquire);
}

void ProviderHost::Acquire()
{
    std::lock_guard g(startLock_);
    if (users_++ == 0)
        Start();
}

void ProviderHost::Release()
{
    std::lock_guard g(startLock_);
    if (users_ > 0 && --users_ == 0)
        Stop();
}

bool ProviderHost::Running()
{
    std::lock_guard g(startLock_);
    return users_ > 0;
}

void ProviderHost::ProviderAdded(const ProviderEntry& entry)
{
    std::lock_guard g(startLock_);
    if (users_ == 0)
        return;
    std::vector<DWORD> lines;
    if (Load(entry, lines))
        Announce(LINE_CREATE, lines);
}

void ProviderHost::ProviderRemoved(DWORD providerId)
{
    std::lock_guard g(startLock_);
    if (users_ == 0)
        return;
    std::unique_ptr<Loaded> gone;
    std::vector<DWORD> lines;
    {
        std::lock_guard t(lock_);
        auto it = std::find_if(loaded_.begin(), loaded_.end(), [&](auto& l) { return l->id == providerId; });
        if (it == loaded_.end())
            return;
        gone = std::move(*it);
        loaded_.erase(it);
        for (auto l = lines_.begin(); l != lines_.end();)
            if (l->second == gone.get()) {
                lines.push_back(l->first);
                l = lines_.erase(l);
            } else {
                ++l;
            }
    }
    // Users let go of the lines before the provider goes.
    Announce(LINE_REMOVE, lines);
    gone->provider->providerShutdown(TAPI_CURRENT_VERSION, gone->id);
    dlclose(gone->module);
}

void ProviderHost::Announce(DWORD msg, const std::vector<DWORD>& deviceIds)
{
    std::vector<LineWatcher> watchers;
    {
        std::lock_guard g(lock_);
        for (auto& [cookie, w] : watchers_)
            watchers.push_back(w);
    }
    for (DWORD id : deviceIds)
        for (auto& w : watchers)
            w(msg, id);
}

void ProviderHost::Start()
{
    std::vector<DWORD> lines;
    for (const auto& entry : ReadProviderList())
        Load(entry, lines);
}

bool ProviderHost::Load(const ProviderEntry& entry, std::vector<DWORD>& lines)
{
    {
        // A provider's module stays mapped once loaded: objects it made may still be held by
        // others (an event source releasing a sink later) after the provider shut down.
        void* module = dlopen(ProviderModulePath(entry.fileName).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!module) {
            const char* why = dlerror();
            ReportNotLoaded(entry.fileName, entry.id, why ? why : "the module cannot be loaded");
            return false;
        }
        auto object = reinterpret_cast<ProviderObjectFn>(dlsym(module, "TSPI_providerObject"));
        CServiceProvider* provider = object ? object() : nullptr;
        if (!provider) {
            ReportNotLoaded(entry.fileName, entry.id, "the module is no telephony service provider");
            dlclose(module);
            return false;
        }
        {
            // One provider object is initialised once: a module listed twice (under two
            // paths) is loaded for its first entry only.
            std::lock_guard g(lock_);
            if (std::any_of(loaded_.begin(), loaded_.end(), [&](auto& l) { return l->provider == provider; })) {
                dlclose(module);
                ReportNotLoaded(entry.fileName, entry.id, "its provider is loaded already");
                return false;
            }
        }
        auto loaded = std::make_unique<Loaded>();
        loaded->id = entry.id;
        loaded->fileName = entry.fileName;
        loaded->module = module;
        loaded->provider = provider;
        Loaded* self = loaded.get();
        {
            std::lock_guard g(lock_);
            loaded_.push_back(std::move(loaded));
        }
        DWORD numLines = 0, numPhones = 0;
        LONG r = provider->providerEnumDevices(entry.id, numLines, numPhones,
            [this, self](DWORD, DWORD, DWORD msg, std::uintptr_t p1, std::uintptr_t, std::uintptr_t) {
                OnProviderLine(self, msg, p1);
            });
        DWORD lineBase = 0;
        if (r == 0) {
            std::lock_guard g(lock_);
            lineBase = nextDeviceId_;
            nextDeviceId_ += numLines;
            for (DWORD i = 0; i < numLines; ++i)
                lines_[lineBase + i] = self;
        }
        const std::size_t before = lines.size();
        if (r == 0)
            for (DWORD i = 0; i < numLines; ++i)
                lines.push_back(lineBase + i);
        if (r == 0)
            r = provider->providerInit(TAPI_CURRENT_VERSION, entry.id, lineBase, 0, numLines, numPhones,
                                       [this](DWORD id, LONG result) { OnCompletion(id, result); });
        if (r != 0) {
            ReportNotLoaded(entry.fileName, entry.id, "its initialisation failed with " + std::to_string(r));
            provider->providerShutdown(TAPI_CURRENT_VERSION, entry.id);
            lines.resize(before);
            std::lock_guard g(lock_);
            std::erase_if(lines_, [&](auto& l) { return l.second == self; });
            // The module stays loaded: its objects may still be referenced by its threads.
            return false;
        }
    }
    return true;
}

void ProviderHost::Stop()
{
    std::vector<std::unique_ptr<Loaded>> loaded;
    {
        std::lock_guard g(lock_);
        loaded.swap(loaded_);
    }
    for (auto it = loaded.rbegin(); it != loaded.rend(); ++it)
        (*it)->provider->providerShutdown(TAPI_CURRENT_VERSION, (*it)->id);
    std::map<DWORD, std::function<void(LONG)>> pending;
    {
        std::lock_guard g(lock_);
        lines_.clear();
        pending.swap(pending_);
        nextDeviceId_ = 0;
    }
    // Requests no provider completed end here, so no submitter waits for ever.
    for (auto& [id, done] : pending)
        done(static_cast<LONG>(LINEERR_OPERATIONFAILED));
    for (auto it = loaded.rbegin(); it != loaded.rend(); ++it)
        dlclose((*it)->module);
}

void ProviderHost::OnProviderLine(Loaded* loaded, DWORD msg, std::uintptr_t p1)
{
    DWORD deviceId;
    if (msg == LINE_CREATE) {
        {
            std::lock_guard g(lock_);
            deviceId = nextDeviceId_++;
            lines_[deviceId] = loaded;
        }
        loaded->provider->providerCreateLineDevice(static_cast<DWORD>(p1), deviceId);
    } else if (msg == LINE_REMOVE) {
        deviceId = static_cast<DWORD>(p1);
        std::lock_guard g(lock_);
        lines_.erase(deviceId);
    } else {
        return;
    }
    std::vector<LineWatcher> watchers;
    {
        std::lock_guard g(lock_);
        for (auto& [cookie, w] : watchers_)
            watchers.push_back(w);
    }
    for (auto& w : watchers)
        w(msg, deviceId);
}

void ProviderHost::OnCompletion(DWORD requestId, LONG result)
{
    std::function<void(LONG)> done;
    {
        std::lock_guard g(lock_);
        auto it = pending_.find(requestId);
        if (it == pending_.end())
            return;
        done = std::move(it->second);
        pending_.erase(it);
    }
    done(result);
}

std::vector<DWORD> ProviderHost::Lines()
{
    std::lock_guard g(lock_);
    std::vector<DWORD> ids;
    for (auto& [id, l] : lines_)
        ids.push_back(id);
    return ids;
}

CServiceProvider* ProviderHost::ProviderOf(DWORD deviceId)
{
    std::lock_guard g(lock_);
    auto it = lines_.find(deviceId);
    return it == lines_.end() ? nullptr : it->second->provider;
}

std::string ProviderHost::ProviderFileOf(DWORD deviceId)
{
    std::lock_guard g(lock_);
    auto it = lines_.find(deviceId);
    return it == lines_.end() ? std::string() : it->second->fileName;
}

DWORD ProviderHost::ProviderIdOf(DWORD deviceId)
{
    std::lock_guard g(lock_);
    auto it = lines_.find(deviceId);
    return it == lines_.end() ? 0 : it->second->id;
}

int ProviderHost::AddLineWatcher(LineWatcher watcher)
{
    std::lock_guard g(lock_);
    int cookie = nextWatcher_++;
    watchers_[cookie] = std::move(watcher);
    return cookie;
}

void ProviderHost::RemoveLineWatcher(int cookie)
{
    std::lock_guard g(lock_);
    watchers_.erase(cookie);
}

LONG ProviderHost::OpenLine(DWORD deviceId, LineEventProc events)
{
    CServiceProvider* provider = ProviderOf(deviceId);
    return provider ? provider->lineOpen(deviceId, deviceId, std::move(events)) : LONG(LINEERR_BADDEVICEID);
}

LONG ProviderHost::CloseLine(DWORD deviceId)
{
    CServiceProvider* provider = ProviderOf(deviceId);
    return provider ? provider->lineClose(deviceId) : LONG(LINEERR_INVALLINEHANDLE);
}

DWORD ProviderHost::NewRequestId(std::function<void(LONG)> done)
{
    std::lock_guard g(lock_);
    DWORD id = nextRequest_++;
    if (nextRequest_ > 0x7FFFFFFF) // identifiers stay positive results
        nextRequest_ = 1;
    pending_[id] = std::move(done);
    return id;
}

void ProviderHost::ForgetRequest(DWORD requestId)
{
    std::lock_guard g(lock_);
    pending_.erase(requestId);
}

LONG ProviderHost::Submit(DWORD deviceId, DWORD type, RequestData data, std::function<void(LONG)> done)
{
    CServiceProvider* provider = ProviderOf(deviceId);
    if (!provider)
        return LINEERR_INVALLINEHANDLE;
    DWORD id = NewRequestId(std::move(done));
    LONG r = provider->SubmitRequest(deviceId, type, id, std::move(data));
    if (r < 0)
        ForgetRequest(id);
    return r;
}

} // namespace Platform::Telephony
