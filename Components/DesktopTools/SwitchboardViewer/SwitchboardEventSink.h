// SwitchboardEventSink: the engine's own events (lines made and removed, its shutdown). They
// come on the channel's threads; each is posted to the main frame's thread, where they run
// in the order they came. m_pSwitchboard holds the virtual PBX while subscribed.
#pragma once
#include "Components/DesktopTools/SwitchboardViewer/GuiPost.h"
#include "Components/DesktopTools/SwitchboardViewer/Subscription.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Object.h"

#include <functional>

namespace KELvo::SwitchboardViewer {

class CSwitchboardEventSink final : public Platform::ComObject<CSwitchboardEventSink, ISwitchboardEventNotification> {
public:
    // What the GUI thread is told.
    struct Handlers {
        std::function<void(const std::u16string& text)> log;
        std::function<void()> shutdown;
    };
    CSwitchboardEventSink(QObject* receiver, Handlers handlers);
    ~CSwitchboardEventSink() override;

    // Subscribes to the engine's events; throws its ComError.
    void Connect(IVirtualPBX* pbx);
    // Ends the subscription and releases the engine; nothing more reaches the receiver.
    void Disconnect();

    Platform::HRESULT OnShutdown() override;
    Platform::HRESULT OnLineCreated(ISwitchboardLine* pLine) override;
    Platform::HRESULT OnLineDeleted(ISwitchboardLine* pLine) override;

private:
    CGuiPost post_;
    Handlers handlers_;
    Platform::ComPtr<IVirtualPBX> m_pSwitchboard;
    CSubscription subscription_;
};

} // namespace KELvo::SwitchboardViewer
