// The call router's rules: conditions on facts about a call, rules that hold all of their
// conditions, and the router's list of rules with the order they are tried in. The editor
// writes these into the router's Data and the run-time router block reads the same text
// with the same code, so the archive form below is what the two agree on.
//
//     "1|1|1|1|3|12*|2|1|0|"  one rule; one condition; kind 1 (caller); one entry "12*" of
//                             address type 2; one order entry: rule 0
//
// Transition 0 of a router is its default; the rule at index i is transition i + 1 whatever
// its place in the evaluation order.
#pragma once
#include "Components/Common/StateArchive/StateValues.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace KELvo::AA {

// A local wall-clock time as the editor enters it: year, month, day of week (0 Sunday),
// day, hour, minute, second, milliseconds.
struct CSystemTime {
    std::uint16_t wYear = 0;
    std::uint16_t wMonth = 0;
    std::uint16_t wDayOfWeek = 0;
    std::uint16_t wDay = 0;
    std::uint16_t wHour = 0;
    std::uint16_t wMinute = 0;
    std::uint16_t wSecond = 0;
    std::uint16_t wMilliseconds = 0;
    bool operator==(const CSystemTime&) const = default;
};

// 100-nanosecond units since 1 January 1601, taken as they are (no time-zone conversion).
// A time that names no real date converts to 0.
std::uint64_t SystemTimeToFileTime(const CSystemTime& time);
CSystemTime FileTimeToSystemTime(std::uint64_t fileTime);
// Fractional days since 30 December 1899 to the whole second, for comparing moments.
double SystemTimeToOleDate(const CSystemTime& time);

// The local time that date-interval conditions compare with; tests put a fixed one in.
// An empty function puts the machine's local time back.
using LocalTimeSource = std::function<CSystemTime()>;
void SetRoutingLocalTime(LocalTimeSource source);
CSystemTime RoutingLocalTime();

// Call type bits.
enum : std::uint32_t {
    kCallConsultative = 1,
    kCallBlindTransfer = 2,
    kCallConference = 4,
    kCallInternal = 8,
    kCallExternal = 16,
    kCallIncoming = 64,
    kCallOutgoing = 128,
};

// A number (a pattern in conditions) and its address type (2 when nothing else is known).
struct CCallerID {
    std::u16string number;
    std::int32_t addressType = 2;

    void Serialize(CTextArchive& archive) const;
    void Deserialize(CTextArchive& archive);
};

// A line name.
struct CAddressID {
    std::u16string name;

    void Serialize(CTextArchive& archive) const { archive.WriteString(name); }
    void Deserialize(CTextArchive& archive) { name = archive.ReadString(); }
};

// A call-type mask; matching shares a bit with the call's type.
struct CCallType {
    std::uint32_t mask = 0;

    void Serialize(CTextArchive& archive) const { archive.WriteInt(static_cast<std::int32_t>(mask)); }
    void Deserialize(CTextArchive& archive) { mask = static_cast<std::uint32_t>(archive.ReadInt()); }
};

// A weekly interval: minutes after midnight, both ends inclusive, on a set of days (bit 0
// Sunday … bit 6 Saturday). The display text is the editor's and is not stored.
struct CRoutingDateTimeInterval_One {
    std::int16_t start = -1;
    std::int16_t end = -1;
    std::uint16_t days = 0;
    std::u16string text;

    bool Matches(std::int16_t minute, int dayOfWeek) const;
    void Serialize(CTextArchive& archive) const;
    void Deserialize(CTextArchive& archive);
};
using CRoutingDateTimeInterval = SerializedVector<CRoutingDateTimeInterval_One>;

// A span of local dates and times, both ends inclusive. The annual flag is kept for the
// editor and takes no part in matching.
struct CRoutingDateInterval {
    CSystemTime start;
    CSystemTime end;
    bool annual = false;

    void Serialize(CTextArchive& archive) const;
    void Deserialize(CTextArchive& archive);
};
using CRoutingDateIntervals = SerializedVector<CRoutingDateInterval>;

// Facts about one call, filled by the router block.
struct CRoutingCallData {
    std::int32_t minuteOfDay = -1;
    std::int32_t dayOfWeek = 0;
    CCallerID caller;
    CCallerID called;
    CCallerID redirection;
    CCallerID redirecting;
    CCallerID connected;
    std::u16string lineName;
    bool faxTone = false;
    bool filled = false;
    std::uint32_t callType = 0;
};

// '?' is one character; '*' before more pattern is zero or more characters, '*' at the end
// one or more. Everything else compares exactly.
bool MatchWildcard(const char16_t* pattern, const char16_t* number);
inline bool MatchWildcard(const std::u16string& pattern, const std::u16string& number)
{
    return MatchWildcard(pattern.c_str(), number.c_str());
}

// The texts the editor shows for rules and conditions. The model holds no string table of
// its own: the editor hands in its module's texts and its time format, the run-time block,
// which shows nothing, never describes.
enum class RoutingText {
    UnconfiguredRule, // "Unconfigured rule"
    If,               // "If "
    And,              // " and "
    EmptyInterval,    // "Empty interval"
    DateTime,         // "Date/time: "
    Sunday,           // "Sun", then Monday … Saturday in order
    Monday,
    Tuesday,
    Wednesday,
    Thursday,
    Friday,
    Saturday,
    EntireDay,     // "entire day long"
    TimeSpan,      // "%s - %s"
    MoreIntervals, // " and %d more interval(s)"
    ListEmpty,     // "List is empty"
    CallerLabel,   // "Caller ID = "
    CalledLabel,
    RedirectionLabel,
    RedirectingLabel,
    ConnectedLabel,
    AddressLabel, // "Address name = "
    MoreEntries,  // ", ..."
    FaxTone,      // "fax tone is detected"
    DateIntervals, // "%d date interval(s)"
    Consultative,  // "Consultative call", then the other call types in bit order
    BlindTransfer,
    Conference,
    Internal,
    External,
    Incoming,
    Outgoing,
};

struct CRoutingTexts {
    std::function<std::u16string(RoutingText)> text;
    // A minute of the day as the user's local time without seconds.
    std::function<std::u16string(int minute)> time;
};

// The text with each "%s" or "%d" replaced by the next argument, in order.
std::u16string FormatRoutingText(std::u16string format, std::initializer_list<std::u16string> args);

// "Start - End" of one weekly interval, as the interval lists and the condition text show it.
std::u16string DescribeTimeSpan(const CRoutingDateTimeInterval_One& interval, const CRoutingTexts& texts);

class CRoutingCondition {
public:
    virtual ~CRoutingCondition() = default;
    virtual bool Match(const CRoutingCallData& facts) const = 0;
    virtual std::uint16_t GetKind() const = 0;
    virtual void Serialize(CTextArchive&) const {}
    virtual void Deserialize(CTextArchive&) {}
    virtual void Describe(std::u16string& text, const CRoutingTexts& texts) const = 0;
};

template <class T>
class CConditionData : public CRoutingCondition {
public:
    T& Data() { return m_data; }
    const T& Data() const { return m_data; }
    void Serialize(CTextArchive& archive) const override { m_data.Serialize(archive); }
    void Deserialize(CTextArchive& archive) override { m_data.Deserialize(archive); }

protected:
    T m_data{};
};

class CDateTimeIntervalCondition final : public CConditionData<CRoutingDateTimeInterval> {
public:
    bool Match(const CRoutingCallData& facts) const override;
    std::uint16_t GetKind() const override { return 0; }
    void Describe(std::u16string& text, const CRoutingTexts& texts) const override;
};

// Kinds 1, 2, 5, 6 and 7: a list of number patterns against one of the call's numbers.
class CCallerIDArrayBasedCondition : public CConditionData<SerializedVector<CCallerID>> {
public:
    bool Match(const CRoutingCallData& facts) const override;
    void Describe(std::u16string& text, const CRoutingTexts& texts) const override;

protected:
    virtual const CCallerID& Tested(const CRoutingCallData& facts) const = 0;
    virtual RoutingText Label() const = 0;
};

#define KELVO_AA_NUMBER_CONDITION(Class, kind, field, label)                                           \
    class Class final : public CCallerIDArrayBasedCondition {                                          \
    public:                                                                                            \
        std::uint16_t GetKind() const override { return kind; }                                        \
                                                                                                       \
    protected:                                                                                         \
        const CCallerID& Tested(const CRoutingCallData& facts) const override { return facts.field; } \
        RoutingText Label() const override { return RoutingText::label; }                              \
    };
KELVO_AA_NUMBER_CONDITION(CCallerIDCondition, 1, caller, CallerLabel)
KELVO_AA_NUMBER_CONDITION(CCalledIDCondition, 2, called, CalledLabel)
KELVO_AA_NUMBER_CONDITION(CRedirectionIDCondition, 5, redirection, RedirectionLabel)
KELVO_AA_NUMBER_CONDITION(CRedirectingIDCondition, 6, redirecting, RedirectingLabel)
KELVO_AA_NUMBER_CONDITION(CConnectedIDCondition, 7, connected, ConnectedLabel)
#undef KELVO_AA_NUMBER_CONDITION

class CAddressIDCondition final : public CConditionData<SerializedVector<CAddressID>> {
public:
    bool Match(const CRoutingCallData& facts) const override;
    std::uint16_t GetKind() const override { return 3; }
    void Describe(std::u16string& text, const CRoutingTexts& texts) const override;
};

class CFaxToneCondition final : public CRoutingCondition {
public:
    bool Match(const CRoutingCallData& facts) const override { return facts.faxTone; }
    std::uint16_t GetKind() const override { return 4; }
    void Describe(std::u16string& text, const CRoutingTexts& texts) const override { text = texts.text(RoutingText::FaxTone); }
};

class CDateIntervalsCondition final : public CConditionData<CRoutingDateIntervals> {
public:
    bool Match(const CRoutingCallData& facts) const override;
    std::uint16_t GetKind() const override { return 8; }
    void Describe(std::u16string& text, const CRoutingTexts& texts) const override;
};

class CCallTypeCondition final : public CConditionData<CCallType> {
public:
    bool Match(const CRoutingCallData& facts) const override { return (m_data.mask & facts.callType) != 0; }
    std::uint16_t GetKind() const override { return 9; }
    void Describe(std::u16string& text, const CRoutingTexts& texts) const override;
};

// A new, empty condition of kind 0 to 9; null for any other number.
std::unique_ptr<CRoutingCondition> CreateCondition(int kind);

// Conditions that must all hold; a rule without any never matches.
class CRoutingRule {
public:
    CRoutingRule() = default;
    // Copies go through the archive form, so a copy holds exactly what would be stored.
    CRoutingRule(const CRoutingRule& other);
    CRoutingRule& operator=(const CRoutingRule& other);
    CRoutingRule(CRoutingRule&&) noexcept = default;
    CRoutingRule& operator=(CRoutingRule&&) noexcept = default;

    void AddCondition(std::unique_ptr<CRoutingCondition> condition);
    CRoutingCondition* FindCondition(int kind) const;
    void RemoveConditions(int kind);
    std::size_t ConditionCount() const { return m_conditions.size(); }
    CRoutingCondition& Condition(std::size_t i) const { return *m_conditions.at(i); }
    void Clear() { m_conditions.clear(); }

    bool Matches(const CRoutingCallData& facts) const;
    // "If " and the texts of the conditions joined by " and ", or "Unconfigured rule".
    void Describe(std::u16string& text, const CRoutingTexts& texts) const;
    void Serialize(CTextArchive& archive) const;
    void Deserialize(CTextArchive& archive);

private:
    std::vector<std::unique_ptr<CRoutingCondition>> m_conditions;
};

class CRouterData {
public:
    SerializedVector<CRoutingRule> rules;
    std::vector<std::int32_t> order;

    // Appends a copy as the next transition and tries it last.
    void AddRule(const CRoutingRule& rule);
    // Takes out the rule of transition n (1 or more); later rules move down one number and
    // the order keeps naming the same rules.
    void DeleteRule(int n);
    // rules[order[p]]; a range error outside the lists.
    CRoutingRule& RuleAt(std::size_t position);
    // order[p] + 1, or 0 at or past the end.
    int TransitionAt(std::size_t position) const;
    void SwapPositions(std::size_t a, std::size_t b);

    // The transition of the first rule in evaluation order that matches; 0 (the default)
    // for facts not filled or when none matches.
    int SelectTransition(const CRoutingCallData& facts) const;

    void Serialize(CTextArchive& archive) const;
    // An order entry that names no rule is dropped, so no text reaches outside the list.
    void Deserialize(CTextArchive& archive);
};

} // namespace KELvo::AA
