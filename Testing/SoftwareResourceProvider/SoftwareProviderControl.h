// What a test does with a software resource provider besides the resource model: it makes
// the provider's resources raise events (on the provider's own event thread, in the order
// asked), sets how selections of dynamic resources behave, and reads what the provider
// was asked. The provider object answers it in process only (it passes C++ types).
//
// Resources are named by their ID (unique in the provider; pools number theirs in
// configuration order, from 1). A resource that does not exist, or whose class does not
// raise the event, gives E_INVALIDARG; a resource with no one to tell (a static resource
// not allocated, a dynamic one not selected) gives E_UNEXPECTED.
#pragma once
#include "Components/Switchboard/Resources/KELvoSwitchboardResources.h"
#include "Platform/Sync/Clock.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace KELvo {

struct ISoftwareProviderControl : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{6C0F5A23-8E3B-4D7A-9B12-0A4C5E7F9D31}");

    // The clock of the provider's event thread and time stamps (the machine's until set).
    // The clock must outlive the provider.
    virtual void SetClock(Platform::Sync::Clock& clock) = 0;
    // How long after the call a selection of dynamic resources is answered (0: at once,
    // still on the event thread).
    virtual void SetSelectionDelay(std::chrono::milliseconds delay) = 0;
    // Selections of the class fail with DResourceSelectionFailedEvent carrying the reason,
    // until called again with an empty reason.
    virtual void FailSelections(const Platform::GUID& resourceClass, const std::u16string& reason) = 0;

    // Phone stations.
    virtual Platform::HRESULT RaiseHookState(Platform::ULONG resource, bool offHook) = 0;
    virtual Platform::HRESULT RaiseHookFlash(Platform::ULONG resource) = 0;
    // Returns once every event raised before it without a delay has been delivered (false
    // when that took longer than the usual patience of a test).
    virtual bool WaitForEvents() = 0;
    // Call channels: an offered call is the state CCR_STATE_OFFERED followed by the call's
    // information.
    virtual Platform::HRESULT OfferCall(Platform::ULONG resource, const std::u16string& callerId,
                                        const std::u16string& callerName, const std::u16string& calledId,
                                        const std::u16string& calledName) = 0;
    virtual Platform::HRESULT RaiseChannelState(Platform::ULONG resource, CCR_STATE state) = 0;
    // An offered call as a trunk reports it: the state CCR_STATE_OFFERED alone; the call's
    // information follows when the channel is asked for it (RequestCallInfo).
    virtual Platform::HRESULT OfferCallOnRequest(Platform::ULONG resource, const std::u16string& callerId,
                                                 const std::u16string& callerName, const std::u16string& calledId,
                                                 const std::u16string& calledName) = 0;
    // How a call channel answers from now on: Lock and MakeCall give the result set (Lock
    // raises its event only on S_OK); RequestCallInfo
    // answers S_FALSE and raises nothing when the information is not available.
    struct ChannelBehaviour {
        Platform::HRESULT lock = Platform::S_OK;
        Platform::HRESULT makeCall = Platform::S_OK;
        bool callInfoAvailable = true;
    };
    virtual Platform::HRESULT SetChannelBehaviour(Platform::ULONG resource, const ChannelBehaviour& behaviour) = 0;
    // Signal detectors and generators.
    virtual Platform::HRESULT RaiseDigit(Platform::ULONG resource, char digit, SDT_MODE mode) = 0;
    virtual Platform::HRESULT RaiseCustomTone(Platform::ULONG resource, Platform::ULONG cookie) = 0;
    virtual Platform::HRESULT CompleteGeneration(Platform::ULONG resource, CE_REASON reason, Platform::ULONG cookie) = 0;

    // What the provider was asked, one line per request, oldest first:
    //   "Ring <id> <pattern> <volume> <caller id> <caller name>"
    //   "MakeCall <id> <destination> <calling id> <calling name>" (then " blocked" when the
    //   caller's identity is to be withheld)
    //   "Accept <id>", "Answer <id>", "Lock <id>", "Unlock <id>", "Disconnect <id> <reason>"
    //   "AddParty <hub> <group> <monitor 0|1>"
    // (hubs and groups are numbered from 1 in the order they were made).
    virtual std::vector<std::string> Requests() = 0;
    // Waits until the log holds the request (or the time-out ended); whether it does.
    virtual bool WaitForRequest(const std::string& request, std::chrono::milliseconds timeout) = 0;
    // What the signal generators were asked, one line per request, oldest first (kept apart
    // from Requests, whose order other tests read):
    //   "Tone <id> <tone> <cookie>" (GenerateStandardTone), "Stop <id> <reason>"
    virtual std::vector<std::string> Generations() = 0;

    // The low-level filters of stream players and recorders (the classes their FilterCLSID
    // names). What a filter made for the resource from now on does: Init fails with `init`
    // (the resource is not started), SetFormat with `format` after the format passed the
    // filter's own check, and while `withhold` is set the filter keeps its reports until
    // it is cleared (also for a filter already made; Stop does not end it).
    struct FilterBehaviour {
        Platform::HRESULT init = Platform::S_OK;
        Platform::HRESULT format = Platform::S_OK;
        bool withhold = false;
    };
    virtual Platform::HRESULT SetFilterBehaviour(Platform::ULONG resource, const FilterBehaviour& behaviour) = 0;
    // The audio a recorder's filter writes into the buffers, repeated from its start
    // (silence until set).
    virtual Platform::HRESULT SetRecorderSignal(Platform::ULONG resource, std::vector<std::uint8_t> signal) = 0;
    // Every byte the player's filters were given to play, in order.
    virtual Platform::HRESULT PlayedAudio(Platform::ULONG resource, std::vector<std::uint8_t>* audio) = 0;
    // The reports the resource's filters delivered, oldest first: "<cookie> <bytes> <status>"
    // (bytes 0 for a player; status in hexadecimal).
    virtual Platform::HRESULT FilterReports(Platform::ULONG resource, std::vector<std::string>* reports) = 0;
    // The requests of Requests from the `first` on (none when it holds fewer), for a reader
    // that follows a long log without copying it all each time.
    virtual std::vector<std::string> RequestsSince(std::size_t first) = 0;

protected:
    ~ISoftwareProviderControl() = default;
};

inline constexpr Platform::GUID IID_ISoftwareProviderControl = ISoftwareProviderControl::iid;

} // namespace KELvo
