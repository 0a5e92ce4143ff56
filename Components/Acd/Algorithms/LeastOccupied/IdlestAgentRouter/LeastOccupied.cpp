/*
 * Scores an agent by how little it has worked. GetPriority gets the agent's statistics,
 * WantedCounters turns the settings into a list of counter names, and PriorityOf reduces their
 * values to one number in which less load per work time ranks higher. The values come by name
 * through ICounterValuesByName when the statistics object offers it, and otherwise from a pair of
 * parallel arrays searched by FindCounterValue. Both routes share the name list and the formula,
 * so a change to either must suit both. The settings are the defaults until Initialize replaces
 * them, and the helpers raise failures as exceptions within ComBoundary.
 */
#include "Components/Acd/Algorithms/LeastOccupied/IdlestAgentRouter/LeastOccupied.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleStrings.h"
#include "Components/Acd/Algorithms/YesNo.h"
#include "Components/Common/PropertyMap/Xml.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/EventLog/EventLog.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace KELvo::Acd {

namespace {

using Platform::HRESULT;
using Platform::Variant;

constexpr unsigned kDisplayNameString = 101;
constexpr char16_t kElement[] = u"least_occupied_algorithm";
// The double nearest to 1/864000: a tenth of a second in days.
constexpr double kTieUnit = 1.1574074074074074e-6;

// Which counter a kind is measured by.
struct KindCounters {
    // FindCounterValue compares these names whole and case-sensitively, so one changed letter
    // makes a counter missing, and it then counts as 0.
    const char16_t* byDuration;
    const char16_t* byCount;
};
constexpr KindCounters kInbound{u"Talk Time (Inbound)", u"Answered Count (Inbound)"};
constexpr KindCounters kOutbound{u"Talk Time (Outbound)", u"Answered Count (Outbound)"};
constexpr KindCounters kInternal{u"Talk Time (Internal)", u"Answered Count (Internal)"};
constexpr KindCounters kVoiceMail{u"Listen Time (VoiceMail)", u"Answered Count (VoiceMail)"};
constexpr char16_t kWorkTime[] = u"Work Time";

// Accepts exactly an array of VARIANTs: the type must be equal, so a by-reference or typed array
// fails with the assertion text. The returned reference points into `value`, which must outlive
// its use.
const Platform::SafeArray& CheckVariantArray(const Variant& value, const char* assertion)
{
    if (value.Type() != (Platform::VT_ARRAY | Platform::VT_VARIANT) || !value.Array())
        ThrowComErrorDescription(Platform::E_FAIL, std::string_view(assertion));
    return *value.Array();
}

// Names and values are parallel: the value at the index of the first matching name is taken. With
// names {"Work Time", "Talk Time (Inbound)"} and values {4800, 1800}, the second name gives 1800.
// A name that is not a string raises only if the search reaches it before a match; a null string
// is skipped.
double FindCounterValue(const Platform::SafeArray& names, const Platform::SafeArray& values, std::u16string_view name)
{
    const auto nameElements = names.Elements();
    for (std::size_t i = 0; i < nameElements.size(); ++i) {
        const Variant& element = nameElements[i];
        if (element.Type() != Platform::VT_BSTR)
            ThrowComErrorDescription(Platform::E_FAIL, std::string_view("Assertion failed - names[i].vt == VT_BSTR"));
        if (element.Str().IsNull() || element.Str().View() != name)
            continue;
        const auto valueElements = values.Elements();
        // The arrays may differ in length; it matters only when the matched name has no value
        // beside it.
        if (i >= valueElements.size())
            ThrowComErrorDescription(Platform::E_INVALIDARG,
                                     std::string_view("Assertion failed - GetSize()>(UINT)index"));
        Variant number;
        // Counters may arrive as integers or other types; the conversion brings them to the double
        // the formula needs.
        if (HRESULT hr = Platform::ChangeType(number, valueElements[i], Platform::VT_R8); Platform::FAILED(hr))
            ThrowComErrorMessage(hr);
        return number.R8();
    }
    ReportMissingCounterOnce(kMissingCounterMessage, name);
    return 0.0;
}

// The counters the settings measure by, in the order they are summed, work time last.
constexpr std::size_t kMaxWanted = 5;
// Fills `wanted` from the front and returns the number of names, from 1 to 5. The default settings
// give four: the answered counts for inbound, outbound and voice mail, then work time. The views
// refer to literals, so they stay valid after the return.
std::size_t WantedCounters(const LeastOccupiedSettings& settings, std::u16string_view (&wanted)[kMaxWanted])
{
    auto counter = [&](const KindCounters& kind) {
        return settings.count_by_duration ? kind.byDuration : kind.byCount;
    };
    std::size_t count = 0;
    if (settings.allow_inbound) wanted[count++] = counter(kInbound);
    if (settings.allow_outbound) wanted[count++] = counter(kOutbound);
    if (settings.allow_internal) wanted[count++] = counter(kInternal);
    if (settings.allow_voicemail) wanted[count++] = counter(kVoiceMail);
    // Added whatever the settings are, and last, because PriorityOf takes the final value as the
    // divisor; a new kind belongs above this line and needs a larger kMaxWanted.
    wanted[count++] = kWorkTime;
    return count;
}

// 36500 - the kinds' sum per unit of work time + the tie term; `values` as WantedCounters
// names them.
double PriorityOf(const double* values, std::size_t count, std::int32_t secondsInState)
{
    double sum = 0.0;
    // Stops one short of the end, since the last value is the work time.
    for (std::size_t i = 0; i + 1 < count; ++i) sum += values[i];
    const double work = values[count - 1];
    // Without work time the ratio is 0, which avoids a division by zero and gives the agent the
    // full 36500. Otherwise talk times of 1800 and 600 over a work time of 4800 give 2400 / 4800 =
    // 0.5, so 36499.5 before the tie term.
    const double ratio = work > 0.0 ? sum / work : 0.0;
    // Grows with the time in the state but stays below kTieUnit for positive seconds: 1 second
    // gives 0, 2 give half the unit, 4 give three quarters. Agents with equal ratios are thus
    // ordered by who has waited longer. Zero is handled apart because it would divide by zero.
    const double tie = secondsInState == 0 ? 0.0 : (1.0 - 1.0 / secondsInState) * kTieUnit;
    return 36500.0 - ratio + tie;
}

struct ReportedWarnings {
    std::mutex lock;
    std::set<std::pair<std::uint32_t, std::u16string>> pairs;
};

// The object is never deleted, so no destructor runs on it while the module is being unloaded.
ReportedWarnings& Reported()
{
    // Lives as long as the loaded module: a pair is reported once per load.
    static ReportedWarnings* reported = new ReportedWarnings;
    return *reported;
}

} // namespace

LeastOccupiedSettings ReadLeastOccupiedSettings(std::u16string_view text)
{
    LeastOccupiedSettings settings;
    CXmlReader reader(text);
    CXmlAttributes attributes;
    if (!reader.ReadStartTag(attributes, CXmlReader::TAG_EXPECT_NAME, kElement))
        return settings;
    // In the order the writer keeps; the first one missing ends the reading.
    bool* const fields[] = {&settings.count_by_duration, &settings.allow_inbound, &settings.allow_outbound,
                            &settings.allow_voicemail, &settings.allow_internal};
    // Parallel to `fields`, so both lists must change together. A new attribute belongs at the
    // end: placed earlier, it would stop the reading of stored texts that lack it and lose the
    // values after it.
    const char16_t* const names[] = {u"count_by_duration", u"allow_inbound", u"allow_outbound", u"allow_voicemail",
                                     u"allow_internal"};
    std::u16string value;
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        // With count_by_duration and allow_outbound present but allow_inbound absent, only the
        // first is taken; allow_outbound keeps its default even though the text has it.
        if (!attributes.FindString(names[i], value))
            break;
        *fields[i] = IsYesValue(value);
    }
    return settings;
}

// All five attributes are written, even those equal to their defaults, because the reader stops at
// the first gap.
std::u16string WriteLeastOccupiedSettings(const LeastOccupiedSettings& settings)
{
    std::u16string text;
    CXmlWriter writer(text);
    writer.OpenTag(kElement);
    auto yesNo = [](bool b) { return b ? u"yes" : u"no"; };
    writer.WriteAttribute(u"count_by_duration", yesNo(settings.count_by_duration));
    writer.WriteAttribute(u"allow_inbound", yesNo(settings.allow_inbound));
    writer.WriteAttribute(u"allow_outbound", yesNo(settings.allow_outbound));
    writer.WriteAttribute(u"allow_voicemail", yesNo(settings.allow_voicemail));
    writer.WriteAttribute(u"allow_internal", yesNo(settings.allow_internal));
    writer.EndEmptyTag();
    return text;
}

double LeastOccupiedPriority(const LeastOccupiedSettings& settings, const Variant& names, const Variant& values,
                             std::int32_t secondsInState)
{
    const Platform::SafeArray& nameArray =
        CheckVariantArray(names, "Assertion failed - counterNames.vt == (VT_VARIANT|VT_ARRAY)");
    const Platform::SafeArray& valueArray =
        CheckVariantArray(values, "Assertion failed - counterValues.vt == (VT_VARIANT|VT_ARRAY)");
    std::u16string_view wanted[kMaxWanted];
    const std::size_t count = WantedCounters(settings, wanted);
    double found[kMaxWanted];
    for (std::size_t i = 0; i < count; ++i) found[i] = FindCounterValue(nameArray, valueArray, wanted[i]);
    return PriorityOf(found, count, secondsInState);
}

double LeastOccupiedPriority(const LeastOccupiedSettings& settings, ICounterValuesByName& counters,
                             std::int32_t secondsInState)
{
    std::u16string_view wanted[kMaxWanted];
    const std::size_t count = WantedCounters(settings, wanted);
    double values[kMaxWanted];
    bool found[kMaxWanted];
    if (HRESULT hr = counters.ReadCounterValues(wanted, count, values, found); Platform::FAILED(hr))
        ThrowComErrorMessage(hr);
    // A missing counter is only reported here; its slot in `values` still enters the formula as
    // ReadCounterValues filled it.
    for (std::size_t i = 0; i < count; ++i)
        if (!found[i]) ReportMissingCounterOnce(kMissingCounterMessage, wanted[i]);
    return PriorityOf(values, count, secondsInState);
}

bool ReportMissingCounterOnce(std::uint32_t messageId, std::u16string_view text)
{
    ReportedWarnings& reported = Reported();
    {
        std::lock_guard guard(reported.lock);
        // The insertion is both the test and the record, so of two threads meeting the same pair
        // only one goes on to write. The pair stays recorded whatever becomes of the event, so a
        // failed write is not repeated.
        if (!reported.pairs.emplace(messageId, std::u16string(text)).second)
            return false;
    }
    // Outside the lock: writing the event may take a while, and its failure is of no
    // consequence to the priority.
    const std::string insert = Platform::Utf16ToUtf8(text);
    Platform::EventLog::ReportEvent(kLeastOccupiedEventSource, Platform::EventLog::EventType::Warning, 0, messageId,
                                    std::span<const std::string>(&insert, 1));
    return true;
}

HRESULT CLeastOccupied::Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    // The out pointer is cleared before the aggregation check, so a refused caller is left with
    // null.
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    return Platform::ComBoundary([&] { return Make()->QueryInterface(riid, ppv); });
}

HRESULT CLeastOccupied::get_AlgorithmID(Platform::Bstr* id)
{
    if (!id) return Platform::E_INVALIDARG;
    *id = Platform::Bstr(kLeastOccupiedAlgorithmId);
    return Platform::S_OK;
}

HRESULT CLeastOccupied::get_DisplayName(Platform::Bstr* name)
{
    if (!name) return Platform::E_INVALIDARG;
    *name = LoadModuleString(kDisplayNameString);
    return Platform::S_OK;
}

HRESULT CLeastOccupied::GetPriority(IACDAgentSession* session, IACDCustomerSession*, double* priority)
{
    return Platform::ComBoundary([&] {
        // Thrown within ComBoundary like the later failures; `priority` is written only at the
        // very end, so a failed call leaves it untouched.
        if (!session || !priority) ThrowComError(Platform::E_INVALIDARG);
        Platform::ComPtr<IACDAgent> agent;
        if (HRESULT hr = session->get_AgentInfo(agent.Put()); Platform::FAILED(hr)) ThrowComErrorMessage(hr);
        // A getter may succeed and still hand back no object, so the pointer is checked apart from
        // the result.
        if (!agent) ThrowComError(Platform::E_POINTER);
        Platform::ComPtr<IACDRuntimeStatistics> statistics;
        if (HRESULT hr = agent->get_Statistics(statistics.Put()); Platform::FAILED(hr)) ThrowComErrorMessage(hr);
        if (!statistics) ThrowComError(Platform::E_POINTER);
        // The counters are searched before the seconds are read, so a bad array is the
        // failure reported even when the session's read would fail too.
        double withoutTie = 0;
        Platform::ComPtr<ICounterValuesByName> byName;
        if (Platform::SUCCEEDED(statistics->QueryInterface(IID_ICounterValuesByName, byName.PutVoid())) && byName) {
            // Passing 0 seconds makes the tie term 0; the real one is added below, once the
            // session has been asked for its time.
            withoutTie = LeastOccupiedPriority(settings_, *byName, 0);
        } else {
            Variant names, values;
            if (HRESULT hr = statistics->get_Names(&names); Platform::FAILED(hr)) ThrowComErrorMessage(hr);
            if (HRESULT hr = statistics->get_Values(&values); Platform::FAILED(hr)) ThrowComErrorMessage(hr);
            withoutTie = LeastOccupiedPriority(settings_, names, values, 0);
        }
        std::int32_t seconds = 0;
        if (HRESULT hr = session->get_LastStateDuration(&seconds); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        // Must stay the same expression as in PriorityOf, or this method and LeastOccupiedPriority
        // would give different results for the same figures.
        const double tie = seconds == 0 ? 0.0 : (1.0 - 1.0 / seconds) * kTieUnit;
        *priority = withoutTie + tie;
        return Platform::S_OK;
    });
}

HRESULT CLeastOccupied::Initialize(const Platform::Bstr& settings)
{
    return Platform::ComBoundary([&] {
        // The record is assigned only after the whole text has been read, so a malformed text
        // raises and leaves the earlier settings in force. A text without an element does not: it
        // resets them to the defaults.
        settings_ = ReadLeastOccupiedSettings(settings.View());
        return Platform::S_OK;
    });
}

HRESULT CLeastOccupied::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IACDAlgorithm || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::Acd
