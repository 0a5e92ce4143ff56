// The aggregators of the XML-defined counters: each folds the intervals (from, to) that its
// counter hands over into the counter's value, the argument of the last step, a rate for
// the continuous kinds, and the attributes it saves into the counter's state element.
// Aggregators have no lock; the owning counter serialises every call.
#pragma once
#include "Components/Acd/CallStats/CallStats.h"
#include "Components/Common/PropertyMap/Xml.h"
#include "Platform/Com/Variant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace KELvo::CallStats {

using Platform::DATE;

// The local time "now" of the counters (running time of objects still inside a span);
// tests install a virtual clock, null restores the system's local time.
DATE CounterLocalNow();
void SetCounterLocalNow(std::function<DATE()> now);

// The attributes of a counter's definition element as the aggregator factory reads them.
class IDefinitionAttributes {
public:
    // False when the element has no such attribute; a value that does not convert raises.
    virtual bool ReadDouble(std::u16string_view name, double& value) const = 0;
    virtual bool ReadString(std::u16string_view name, std::u16string& value) const = 0;

protected:
    ~IDefinitionAttributes() = default;
};

enum AggregatorFunction : int {
    AggSum = 0, AggAvg = 1, AggMin = 2, AggMax = 3, AggCount = 4, AggUnion = 5, AggOverlappedCount = 6, AggUniqueCount = 7,
};
enum AggregatorType : int { AggNumber = 0, AggDuration = 1, AggDate = 2, AggTime = 3 };

// The largest finite double: the open end of a range and the start of a minimum.
inline constexpr double kLargestDouble = 1.7976931348623157e308;
inline constexpr double kDaysPerSecond = 1.1574074074074073e-5;

class CCounterAggregator {
public:
    virtual ~CCounterAggregator() = default;
    virtual void AddInterval(DATE from, DATE to) = 0;
    // Every counted interval with the record that closed it (null from Count with a plain record).
    virtual void Count(DATE from, DATE to, ICallStatsRecord* record) { (void)record; AddInterval(from, to); }
    virtual Platform::Variant GetValue() = 0;
    virtual Platform::Variant GetArgument() = 0;
    virtual void Reset() = 0;
    virtual void OpenInterval(DATE) {}
    // An object leaves the span; only its start time is read.
    virtual void CloseInterval(DATE entryStart, DATE) { (void)entryStart; }
    virtual double GetRate() { return 0; }
    virtual DATE GetRateTime() { return 0; }
    virtual bool IsContinuous() const { return false; }
    virtual KELvo::Acd::ACDCounterValueType GetValueType() const = 0;
    virtual std::unique_ptr<CCounterAggregator> Clone() const = 0;
    // Reads the class's attributes of a saved "counter" element; a missing one raises.
    virtual void LoadState(const CXmlAttributes& element) = 0;
    // Writes them into the "counter" start tag being written.
    virtual void SaveState(CXmlWriter& writer) const = 0;
    virtual void SetDepth(std::int32_t) {}
};

// The aggregator of a definition, or null for a combination no factory makes. A "count"
// without either bound raises 0xc0040276; a windowed aggregator gets the depth (a depth
// below 0 raises E_INVALIDARG naming "depth").
std::unique_ptr<CCounterAggregator> CreateAggregator(int function, int type, bool discrete, std::int32_t depth,
                                                     const IDefinitionAttributes& element);

// A double saved as two signed 32-bit attributes, name0 (low half) and name1 (high half).
void WriteDoubleAttribute(CXmlWriter& writer, std::u16string_view name, double value);
double ReadDoubleAttribute(const CXmlAttributes& element, std::u16string_view name);

} // namespace KELvo::CallStats
