#include "Components/DesktopTools/SwitchboardViewer/SwitchboardEventSink.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ConnectionPoints.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerTexts.h"
#include "Platform/Com/Bstr.h"

#include <QMetaObject>
#include <QObject>

namespace KELvo::SwitchboardViewer {

namespace {

std::u16string NameOf(ISwitchboardLine* line)
{
    Platform::Bstr name;
    if (line) (void)line->get_Name(&name);
    return std::u16string(name.View());
}

} // namespace

CSwitchboardEventSink::CSwitchboardEventSink(QObject* receiver, Handlers handlers)
    : receiver_(receiver), handlers_(std::move(handlers))
{
}

CSwitchboardEventSink::~CSwitchboardEventSink() = default;

void CSwitchboardEventSink::Connect(IVirtualPBX* pbx)
{
    Platform::ComPtr<Platform::IConnectionPointContainer> container;
    CheckComResult(pbx->QueryInterface(Platform::IConnectionPointContainer::iid, container.PutVoid()));
    cookie_ = AdviseConnectionPoint(container.Get(), ISwitchboardEventNotification::iid,
                                    static_cast<ISwitchboardEventNotification*>(this));
    m_pSwitchboard = pbx;
}

void CSwitchboardEventSink::Disconnect()
{
    {
        std::lock_guard lock(mutex_);
        receiver_ = nullptr;
    }
    Platform::ComPtr<IVirtualPBX> pbx = std::move(m_pSwitchboard);
    if (!pbx || !cookie_) return;
    Platform::ComPtr<Platform::IConnectionPointContainer> container;
    if (Platform::SUCCEEDED(pbx->QueryInterface(Platform::IConnectionPointContainer::iid, container.PutVoid()))) {
        try {
            UnadviseConnectionPoint(container.Get(), ISwitchboardEventNotification::iid, cookie_);
        } catch (const Platform::ComError&) {
            // An engine that has gone keeps no subscription.
        }
    }
    cookie_ = 0;
}

void CSwitchboardEventSink::Post(std::function<void()> call)
{
    std::lock_guard lock(mutex_);
    if (!receiver_) return;
    // Queued calls to one receiver run in the order posted.
    QMetaObject::invokeMethod(receiver_, std::move(call), Qt::QueuedConnection);
}

Platform::HRESULT CSwitchboardEventSink::OnShutdown()
{
    Post([this, self = Platform::ComPtr<CSwitchboardEventSink>(this)] {
        if (handlers_.shutdown) handlers_.shutdown();
    });
    return Platform::S_OK;
}

Platform::HRESULT CSwitchboardEventSink::OnLineCreated(ISwitchboardLine* pLine)
{
    Post([this, self = Platform::ComPtr<CSwitchboardEventSink>(this), text = LineCreatedText(NameOf(pLine))] {
        if (handlers_.log) handlers_.log(text);
    });
    return Platform::S_OK;
}

Platform::HRESULT CSwitchboardEventSink::OnLineDeleted(ISwitchboardLine* pLine)
{
    Post([this, self = Platform::ComPtr<CSwitchboardEventSink>(this), text = LineDestroyedText(NameOf(pLine))] {
        if (handlers_.log) handlers_.log(text);
    });
    return Platform::S_OK;
}

} // namespace KELvo::SwitchboardViewer
