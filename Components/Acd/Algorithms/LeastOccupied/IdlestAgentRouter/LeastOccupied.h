// The least-occupied agent-selection algorithm: the agent whose talk time (or count of
// answered calls) on the enabled kinds of calls, per unit of work time, is smallest gets the
// highest priority. Its figures are counters of the agent's run-time statistics, found by
// fixed names; its settings text is one `least_occupied_algorithm` element.
#pragma once
#include "Components/Acd/QueueEngine/CounterValues.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <cstdint>
#include <string_view>

namespace KELvo::Acd {

inline constexpr char16_t kLeastOccupiedAlgorithmId[] = u"{A0530F2E-D04D-4F7C-8828-EC6D30496BE1}";
inline constexpr char kLeastOccupiedEventSource[] = "Least Occupied Agent Algorithm";
// "Agent runtime statistics counter not found : '%1'. ..."
inline constexpr std::uint32_t kMissingCounterMessage = 0x80042001;

struct LeastOccupiedSettings {
    bool count_by_duration = false;
    bool allow_inbound = true;
    bool allow_outbound = true;
    bool allow_voicemail = true;
    bool allow_internal = false;

    friend bool operator==(const LeastOccupiedSettings&, const LeastOccupiedSettings&) = default;
};

// Reads a settings text: defaults when it holds no element; an element of another name or a
// malformed start tag raises the reader's E_FAIL; the first missing attribute ends the
// reading, keeping the defaults from it on.
LeastOccupiedSettings ReadLeastOccupiedSettings(std::u16string_view text);
// The text the settings page writes: all five attributes, "yes" or "no", self-closed.
std::u16string WriteLeastOccupiedSettings(const LeastOccupiedSettings& settings);

// The priority from the agent's counter names and values (arrays of VARIANTs) and the
// seconds its session has spent in its state: 36500 − ratio + tie. Bad arrays raise the
// assertion texts; a missing counter counts as 0 and is reported once per module load.
double LeastOccupiedPriority(const LeastOccupiedSettings& settings, const Platform::Variant& names,
                             const Platform::Variant& values, std::int32_t secondsInState);

// The same priority from counters read by name (ICounterValuesByName), without the arrays.
double LeastOccupiedPriority(const LeastOccupiedSettings& settings, ICounterValuesByName& counters,
                             std::int32_t secondsInState);

// Writes the warning (message id, insert) to the event log the first time this module meets
// the pair; later calls do nothing. True when it was written now.
bool ReportMissingCounterOnce(std::uint32_t messageId, std::u16string_view text);

class CLeastOccupied final
    : public Platform::ComObject<CLeastOccupied, Platform::DispatchImpl<IACDAlgorithm>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDAlgorithm>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    static Platform::HRESULT Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

    Platform::HRESULT get_AlgorithmID(Platform::Bstr* id) override;
    Platform::HRESULT get_DisplayName(Platform::Bstr* name) override;
    Platform::HRESULT GetPriority(IACDAgentSession* session, IACDCustomerSession* request, double* priority) override;
    Platform::HRESULT Initialize(const Platform::Bstr& settings) override;
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

    const LeastOccupiedSettings& Settings() const { return settings_; }

private:
    CModuleLock moduleLock_;
    LeastOccupiedSettings settings_;
};

} // namespace KELvo::Acd
