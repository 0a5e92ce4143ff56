// Event sinks for the cases of the manager's objects: each sink writes what it hears into a
// shared log and answers with the results it was given, one per call (the last repeats).
#pragma once
#include "Components/Orb/Orb.h"
#include "Platform/Com/Object.h"

#include <mutex>
#include <string>
#include <vector>

namespace KELvo::Orb::Tests {

using Platform::ComPtr;
using Platform::HRESULT;

class CallLog {
public:
    void Add(std::string line)
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> Lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Results given out one per call; the last one repeats, none means S_OK.
class Script {
public:
    explicit Script(std::vector<HRESULT> results = {}) : results_(std::move(results)) {}
    HRESULT Next()
    {
        std::lock_guard lock(mutex_);
        if (results_.empty()) return Platform::S_OK;
        HRESULT hr = results_.front();
        if (results_.size() > 1) results_.erase(results_.begin());
        return hr;
    }

private:
    std::mutex mutex_;
    std::vector<HRESULT> results_;
};

class ShutdownSink final : public Platform::ComObject<ShutdownSink, IORBEventNotification> {
public:
    ShutdownSink(CallLog& log, std::string name, std::vector<HRESULT> results = {})
        : log_(log), name_(std::move(name)), script_(std::move(results))
    {
    }
    HRESULT OnShutdown() override
    {
        log_.Add(name_);
        return script_.Next();
    }

private:
    CallLog& log_;
    std::string name_;
    Script script_;
};

class ProxySink final : public Platform::ComObject<ProxySink, IActiveProxyNotification> {
public:
    ProxySink(CallLog& log, std::string name) : log_(log), name_(std::move(name)) {}
    HRESULT OnReload() override
    {
        log_.Add(name_ + " reload");
        return Platform::S_OK;
    }
    HRESULT OnFinalUnload(Platform::VARIANT_BOOL late) override
    {
        log_.Add(name_ + (late ? " final late" : " final"));
        return Platform::S_OK;
    }

private:
    CallLog& log_;
    std::string name_;
};

} // namespace KELvo::Orb::Tests
