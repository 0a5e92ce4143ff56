// The external line: the engine's line towards a trunk. At its start it takes every call
// channel of its configured pool from its own provider, lends a free channel under a lock
// object to a call that an address translator routes to it, turns the channels' events into
// calls (an offered channel becomes a pair of calls towards the attendant address), and
// dials the calls that other lines offer to it.
//
// Lock order: the channel lock (ChannelPool.h) is taken alone or before the busy lock;
// calls into calls, channels, translators and other lines are made outside it, except a
// channel's Lock and Unlock and the selection of a channel into its call's resource group.
#pragma once
#include "Components/Switchboard/Engine/ChannelPool.h"
#include "Components/Switchboard/Engine/LineBase.h"
#include "Components/Switchboard/Engine/ResourceEventSink.h"

#include <memory>
#include <type_traits>

namespace KELvo {

inline constexpr Platform::GUID CLSID_SwitchboardExternalLine =
    Platform::MakeGuid("{EBC74DBA-B999-40DF-9C4A-AB0A0131F67F}");
extern const Platform::CoClassInfo ClassInfo_SwitchboardExternalLine;

// What the external line reads of its configuration besides the line's common part.
struct ExternalLineConfiguration {
    Platform::Bstr attendantAddress;
    Platform::Bstr callerIdPrefix;
    Platform::Bstr pool;
    std::int32_t allocationOrder = 0;
};

class CExternalLine final : public CLineBase, private IResourceEventHandler {
public:
    CExternalLine();
    ~CExternalLine() override;

    HRESULT get_Kind(SwitchboardLineKind* pVal) override;
    CallerIdentity CallerId() override;

    // ---- IActiveObject ----
    HRESULT Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags) override;
    HRESULT BeforeReload(IConfigObjectReader* pReader) override;
    HRESULT Reload(IConfigObjectReader* pReader) override;

    // ---- ISwitchboardLineInternal ----
    HRESULT Start() override;
    HRESULT OfferCall(IUnknown* lock, IUnknown* callHub, const SwitchboardCallInfo* info, const Platform::Bstr& address,
                      ISwitchboardCall** call) override;
    bool CanTakeOutgoingCallNow() override;
    // ---- ISwitchboardLineLock: a free channel under a lock object ----
    HRESULT GetLock(IUnknown** ppLock) override;

    // ---- What the line's calls tell it ----
    void CallEnding(ISwitchboardCallInternal* call) override;
    void CallRingback(ISwitchboardCallInternal* call) override;
    void CallConnected(ISwitchboardCallInternal* call) override;
    void CallPeerDisconnected(ISwitchboardCallInternal* call, std::int32_t reason) override;

    // What the line holds of its configuration now (tests of a hot restart read it).
    ExternalLineConfiguration Configuration();
    bool AutoAnswer() const { return autoAnswer_; }

protected:
    void FillCapabilities(SwitchboardLineCapabilities& caps) override;
    void Shutdown() override;
    void WentOutOfOrder() override;

private:
    // The dial an OfferCall posts, run on the line's queue.
    struct DialItem {
        ComPtr<IUnknown> lock;
        ComPtr<ISwitchboardCallInternal> call;
        Platform::Bstr address;
        std::int32_t countryCode = 0;
        SwitchboardMediaType mediaType = SwitchboardMediaType_Audio;
        Platform::Bstr calledIdName;
        Platform::Bstr callingId;
        bool hasExternalCallerId = false;
        Platform::Bstr callingIdName;
        bool blockCallerId = false;
    };

    void ReadExternalConfiguration(IConfigObjectReader* reader, ExternalLineConfiguration& out);
    void TakePool();
    void ReleasePool();
    void CheckAttendantAddress();
    void OutOfOrder(std::uint32_t message, const Platform::Bstr& pool);

    // The resource events: copied and handled on the line's queue (ExternalLineCalls.cpp).
    void TakeEventRecord(const ResourceEventRecord& record) override;
    void Dispatch(const ResourceEventRecord& record);
    void StateStep(IResourceInfo* resource, CCR_STATE state);
    void InformationStep(IResourceInfo* resource, const CallChannelInfoEvent& info);
    void AnswerOrIncomingCall(IResourceInfo* resource);
    void Join(ISwitchboardCallInternal* call, std::uint32_t id);
    void IncomingCall(IResourceInfo* resource);
    void PlaceIncomingCall(ICallChannel* channel, std::uint32_t id, const Platform::Bstr& destination);
    void Dial(DialItem& item);
    // Posts the work to the line's queue, holding the line until it ran.
    template <class F>
    void PostStep(F&& work);

    CChannelPool channels_;
    bool autoAnswer_ = false;
    // The configuration fields, guarded by the line lock.
    ExternalLineConfiguration config_;
    ComPtr<CResourceEventSink> sink_;
};

template <class F>
inline void CExternalLine::PostStep(F&& work)
{
    class CStep final : public CTask {
    public:
        CStep(CExternalLine* line, std::decay_t<F> work)
            : held_(static_cast<ISwitchboardPrivateLine*>(line)), line_(line), work_(std::move(work))
        {
        }
        void Run() override { work_(*line_); }

    private:
        ComPtr<ISwitchboardPrivateLine> held_; // the line lives until its step has run
        CExternalLine* line_;
        std::decay_t<F> work_;
    };
    PostCallStep(std::make_unique<CStep>(this, std::forward<F>(work)));
}

// The class table's creator: no aggregation.
HRESULT CreateExternalLine(IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace KELvo
