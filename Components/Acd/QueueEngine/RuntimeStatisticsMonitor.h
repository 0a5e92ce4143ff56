// The run-time statistics monitor as an engine object: one per process, made with the first
// connection and ended with the last. For now it only owns the distributor-wide statistics
// object; the counter templates and their subscribers come with the counters configuration.
#pragma once
#include "Components/Acd/QueueEngine/RuntimeStatistics.h"

#include <mutex>

namespace KELvo::Acd {

class CRuntimeStatisticsMonitor {
public:
    CRuntimeStatisticsMonitor() : global_(StatisticsSourceKind::Global, std::u16string(), std::u16string()) {}

    // Starts the monitor once per monitor object; whether counters exist (then the starting
    // connection arms its reset timer). None exist yet.
    bool Start()
    {
        std::lock_guard g(lock_);
        started_ = true;
        return false;
    }
    bool Started()
    {
        std::lock_guard g(lock_);
        return started_;
    }
    // The distributor-wide statistics object.
    const CACDRuntimeStatistics& Global() const { return global_; }
    // Resets the distributor-wide counters under the statistics lock.
    Platform::HRESULT ResetGlobal()
    {
        std::lock_guard g(lock_);
        return global_.List()->Reset();
    }

private:
    std::mutex lock_;
    bool started_ = false;
    CACDRuntimeStatistics global_;
};

} // namespace KELvo::Acd
