/*
 * Carries engine events over to the receiver's thread. Connect subscribes this object; each
 * callback then packs what it needs into a closure, hands it to post_ and returns S_OK without
 * waiting for the handler. Disconnect undoes this.
 */
#include "Components/DesktopTools/SwitchboardViewer/SwitchboardEventSink.h"

#include "Components/DesktopTools/SwitchboardViewer/ViewerTexts.h"
#include "Platform/Com/Bstr.h"


namespace KELvo::SwitchboardViewer {

namespace {

std::u16string NameOf(ISwitchboardLine* line)
{
    // A null line or a failed get_Name gives an empty name, so the log line ends after its colon.
    Platform::Bstr name;
    if (line) (void)line->get_Name(&name);
    return std::u16string(name.View());
}

} // namespace

CSwitchboardEventSink::CSwitchboardEventSink(QObject* receiver, Handlers handlers)
    : post_(receiver), handlers_(std::move(handlers))
{
}

CSwitchboardEventSink::~CSwitchboardEventSink() = default;

void CSwitchboardEventSink::Connect(IVirtualPBX* pbx)
{
    subscription_.Start(pbx, ISwitchboardEventNotification::iid, static_cast<ISwitchboardEventNotification*>(this));
    m_pSwitchboard = pbx;
}

void CSwitchboardEventSink::Disconnect()
{
    // Posting stops first, so an event that arrives while the subscription is being ended goes no
    // further.
    post_.Detach();
    subscription_.End();
    m_pSwitchboard = nullptr;
}

Platform::HRESULT CSwitchboardEventSink::OnShutdown()
{
    // self keeps the sink, and so handlers_, alive until the closure has run.
    post_.Post([this, self = Platform::ComPtr<CSwitchboardEventSink>(this)] {
        if (handlers_.shutdown) handlers_.shutdown();
    });
    return Platform::S_OK;
}

Platform::HRESULT CSwitchboardEventSink::OnLineCreated(ISwitchboardLine* pLine)
{
    // The name is read here, during the callback; the closure carries text and never touches the
    // line later.
    post_.Post([this, self = Platform::ComPtr<CSwitchboardEventSink>(this), text = LineCreatedText(NameOf(pLine))] {
        if (handlers_.log) handlers_.log(text);
    });
    return Platform::S_OK;
}

Platform::HRESULT CSwitchboardEventSink::OnLineDeleted(ISwitchboardLine* pLine)
{
    post_.Post([this, self = Platform::ComPtr<CSwitchboardEventSink>(this), text = LineDestroyedText(NameOf(pLine))] {
        if (handlers_.log) handlers_.log(text);
    });
    return Platform::S_OK;
}

} // namespace KELvo::SwitchboardViewer
