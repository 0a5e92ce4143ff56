// The states a customer session reports to its clients, kept in order for the call-center cases.
#pragma once

#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/Object.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace KELvo::Acd::Blocks::Tests {

class CStates final : public Platform::ComObject<CStates, IACDSessionNotification> {
public:
    Platform::HRESULT OnActionResult(std::int32_t, const Platform::Bstr&, const Platform::Variant&) override { return Platform::S_OK; }
    Platform::HRESULT OnInitializationFinished() override { return Platform::S_OK; }
    Platform::HRESULT OnStateChanged(std::int32_t state) override
    {
        std::lock_guard g(lock_);
        states_.push_back(state);
        return Platform::S_OK;
    }
    bool Reached(std::int32_t state)
    {
        std::lock_guard g(lock_);
        return std::find(states_.begin(), states_.end(), state) != states_.end();
    }

private:
    std::mutex lock_;
    std::vector<std::int32_t> states_;
};

} // namespace KELvo::Acd::Blocks::Tests
