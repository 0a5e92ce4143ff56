#include "Components/CallAssistant/LineGate/WatchSinks.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ConnectionPoints.h"
#include "Platform/Com/Object.h"

#include <mutex>

namespace KELvo::LineGate {

namespace {

using Platform::IConnectionPointContainer;

class CSwitchboardWatchSink final
    : public Platform::ComObject<CSwitchboardWatchSink, ISwitchboardEventNotification, ISinkDetach> {
public:
    explicit CSwitchboardWatchSink(ISwitchboardWatchOwner* owner) : m_owner(owner) {}

    void Advise(IVirtualPBX* pbx)
    {
        ComPtr<IConnectionPointContainer> container;
        if (pbx) pbx->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid());
        m_cookie = AdviseConnectionPoint(container.Get(), IID_ISwitchboardEventNotification,
                                         static_cast<ISwitchboardEventNotification*>(this));
        std::lock_guard g(m_lock);
        m_source = std::move(container);
    }

    HRESULT OnShutdown() override
    {
        std::lock_guard g(m_lock);
        if (m_owner) m_owner->HandleSwitchboardShutdown();
        return Platform::S_OK;
    }
    HRESULT OnLineCreated(ISwitchboardLine* line) override
    {
        std::lock_guard g(m_lock);
        if (m_owner) m_owner->HandleLineCreated(line);
        return Platform::S_OK;
    }
    HRESULT OnLineDeleted(ISwitchboardLine*) override { return Platform::S_OK; }

    HRESULT Detach() override
    {
        ComPtr<IConnectionPointContainer> source;
        {
            std::lock_guard g(m_lock);
            m_owner = nullptr;
            source = std::move(m_source);
        }
        // Outside the lock: the source may be raising an event that waits for it.
        if (source) {
            try {
                UnadviseConnectionPoint(source.Get(), IID_ISwitchboardEventNotification, m_cookie);
            } catch (const ComError&) {
            }
        }
        return Platform::S_OK;
    }

private:
    std::recursive_mutex m_lock;
    ISwitchboardWatchOwner* m_owner;
    ComPtr<IConnectionPointContainer> m_source;
    Platform::DWORD m_cookie = 0;
};

} // namespace

ComPtr<ISinkDetach> CreateSwitchboardWatchSink(ISwitchboardWatchOwner* owner, IVirtualPBX* pbx)
{
    ComPtr<CSwitchboardWatchSink> sink = CSwitchboardWatchSink::Make(owner);
    sink->Advise(pbx);
    return ComPtr<ISinkDetach>(sink.Get());
}

} // namespace KELvo::LineGate
