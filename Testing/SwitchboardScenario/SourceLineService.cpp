#include "Testing/SwitchboardScenario/SourceLineService.h"

#include "Testing/Wait.h"

#include <algorithm>
#include <stdexcept>

namespace Testing {

using namespace KELvo;
using Platform::ComPtr;
using Platform::HRESULT;

void CSourceLineService::Subscribe(ISwitchboardPrivateLine* line)
{
    ComPtr<Platform::IConnectionPointContainer> container;
    if (Platform::FAILED(line->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid())) ||
        Platform::FAILED(container->FindConnectionPoint(IID_ISwitchboardLinePrivateEventNotification, point_.Put())) ||
        Platform::FAILED(point_->Advise(static_cast<ISwitchboardLinePrivateEventNotification*>(this), &cookie_)))
        throw std::runtime_error("subscribing the special line's service");
}

void CSourceLineService::Unsubscribe()
{
    if (point_) point_->Unadvise(cookie_);
    point_ = nullptr;
    std::lock_guard lock(lock_);
    calls_.clear();
}

void CSourceLineService::SetMode(Mode mode)
{
    std::lock_guard lock(lock_);
    mode_ = mode;
}

void CSourceLineService::EndCalls()
{
    std::vector<ComPtr<ISwitchboardCall>> calls;
    {
        std::lock_guard lock(lock_);
        calls.swap(calls_);
    }
    for (const auto& call : calls) call->Disconnect(CCR_DISCONNECT_NORMAL);
}

std::size_t CSourceLineService::Offered()
{
    std::lock_guard lock(lock_);
    return offered_;
}

std::size_t CSourceLineService::Deleted()
{
    std::lock_guard lock(lock_);
    return deleted_;
}

bool CSourceLineService::WaitCount(const std::size_t& count, std::size_t n)
{
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, kPatience, [&] { return count >= n; });
}

bool CSourceLineService::WaitOffered(std::size_t n) { return WaitCount(offered_, n); }
bool CSourceLineService::WaitDeleted(std::size_t n) { return WaitCount(deleted_, n); }

std::vector<ComPtr<ISwitchboardCall>> CSourceLineService::Current()
{
    std::lock_guard lock(lock_);
    return calls_;
}

HRESULT CSourceLineService::OnCallCreated(ISwitchboardCall* call, const SwitchboardCallInfo*)
{
    {
        std::lock_guard lock(lock_);
        if (mode_ == Mode::Answer) calls_.push_back(ComPtr<ISwitchboardCall>(call));
        ++offered_;
    }
    changed_.notify_all();
    return Platform::S_OK;
}

// A service answers once its line has accepted the offer, as a telephony service does.
HRESULT CSourceLineService::OnCallStateChanged(ISwitchboardCall* call, CCR_STATE state, std::int32_t)
{
    if (state != CCR_STATE_ACCEPTED) return Platform::S_OK;
    Mode mode;
    {
        std::lock_guard lock(lock_);
        mode = mode_;
    }
    // Refusals (the call ended meanwhile) are the engine's business, not the service's.
    call->Answer();
    if (mode == Mode::DropAtOnce) call->Disconnect(CCR_DISCONNECT_NORMAL);
    if (mode == Mode::Dial) call->MonitorDigits(SDT_DTMF);
    return Platform::S_OK;
}

HRESULT CSourceLineService::OnMonitorDigit(ISwitchboardCall* call, std::uint8_t digit, SDT_MODE, std::int32_t)
{
    std::string number;
    {
        std::lock_guard lock(lock_);
        if (mode_ != Mode::Dial) return Platform::S_OK;
        if (digit != '#') {
            digits_.push_back(static_cast<char>(digit));
            return Platform::S_OK;
        }
        number = std::exchange(digits_, std::string());
        transferred_ = number;
    }
    call->BlindTransfer(Platform::Bstr(Platform::Utf8ToUtf16(number)), 0);
    changed_.notify_all();
    return Platform::S_OK;
}

std::string CSourceLineService::Transferred()
{
    std::lock_guard lock(lock_);
    return transferred_;
}

HRESULT CSourceLineService::OnCallDeleted(ISwitchboardCall* call, CCR_STATE)
{
    {
        std::lock_guard lock(lock_);
        calls_.erase(std::remove_if(calls_.begin(), calls_.end(), [&](const auto& c) { return c.Get() == call; }),
                     calls_.end());
        ++deleted_;
    }
    changed_.notify_all();
    return Platform::S_OK;
}

} // namespace Testing
