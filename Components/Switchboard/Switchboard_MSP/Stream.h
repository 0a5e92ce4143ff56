// The stream of one media direction of one Switchboard call: capture (the client writes,
// the call's stream player plays) or render (the call's stream recorder records, the
// client reads). It ties the call's player or recorder resource, the terminal the client
// selected and the low-level filter of the resource together, and opens and closes that
// data path as the client starts, pauses and stops it and as the resources come and go.
//
// Every change of state runs on the stream's control queue, one clause at a time; the
// client's calls and the call's notifications only post there. Buffer completions of the
// filter run on a second queue, so that a stop on the control queue can wait for them.
// Every posted clause holds a reference on the stream until it has run.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Crew/SerialTaskQueue.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Components/Switchboard/Switchboard_MSP/ActivityMachine.h"
#include "Components/Switchboard/Switchboard_MSP/SampleSink.h"
#include "Components/Switchboard/Switchboard_MSP/StreamInterfaces.h"
#include "Components/Switchboard/Switchboard_MSP/StreamResourcePool.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/MediaFilter.h"
#include "Platform/Com/Object.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace KELvo::Msp {

inline constexpr Platform::GUID CLSID_SwitchboardStream = Platform::MakeGuid("{58A6297E-B2CA-4EB7-B598-83E9E0CF0025}");

class CSwitchboardStream final
    : public Platform::ComObject<CSwitchboardStream, Platform::DispatchImpl<ITStream>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ITStream>>, IMSPStreamInit,
                                 ISwitchboardCallResourceEventNotification,
                                 _IStreamControl, _ISamplesSink, _IStreamConnectionInit,
                                 Platform::ILowLevelPlayerEventNotification,
                                 Platform::ILowLevelRecorderEventNotification, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;
    static constexpr std::int32_t kSelectTimeoutMs = 60000;

    CSwitchboardStream();
    ~CSwitchboardStream();

    // ITStream. Start, pause and stop post their event and return; a selection or an
    // unselection waits until the control queue has connected or disconnected the terminal,
    // so neither may be called from a clause of the control queue.
    HRESULT get_MediaType(std::int32_t* type) override;
    HRESULT get_Direction(TERMINAL_DIRECTION* direction) override;
    HRESULT get_Name(Platform::Bstr* name) override;
    HRESULT StartStream() override;
    HRESULT PauseStream() override;
    HRESULT StopStream() override;
    HRESULT SelectTerminal(ITTerminal* terminal) override;
    HRESULT UnselectTerminal(ITTerminal* terminal) override;
    HRESULT EnumerateTerminals(Platform::Telephony::IEnumTerminal** terminals) override;
    HRESULT get_Terminals(Platform::Variant* terminals) override;

    // The selected terminal, null when none.
    Platform::ComPtr<_IStreamConnector> Terminal();
    ActState State() const { return activity_.State(); }
    // For tests: the buffer completions posted and not yet run to their end.
    std::size_t PendingCompletions() { return completion_->GetPendingCount(); }

    // IMSPStreamInit
    HRESULT Initialize(ISwitchboardCall* call, const Platform::Bstr& name, IMSPEventSink* sink,
                       TERMINAL_DIRECTION direction) override;
    HRESULT Shutdown() override;

    // ISwitchboardCallResourceEventNotification
    HRESULT OnResourceSelected(ISwitchboardCall* call, std::int32_t cookie, Platform::IUnknown* resource) override;
    HRESULT OnResourceSelectionFailed(ISwitchboardCall* call, std::int32_t cookie) override;
    HRESULT OnResourceEvent(ISwitchboardCall* call, Platform::IUnknown* resource, std::int32_t tick,
                            const Platform::Variant* record) override;
    HRESULT BeforeMediaDisabled(ISwitchboardCall* call) override;
    HRESULT AfterMediaEnabled(ISwitchboardCall* call) override;
    HRESULT OnIdle(ISwitchboardCall* call) override;

    // _IStreamControl
    HRESULT Stop() override;
    HRESULT Start() override;
    HRESULT EndOfStream() override;
    HRESULT IsActive(Platform::VARIANT_BOOL* active) override;
    HRESULT GetSamplesSink(_ISamplesSink** sink) override;

    // _ISamplesSink
    HRESULT Submit(_ISample* sample) override;
    HRESULT Remove(_ISample* sample) override;
    // _IStreamConnectionInit
    HRESULT SetFormat(const Platform::WAVEFORMATEX* format) override;

    // ILowLevelPlayerEventNotification, ILowLevelRecorderEventNotification
    HRESULT OnBufferComplete(std::uint32_t cookie, HRESULT status) override;
    HRESULT OnBufferComplete(std::uint32_t cookie, std::uint32_t bytes, HRESULT status) override;
    HRESULT OnQueueEmpty() override;

    // ISupportErrorInfo: the interfaces whose failures carry a description.
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    // First, so that it goes last: the module stays loaded while any of the object runs.
    CModuleLock moduleLock_;
    class CActivity final : public CActivitySM {
    public:
        explicit CActivity(CSwitchboardStream& stream) : stream_(stream) {}

    private:
        void Acquire() override;
        void Release() override;
        void Close() override;
        void EnterRunning(ActState from) override;
        void LeaveRunning(ActState to) override;
        void EnterPaused(ActState from) override;
        void LeavePaused(ActState to) override;
        CSwitchboardStream& stream_;
    };
    class CPool final : public CStreamRP {
    public:
        explicit CPool(CSwitchboardStream& stream) : stream_(stream) {}
        using CStreamRP::SetSlot;

    private:
        bool RequestResource() override;
        bool GiveBackResource() override;
        void PostActivity(ActEventT event) override;
        CSwitchboardStream& stream_;
    };
    class CSink final : public CSampleSinkImpl {};
    struct _TerminalData;

    HRESULT SelectConnector(Platform::IUnknown* terminal);
    HRESULT UnselectConnector(Platform::IUnknown* terminal);
    // The selected terminal's ITTerminal, null when none.
    Platform::ComPtr<ITTerminal> SelectedTerminal();

    // Posting: a clause holding a reference on the stream; a refusal is raised.
    void PostControl(std::function<void()> body);
    void PostEvent(ActEventT event);
    HRESULT PostEventBoundary(ActEventT event);
    HRESULT PostControlBoundary(std::function<void()> body);

    // The clauses.
    void Connection();
    void BindResource(const Platform::ComPtr<Platform::IUnknown>& resource, std::int32_t cookie);
    void SelectionFailed(std::int32_t cookie);
    void ResourceFailure();
    bool RequestResource();
    void ConnectTerminal(_TerminalData& data);
    void DisconnectTerminal(_TerminalData& data);
    void CloseCall();

    // The data path.
    void StartActivity();
    void StopActivity();
    // The end of a drain, as the control queue hears of it: stops the path that drained.
    void DrainEnded();
    void Report(MSP_CALL_EVENT type, MSP_CALL_EVENT_CAUSE cause, HRESULT error, bool withTerminal = false);
    void Count(bool running, bool up);

    CActivity activity_{*this};
    CPool pool_{*this};
    CSink sink_;
    Platform::Bstr name_;
    TERMINAL_DIRECTION direction_ = TD_CAPTURE;
    Platform::ComPtr<IMSPEventSink> events_;
    Platform::DWORD adviseCookie_ = 0;
    Platform::ComPtr<Platform::IConnectionPointContainer> advised_;
    std::int32_t selectionCookie_ = 0;
    std::unique_ptr<CSerialTaskQueue> control_;
    std::unique_ptr<CSerialTaskQueue> completion_;
    std::mutex terminalLock_;
    std::mutex selectionLock_;
    Platform::ComPtr<_IStreamConnector> terminal_;
};

} // namespace KELvo::Msp
