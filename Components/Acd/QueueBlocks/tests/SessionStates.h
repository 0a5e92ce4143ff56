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

// What an agent's desk is told on her session of the call operations it may offer now
// ("EnableActions").
class CDeskReports final : public Platform::ComObject<CDeskReports, IACDSessionNotification> {
public:
    Platform::HRESULT OnActionResult(std::int32_t, const Platform::Bstr& action, const Platform::Variant& value) override
    {
        std::lock_guard g(lock_);
        if (action.View() == std::u16string_view(u"EnableActions")) {
            Platform::Variant mask;
            ++reports_;
            if (Platform::ChangeType(mask, value, Platform::VT_I4) == Platform::S_OK &&
                (masks_.empty() || masks_.back() != mask.I4()))
                masks_.push_back(mask.I4());
        }
        return Platform::S_OK;
    }
    Platform::HRESULT OnInitializationFinished() override { return Platform::S_OK; }
    Platform::HRESULT OnStateChanged(std::int32_t) override { return Platform::S_OK; }
    // The masks in the order they came, a repeat of the one before left out.
    std::vector<std::int32_t> Masks()
    {
        std::lock_guard g(lock_);
        return masks_;
    }
    // How many masks came, repeats counted.
    std::size_t Reports()
    {
        std::lock_guard g(lock_);
        return reports_;
    }
    std::int32_t LastMask()
    {
        std::lock_guard g(lock_);
        return masks_.empty() ? -1 : masks_.back();
    }

private:
    std::mutex lock_;
    std::vector<std::int32_t> masks_;
    std::size_t reports_ = 0;
};

} // namespace KELvo::Acd::Blocks::Tests
