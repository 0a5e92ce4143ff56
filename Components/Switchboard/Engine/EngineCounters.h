// The engine-wide counters that monitoring tools on the machine read from shared memory
// ("Global\KelvoVirtualPBXCounters", 65 signed 32-bit little-endian values). Gauges and
// totals change by atomic increment and decrement, measured values by plain stores; the
// engine never reads them back for its own decisions.
#pragma once
#include "Components/Common/Module/CounterBlock.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace KELvo {

inline constexpr std::string_view kEngineCountersName = "Global\\KelvoVirtualPBXCounters";
inline constexpr std::size_t kEngineCountersSize = 260;

// Each counter's byte offset divided by 4.
enum class EngineCounter : std::uint32_t {
    LiveCalls = 0,
    ActiveHubs = 1,
    CallsCreated = 2,
    HubsCreated = 3,
    EndedCalls = 4,
    IdleHubs = 5,
    ParkedCalls = 6,
    MusicListeners = 7,
    RingbackListeners = 8,
    DisconnectionListeners = 9,
    ErrorToneListeners = 10,
    GeneratorsInUse = 11,
    DetectorsInUse = 12,
    PlayersInUse = 13,
    RecordersInUse = 14,
    LoadedLines = 15,
    RingingPhoneLines = 16,
    OffHookPhoneLines = 17,
    OffHookEvents = 18,
    HookFlashes = 19,
    ExternalLinesWithFreeChannel = 20,
    IncomingChannelOffers = 21,
    OutboundDialAttempts = 22,
    Uptime = 23,
    OverloadTime = 24,
    ResponseTime = 25,
    ThreadPoolSize = 26,
    DialToneDelay = 27,
    SwitchHubCreationTime = 28,
    FirstPartyAddTime = 29,
    SecondPartyAddTime = 30,
    DetectorSelectionTime = 31,
    GeneratorSelectionTime = 32,
    PhoneStationSelectionTime = 33,
    DialToneStartTime = 34,
    IdleDisconnects = 35,
    IdleReleases = 36,
    ResourceSelectionFailures = 37,
    PlaceCallRequests = 38,
    PickupRequests = 39,
    TakeCallRequests = 40,
    UnparkCallRequests = 41,
    PlaceSpyCallRequests = 42,
    DisconnectRequests = 43,
    AcceptRequests = 44,
    AnswerRequests = 45,
    HoldRequests = 46,
    UnholdRequests = 47,
    BlindTransferRequests = 48,
    NoHoldConferenceRequests = 49,
    SetupTransferRequests = 50,
    SetupConferenceRequests = 51,
    CompleteTransferRequests = 52,
    CompleteConferenceRequests = 53,
    ParkRequests = 54,
    CampOnRequests = 55,
    IntrudeRequests = 56,
    CallbackRequests = 57,
    OverloadState = 61,
    ConnectedStubLegs = 62,
};

// The process's block, made on first use and kept for the process's life.
CCounterBlock& EngineCountersBlock();
// Zeroes all 65 values (a virtual PBX object being built does it).
void ResetEngineCounters();

void IncrementCounter(EngineCounter c);
void DecrementCounter(EngineCounter c);
void StoreCounter(EngineCounter c, std::int32_t value);
std::int32_t ReadCounter(EngineCounter c);

} // namespace KELvo
