#include "Platform/Telephony/Device.h"
#include "Platform/Telephony/Address.h"
#include "Platform/Sync/TimerQueue.h"

namespace Platform::Telephony {

struct CTSPIDevice::Timer {
    std::unique_ptr<Platform::Sync::TimerQueue> queue;
    Platform::Sync::TimerQueue::TimerId id = 0;
};

CTSPIDevice::CTSPIDevice() : switchName_() {}

CTSPIDevice::~CTSPIDevice()
{
    StopTimer();
}

void CTSPIDevice::Attach(CServiceProvider* provider)
{
    Join(provider, ObjectKind::Device);
}

bool CTSPIDevice::InitDevice(CServiceProvider* provider, DWORD, DWORD lineBase, DWORD phoneBase, DWORD numLines,
                             DWORD numPhones)
{
    for (DWORD i = 0; i < numLines; ++i) {
        TspPtr<CTSPILineConnection> line(dynamic_cast<CTSPILineConnection*>(
            provider->CreateRuntimeObject(RuntimeKind::Line).Get()));
        line->device_ = TspPtr<CTSPIDevice>(this);
        {
            std::lock_guard g(Lock());
            lines_.push_back(line);
        }
        line->Init(this, lineBase + i, i, nullptr);
    }
    {
        std::lock_guard g(Lock());
        phoneBase_ = phoneBase;
    }
    for (DWORD i = 0; i < numPhones; ++i) {
        TspPtr<CTSPIPhoneConnection> phone(dynamic_cast<CTSPIPhoneConnection*>(
            provider->CreateRuntimeObject(RuntimeKind::Phone).Get()));
        phone->device_ = TspPtr<CTSPIDevice>(this);
        {
            std::lock_guard g(Lock());
            phones_.push_back(phone);
        }
        phone->Init(this, phoneBase + i, i, nullptr);
    }
    return true;
}

void CTSPIDevice::ShutdownDevice()
{
    StopTimer();
    std::vector<TspPtr<CTSPILineConnection>> lines;
    std::vector<TspPtr<CTSPIPhoneConnection>> phones;
    {
        std::lock_guard g(Lock());
        lines.swap(lines_);
        phones.swap(phones_);
    }
    for (auto& line : lines) {
        if (!line->IsRemoved())
            line->OnRemove();
        line->Close();
    }
    for (auto& phone : phones) {
        phone->FailRequests();
        if (phone->IsOpen())
            phone->Close();
    }
}

std::u16string CTSPIDevice::SwitchName()
{
    std::lock_guard g(Lock());
    return switchName_;
}

void CTSPIDevice::SetSwitchName(std::u16string name)
{
    std::lock_guard g(Lock());
    switchName_ = std::move(name);
}

void CTSPIDevice::SetIntervalTimer(DWORD ms)
{
    StopTimer();
    if (ms == 0 || !Provider())
        return;
    auto timer = std::make_unique<Timer>();
    timer->queue = std::make_unique<Platform::Sync::TimerQueue>(Provider()->GetClock());
    timer->queue->CreateTimer([this] { OnTimer(); }, ms, ms, timer->id);
    std::lock_guard g(Lock());
    timer_ = std::move(timer);
}

void CTSPIDevice::StopTimer()
{
    std::unique_ptr<Timer> timer;
    {
        std::lock_guard g(Lock());
        timer.swap(timer_);
    }
    // The queue's destructor waits for a tick that is running.
    timer.reset();
}

bool CTSPIDevice::WaitTimerIdle(DWORD timeoutMs)
{
    Platform::Sync::TimerQueue* queue;
    {
        std::lock_guard g(Lock());
        queue = timer_ ? timer_->queue.get() : nullptr;
    }
    // Without the device lock: the tick takes it. The timer is not changed meanwhile.
    return !queue || queue->WaitIdle(timeoutMs);
}

void CTSPIDevice::OnTimer()
{
    std::vector<TspPtr<CTSPILineConnection>> lines;
    std::vector<TspPtr<CTSPIPhoneConnection>> phones;
    {
        std::lock_guard g(Lock());
        lines = lines_;
        phones = phones_;
    }
    for (auto& line : lines)
        if (!line->IsRemoved())
            line->OnTimer();
    for (auto& phone : phones)
        phone->OnTimer();
}

std::size_t CTSPIDevice::LineCount()
{
    std::lock_guard g(Lock());
    return lines_.size();
}

TspPtr<CTSPILineConnection> CTSPIDevice::GetLineConnection(std::size_t index)
{
    std::lock_guard g(Lock());
    return index < lines_.size() ? lines_[index] : nullptr;
}

std::vector<TspPtr<CTSPILineConnection>> CTSPIDevice::Lines()
{
    std::lock_guard g(Lock());
    return lines_;
}

std::size_t CTSPIDevice::PhoneCount()
{
    std::lock_guard g(Lock());
    return phones_.size();
}

TspPtr<CTSPIPhoneConnection> CTSPIDevice::GetPhoneConnection(std::size_t index)
{
    std::lock_guard g(Lock());
    return index < phones_.size() ? phones_[index] : nullptr;
}

TspPtr<CTSPILineConnection> CTSPIDevice::CreateLine(void* item)
{
    CServiceProvider* provider = Provider();
    if (!provider || !provider->HasLineCreate())
        return nullptr;
    TspPtr<CTSPILineConnection> line(dynamic_cast<CTSPILineConnection*>(
        provider->CreateRuntimeObject(RuntimeKind::Line).Get()));
    line->device_ = TspPtr<CTSPIDevice>(this);
    DWORD position;
    {
        std::lock_guard g(Lock());
        position = static_cast<DWORD>(lines_.size());
        lines_.push_back(line);
    }
    // The host gives the identifier when it answers LINE_CREATE.
    line->Init(this, 0xFFFFFFFF, position, item);
    provider->AnnounceLine(line.Get());
    return line;
}

TspPtr<CTSPIPhoneConnection> CTSPIDevice::CreatePhone(void* item)
{
    CServiceProvider* provider = Provider();
    if (!provider)
        return nullptr;
    TspPtr<CTSPIPhoneConnection> phone(dynamic_cast<CTSPIPhoneConnection*>(
        provider->CreateRuntimeObject(RuntimeKind::Phone).Get()));
    phone->device_ = TspPtr<CTSPIDevice>(this);
    DWORD position, id;
    {
        std::lock_guard g(Lock());
        position = static_cast<DWORD>(phones_.size());
        id = phoneBase_ + position;
        phones_.push_back(phone);
    }
    phone->Init(this, id, position, item);
    return phone;
}

void CTSPIDevice::RemoveLine(CTSPILineConnection* line)
{
    if (!line || line->IsRemoved())
        return;
    line->OnRemove();
    if (CServiceProvider* provider = Provider())
        provider->SendLineEvent(line, 0, LINE_REMOVE, line->DeviceId(), 0, 0);
}

} // namespace Platform::Telephony
