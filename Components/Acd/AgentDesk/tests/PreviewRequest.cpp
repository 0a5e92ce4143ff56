/*
 * Shows an outbound preview to an owner that only records what it is told. The constructor passes
 * one COwner to MakePreviewCall twice, as session handler and as preview owner. Its decision
 * callbacks append their own names to a list, and Decisions hands out a copy of it. The preview
 * time-out is not a setting of the one preview: it goes through SetDefaultPreviewTimeout, to 600
 * before the preview is made and to 0 in the destructor.
 */
#include "Components/Acd/AgentDesk/tests/PreviewRequest.h"

#include "Components/Acd/Common/OutboundDialControl.h"
#include "Components/Acd/Outbound/OutDialer/PreviewCall.h"
#include "Platform/Com/Object.h"

#include <mutex>

namespace KELvo::Acd::Desk::Tests {

namespace {

using Platform::HRESULT;

class COwner final : public Platform::ComObject<COwner, IACDSessionHandlerNotification>, public Outbound::IPreviewOwner {
public:
    void Dial(IACDDistribution*) override { Note("Dial"); }
    void DialLater(Platform::DATE, IACDDistribution*) override { Note("DialLater"); }
    void DoNotDial(IACDDistribution*) override { Note("DoNotDial"); }
    void PreviewTimeout(IACDDistribution*) override { Note("PreviewTimeout"); }
    void PreviewIgnored(IACDDistribution*) override { Note("PreviewIgnored"); }
    HRESULT OnAction(std::int32_t, const Platform::Bstr&, const Platform::Variant&) override { return Platform::S_OK; }
    HRESULT OnStartConnection(IACDDistribution*) override { return Platform::S_OK; }
    HRESULT OnSessionEnded() override { return Platform::S_OK; }

    std::vector<std::string> Decisions()
    {
        std::lock_guard g(lock_);
        return decisions_;
    }

private:
    void Note(const char* what)
    {
        // The same lock guards the copy in Decisions, so a callback on another thread cannot
        // change the list while a case reads it.
        std::lock_guard g(lock_);
        decisions_.emplace_back(what);
    }
    std::mutex lock_;
    std::vector<std::string> decisions_;
};

} // namespace

struct PreviewRequest::Parts {
    Platform::ComPtr<COwner> owner = COwner::Make();
    // Declared after owner and so destroyed before it: the preview's reference goes first.
    Platform::ComPtr<IACDSessionHandlerNotification> preview;
};

PreviewRequest::PreviewRequest(IACDDistribution* distribution) : parts_(std::make_unique<Parts>())
{
    Outbound::SetDefaultPreviewTimeout(600);
    parts_->preview = Outbound::MakePreviewCall(distribution, static_cast<IACDSessionHandlerNotification*>(parts_->owner.Get()),
                                               parts_->owner.Get(), nullptr);
}

PreviewRequest::~PreviewRequest()
{
    if (parts_->preview) {
        Platform::ComPtr<IOutboundDialControl> control;
        // A decision already recorded, such as "Dial", skips the cancel. The query runs first, so
        // control is set when CancelDial is reached.
        if (parts_->preview->QueryInterface(IOutboundDialControl::iid, control.PutVoid()) == Platform::S_OK && parts_->owner->Decisions().empty())
            control->CancelDial();
    }
    Outbound::SetDefaultPreviewTimeout(0);
}

std::vector<std::string> PreviewRequest::Decisions() const { return parts_->owner->Decisions(); }

} // namespace KELvo::Acd::Desk::Tests
