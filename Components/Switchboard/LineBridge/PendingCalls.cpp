#include "Components/Switchboard/LineBridge/PendingCalls.h"
#include "Platform/Com/ErrorInfo.h"

namespace KELvo {

using Platform::ComPtr;
using Platform::IUnknown;

void PendingEvent::Signal()
{
    {
        std::lock_guard g(lock_);
        signalled_ = true;
    }
    done_.notify_all();
}

void PendingEvent::Wait()
{
    std::unique_lock g(lock_);
    done_.wait(g, [&] { return signalled_; });
}

IUnknown* CPendingCallManager::Identity(ISwitchboardCall* call, ComPtr<IUnknown>& hold)
{
    if (!call || Platform::FAILED(call->QueryInterface(Platform::IID_IUnknown, hold.PutVoid())))
        return nullptr;
    return hold.Get();
}

std::shared_ptr<PendingEvent> CPendingCallManager::AddPendingByCreator(const std::u16string& creator)
{
    auto event = std::make_shared<PendingEvent>();
    std::shared_ptr<PendingEvent> replaced;
    std::lock_guard g(mapLock_);
    replaced = std::exchange(byCreator_[creator], event);
    return event;
}

std::shared_ptr<PendingEvent> CPendingCallManager::AddPendingByCall(ISwitchboardCall* call)
{
    ComPtr<IUnknown> hold;
    IUnknown* id = Identity(call, hold);
    if (!id)
        throw Platform::ComError(Platform::E_POINTER);
    auto event = std::make_shared<PendingEvent>();
    std::lock_guard g(mapLock_);
    byCall_[id] = {hold, event};
    return event;
}

void CPendingCallManager::SignalByCreator(const std::u16string& creator)
{
    std::shared_ptr<PendingEvent> event;
    {
        std::lock_guard g(mapLock_);
        auto it = byCreator_.find(creator);
        if (it == byCreator_.end())
            return;
        event = it->second;
        byCreator_.erase(it);
    }
    event->Signal();
}

void CPendingCallManager::SignalByCall(ISwitchboardCall* call)
{
    ComPtr<IUnknown> hold;
    IUnknown* id = Identity(call, hold);
    std::shared_ptr<PendingEvent> event;
    {
        std::lock_guard g(mapLock_);
        auto it = byCall_.find(id);
        if (it == byCall_.end())
            return;
        event = it->second.second;
        byCall_.erase(it);
    }
    event->Signal();
}

void CPendingCallManager::WaitForPending(ISwitchboardCall* call)
{
    ComPtr<IUnknown> hold;
    IUnknown* id = Identity(call, hold);
    if (!id)
        return;
    std::shared_ptr<PendingEvent> event;
    {
        std::lock_guard g(mapLock_);
        if (auto it = byCall_.find(id); it != byCall_.end())
            event = it->second.second;
    }
    if (!event) {
        Platform::Bstr creator;
        if (Platform::FAILED(call->get_CreatorGuid(&creator)))
            return;
        auto text = creator.View();
        if (text.size() < 36 || (text.substr(0, 36) != kRequestCreatorPrefix && text.substr(0, 36) != kConferenceCreatorPrefix))
            return;
        std::lock_guard g(mapLock_);
        auto it = byCreator_.find(std::u16string(text));
        if (it == byCreator_.end())
            return;
        event = it->second;
    }
    event->Wait();
}

void CPendingCallManager::SignalAll()
{
    std::map<std::u16string, std::shared_ptr<PendingEvent>> creators;
    std::map<IUnknown*, std::pair<ComPtr<IUnknown>, std::shared_ptr<PendingEvent>>> calls;
    {
        std::lock_guard g(mapLock_);
        creators.swap(byCreator_);
        calls.swap(byCall_);
    }
    for (auto& [k, e] : creators)
        e->Signal();
    for (auto& [k, e] : calls)
        e.second->Signal();
}

} // namespace KELvo
