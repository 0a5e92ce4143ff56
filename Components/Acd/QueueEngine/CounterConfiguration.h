// The counters configuration: the XML document that declares the distributor's run-time
// counters (which factory builds each, the kind of object it belongs to, the events it hears,
// how often it is reset and the definition text its factory is handed), read into memory.
// The reader rejects the whole document at its first error, raised as a ComError with its
// description; every module that reads the document uses this one reader.
//
// Definitions are ordered by name and sets by id, in UTF-16 code-unit order (case-sensitive);
// two keys are one key when they are equal. The monitor creates counters in this order, so it
// is also the order of every run-time statistics table.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::Acd {

inline constexpr std::uint32_t kDefaultCounterLocale = 1033;

struct EventSourceEntry {
    std::int32_t objectKind = 0;       // 0 to 2
    std::optional<std::u16string> filter; // none: the document gave an empty filter
};

class CCounterScope {
public:
    std::int32_t objectKind = ACDObjectsType_Global;
    std::vector<EventSourceEntry> sources;

    // Whether the events of an object of this kind, with this source name (the session type
    // of a session; none for an agent), reach the counter: some entry of the kind without a
    // filter, or with a filter equal to the name.
    bool Matches(std::int32_t kind, const std::optional<std::u16string>& sourceName) const;
};

struct CCounterDefinition {
    std::u16string name;
    CCounterScope scope;
    std::u16string data; // the factory's definition text
    std::u16string progid;
    std::u16string displayName, shortName;
    std::int32_t aggregation = 0; // "sum", "min", "max", "avg", "first", "last"
    std::int32_t valueType = 0;   // "number", "duration", "current duration", "date", "time", "string"
    std::int32_t serviceLevel = 0; // 100 for the service-level counters' factory
    std::int32_t resetPeriodMinutes = 0; // 0: never reset
};

struct CCounterSet {
    std::u16string id;
    std::u16string displayName;
    std::vector<std::u16string> counters; // names, none two equal but for case
};

class CCounterConfiguration {
public:
    // Parse the document; `locale` (a language identifier) selects the display names.
    void LoadFromText(const std::u16string& text, std::uint32_t locale = kDefaultCounterLocale);
    void LoadFromFile(const std::filesystem::path& path, std::uint32_t locale = kDefaultCounterLocale);

    const std::u16string& Version() const { return version_; }
    const std::map<std::u16string, CCounterDefinition>& Definitions() const { return definitions_; }
    const std::map<std::u16string, CCounterSet>& Sets() const { return sets_; }
    const CCounterDefinition* FindDefinition(const std::u16string& name) const;
    const CCounterSet* FindSet(const std::u16string& id) const;

private:
    std::u16string version_ = u"2.0";
    std::map<std::u16string, CCounterDefinition> definitions_;
    std::map<std::u16string, CCounterSet> sets_;
};

} // namespace KELvo::Acd
