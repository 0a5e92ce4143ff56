/*
 * Converts a campaign settings record to and from its stored text, with a property set object
 * doing the encoding. Reading goes through CSetReader, which loads the text once and hands out
 * converted values by name; FormatCampaignSettings puts values by name and saves them.
 * ReadCampaignSettings chains the steps for a queue: fetch the text, parse it over a default
 * record, then let the queue adjust the application and the dialing mode. The value names and the
 * order of the rule table tie reader and writer together, so a change on one side needs the same
 * change on the other.
 */
#include "Components/Acd/Common/CampaignSettings.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/VarCmp.h"
#include "Platform/PropertySet/PropertySet.h"

#include <optional>
#include <string_view>

namespace KELvo::Acd {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;
using Platform::PropertySet::IPersistentPropertySet;

namespace {

// CSetReader and FormatCampaignSettings both create this class, so the text one saves is in the
// form the other loads.
constexpr Platform::CLSID kPropertySetClass = Platform::MakeGuid("{5F4DE724-BA83-4AB6-9E24-BB2D910EE927}");

// The rule values in reading order: five per outcome.
constexpr std::u16string_view kRedialNames[6][5] = {
    {u"NoAnswerAttempts", u"DailyNoAnswerAttempts", u"FirstDayNoAnswerAttempts", u"NoAnswerRedialTimeout",
     u"NoAnswerPriorityDecrement"},
    {u"BusyAttempts", u"DailyBusyAttempts", u"FirstDayBusyAttempts", u"BusyRedialTimeout", u"BusyPriorityDecrement"},
    {u"DetectionAbandonedAttempts", u"DailyDetectionAbandonedAttempts", u"FirstDayDetectionAbandonedAttempts",
     u"DetectionAbandonedRedialTimeout", u"DetectionAbandonedPriorityDecrement"},
    {u"FaxDetectedAttempts", u"DailyFaxDetectedAttempts", u"FirstDayFaxDetectedAttempts", u"FaxDetectedRedialTimeout",
     u"FaxDetectedPriorityDecrement"},
    {u"AnsweringMachineDetectedAttempts", u"DailyAnsweringMachineDetectedAttempts",
     u"FirstDayAnsweringMachineDetectedAttempts", u"AnsweringMachineDetectedRedialTimeout",
     u"AnsweringMachineDetectedPriorityDecrement"},
    {u"ErrorAttempts", u"DailyErrorAttempts", u"FirstDayErrorAttempts", u"ErrorRedialTimeout",
     u"ErrorPriorityDecrement"},
};

// The stored text loaded into a new property set, read back by name.
class CSetReader {
public:
    // Creates the set and loads the text, raising if either fails, so a constructed reader always
    // has a loaded set behind it.
    CSetReader(const Bstr& text, AbsentName absent) : absent_(absent)
    {
        CheckComResult(Platform::CoCreateInstance(kPropertySetClass, nullptr, Platform::CLSCTX_ALL,
                                                  Platform::IidOf<IPersistentPropertySet>(), set_.PutVoid()));
        CheckComResult(set_->Load(text));
    }

    // The value converted to the type; none when the set has no value of that name and the
    // name keeps its field.
    std::optional<Variant> Get(std::u16string_view name, Platform::VARTYPE type, bool keepsWhenAbsent = false) const
    {
        Variant value;
        CheckComResult(set_->GetValue(Bstr(name), &value));
        // An absent name shows as an empty value, not as a failed call. When it is not to be kept,
        // the empty value goes on to ChangeType and becomes the type's zero: a missing
        // "InitialPriority" then turns 50 into 0 under ReadsEmpty, but stays 50 under KeepsValue.
        if (value.IsEmpty() && (keepsWhenAbsent || absent_ == AbsentName::KeepsValue))
            return std::nullopt;
        Variant converted;
        CheckComResult(Platform::ChangeType(converted, value, type));
        return converted;
    }
    void Number(std::u16string_view name, std::int32_t& out, bool keepsWhenAbsent = false) const
    {
        if (auto v = Get(name, Platform::VT_I4, keepsWhenAbsent))
            out = v->I4();
    }
    void Text(std::u16string_view name, Bstr& out) const
    {
        if (auto v = Get(name, Platform::VT_BSTR))
            out = v->Str();
    }
    void Date(std::u16string_view name, double& out) const
    {
        if (auto v = Get(name, Platform::VT_DATE))
            out = v->Dt();
    }
    // Returns nullopt when the field is to be kept, which lets the caller tell "not said" from
    // false.
    std::optional<bool> Flag(std::u16string_view name, bool keepsWhenAbsent = false) const
    {
        if (auto v = Get(name, Platform::VT_BOOL, keepsWhenAbsent))
            return v->Bool() != Platform::VARIANT_FALSE;
        return std::nullopt;
    }

private:
    ComPtr<IPersistentPropertySet> set_;
    AbsentName absent_;
};

} // namespace

bool CBstrLess::operator()(const std::u16string& a, const std::u16string& b) const
{
    // Only a clear "less" counts; equal, greater and a failed comparison all give false. Texts
    // that compare as equal are one entry in the do-not-call set, even if their characters differ.
    return Platform::VarBstrCmp(Bstr(a), Bstr(b), 0, 0) == Platform::VARCMP_LT;
}

CCampaignSettings::CCampaignSettings()
{
    // These starting values matter under both AbsentName modes, because a rule name the text lacks
    // keeps its field. The daily limits, first-day limits and priority decrements stay 0.
    redial[kNoAnswer].attempts = 3;
    redial[kNoAnswer].redialTimeout = 600;
    redial[kBusy].attempts = 3;
    redial[kBusy].redialTimeout = 600;
    redial[kDetectionAbandoned].attempts = 10;
    redial[kDetectionAbandoned].redialTimeout = 600;
    redial[kFaxDetected].attempts = 1;
    redial[kFaxDetected].redialTimeout = 0;
    redial[kAnsweringMachineDetected].attempts = 3;
    redial[kAnsweringMachineDetected].redialTimeout = 600;
    redial[kError].attempts = 10;
    redial[kError].redialTimeout = 600;
}

void ParseCampaignSettings(const Bstr& text, CCampaignSettings& s, AbsentName absent)
{
    const CSetReader set(text, absent);
    // An empty text is treated like an absent one here: neither replaces the application already
    // in the record.
    if (auto application = set.Get(u"ApplicationPhoneNumber", Platform::VT_BSTR, true);
        application && !application->Str().View().empty())
        s.application = application->Str();
    set.Number(u"InitialPriority", s.initialPriority);
    set.Number(u"ConnectedPriority", s.connectedPriority);
    // Older texts hold the schedule too; it is read as it is, the queue's activation time
    // being the schedule now.
    set.Date(u"StartTime", s.startTime);
    set.Date(u"EndTime", s.endTime);
    set.Number(u"RecurrenceType", s.recurrenceType);
    set.Number(u"RecurrenceFlags", s.recurrenceFlags);
    set.Number(u"RecurrencePeriod", s.recurrencePeriod);
    for (std::size_t outcome = 0; outcome < 6; ++outcome) {
        CRedialRule& rule = s.redial[outcome];
        // The order of these pointers must match the columns of kRedialNames, and
        // FormatCampaignSettings lists its values in the same order. A swap in one place would
        // store, say, a timeout as a number of attempts.
        std::int32_t* values[] = {&rule.attempts, &rule.dailyAttempts, &rule.firstDayAttempts, &rule.redialTimeout,
                                  &rule.priorityDecrement};
        for (std::size_t i = 0; i < 5; ++i)
            set.Number(kRedialNames[outcome][i], *values[i], true);
    }
    set.Number(u"PreviewTimeout", s.previewTimeout);
    if (auto preview = set.Flag(u"PreviewModeEnabled"))
        s.previewMode = *preview;
    // Three states are needed because a missing name must differ from false: absent leaves the
    // record's value, which is 0 in a default record.
    if (auto scheduled = set.Flag(u"IsScheduled", true))
        s.scheduled = *scheduled ? 1 : 2;
    set.Text(u"Prefix", s.prefix);
    set.Text(u"CallerID", s.callerId);
    set.Text(u"CallerIDName", s.callerIdName);
    set.Number(u"NoAnswerTimeout", s.noAnswerTimeout);
    set.Number(u"DialingMode", s.dialingMode);
    // The preview flag counts only when the mode is 0, so an explicit mode such as 2 wins over it.
    // Both values must have been read by now.
    if (s.dialingMode == 0 && s.previewMode)
        s.dialingMode = 1;
    // Seeded from the record so that an absent name under KeepsValue leaves the flag unchanged.
    // Reading it as a number makes any non-zero value count as true, not only the -1 that is
    // written.
    std::int32_t tone = s.playCallProgressTone ? -1 : 0;
    set.Number(u"PlayCallProgressTone", tone);
    // Uses the final dialing mode, so it has to follow the preview step above. With mode 2 a
    // stored -1 still ends as false.
    s.playCallProgressTone = tone != 0 && (s.dialingMode == 0 || s.dialingMode == 1);
    set.Number(u"PredictiveIntensity", s.predictiveIntensity);
    set.Number(u"MaxAbandonedRate", s.maxAbandonedRate);
    set.Number(u"MaxAgentAnswerWaitTime", s.maxAgentAnswerWaitTime);
    std::int32_t multiDial = s.multiDial ? -1 : 0;
    set.Number(u"EnableMultidial", multiDial);
    s.multiDial = multiDial != 0;
    std::int32_t dncCount = 0;
    set.Number(u"DNCListCount", dncCount);
    // The list is rebuilt from the text, so entries already in the record do not survive. A count
    // of 2 reads "DNCList0" and "DNCList1"; a count of 0 or less leaves the list empty.
    s.doNotCall.clear();
    for (std::int32_t i = 0; i < dncCount; ++i) {
        // A list name the text lacks adds no list.
        if (auto id = set.Get(u"DNCList" + Platform::Utf8ToUtf16(std::to_string(i)), Platform::VT_BSTR, true))
            s.doNotCall.insert(std::u16string(id->Str().View()));
    }
}

// Writes every rule value, zeros included, so reading the text back does not bring in the
// constructor's defaults. The application, the schedule fields and the preview flag are not
// written; preview dialling is carried by the dialing mode alone.
Bstr FormatCampaignSettings(const CCampaignSettings& s)
{
    ComPtr<IPersistentPropertySet> set;
    CheckComResult(Platform::CoCreateInstance(kPropertySetClass, nullptr, Platform::CLSCTX_ALL,
                                              Platform::IidOf<IPersistentPropertySet>(), set.PutVoid()));
    auto number = [&](std::u16string_view name, std::int32_t value) {
        CheckComResult(set->PutValue(Bstr(name), Variant(value)));
    };
    auto text = [&](std::u16string_view name, const Bstr& value) {
        // A null string is stored as an empty text, so the name is present with a string value
        // when it is read back.
        CheckComResult(set->PutValue(Bstr(name), Variant(value.IsNull() ? Bstr(u"") : value)));
    };
    number(u"InitialPriority", s.initialPriority);
    number(u"ConnectedPriority", s.connectedPriority);
    for (std::size_t outcome = 0; outcome < 6; ++outcome) {
        const CRedialRule& rule = s.redial[outcome];
        const std::int32_t values[] = {rule.attempts, rule.dailyAttempts, rule.firstDayAttempts, rule.redialTimeout,
                                       rule.priorityDecrement};
        for (std::size_t i = 0; i < 5; ++i)
            number(kRedialNames[outcome][i], values[i]);
    }
    number(u"PreviewTimeout", s.previewTimeout);
    text(u"Prefix", s.prefix);
    text(u"CallerID", s.callerId);
    text(u"CallerIDName", s.callerIdName);
    number(u"NoAnswerTimeout", s.noAnswerTimeout);
    number(u"DialingMode", s.dialingMode);
    number(u"PlayCallProgressTone", s.playCallProgressTone ? -1 : 0);
    number(u"PredictiveIntensity", s.predictiveIntensity);
    number(u"MaxAbandonedRate", s.maxAbandonedRate);
    number(u"MaxAgentAnswerWaitTime", s.maxAgentAnswerWaitTime);
    number(u"EnableMultidial", s.multiDial ? -1 : 0);
    // The count and the numbered names belong together, since the reader asks for exactly as many
    // names as the count says. Numbers start at 0 and follow the order of the set.
    number(u"DNCListCount", static_cast<std::int32_t>(s.doNotCall.size()));
    std::int32_t i = 0;
    for (const std::u16string& id : s.doNotCall)
        text(u"DNCList" + Platform::Utf8ToUtf16(std::to_string(i++)), Bstr(id));
    Bstr out;
    CheckComResult(set->Save(&out));
    return out;
}

namespace {

// One body serves the queue and the connection, as both offer get_Property. The caller's text is
// written only on true.
template <class Source>
bool PropertiesText(Source* source, Bstr& out)
{
    if (!source)
        return false;
    Variant properties;
    // Empty and null are answered with false before the conversion, because a failed ChangeType
    // raises.
    if (Platform::FAILED(source->get_Property(Bstr(u"CampaignProperties"), &properties)) || properties.IsEmpty() ||
        properties.Type() == Platform::VT_NULL)
        return false;
    Variant text;
    CheckComResult(Platform::ChangeType(text, properties, Platform::VT_BSTR));
    if (text.Str().View().empty())
        return false;
    out = text.Str();
    return true;
}

} // namespace

bool ReadCampaignPropertiesText(IACDQueue* queue, Bstr& text) { return PropertiesText(queue, text); }

bool ReadCampaignPropertiesText(IACDConnection* connection, Bstr& text) { return PropertiesText(connection, text); }

void ApplyQueueCampaignOverrides(IACDQueue* queue, CCampaignSettings& s)
{
    // Cleared before anything else, even for a null queue, so an application that came from the
    // stored text never outlives this call. It is set again only from the queue's scenario.
    s.application = Bstr();
    if (!queue)
        return;
    // Mode 2 falls back to 0 when the queue reports a type other than predictive. If the type
    // cannot be read, the mode stays 2.
    if (s.dialingMode == 2) {
        ACDQueueType type = ACDQueueType_Inbound;
        if (Platform::SUCCEEDED(queue->get_QueueType(&type)) && type != ACDQueueType_OutboundPredictive)
            s.dialingMode = 0;
    }
    Variant scenario;
    if (Platform::SUCCEEDED(queue->get_Property(Bstr(u"QueueOutgoingScenario"), &scenario))) {
        Variant scenarioText;
        // A scenario that is empty or does not convert raises nothing and leaves the application
        // null.
        if (!scenario.IsEmpty() && Platform::SUCCEEDED(Platform::ChangeType(scenarioText, scenario, Platform::VT_BSTR)))
            s.application = scenarioText.Str();
    }
}

bool ReadCampaignSettings(IACDQueue* queue, CCampaignSettings& out)
{
    Bstr text;
    if (!ReadCampaignPropertiesText(queue, text))
        return false;
    // Works on a local record, so out keeps its old content when there is no text or when a
    // conversion raises. The overrides must follow the parsing, which sets both the application
    // and the mode they change.
    CCampaignSettings s;
    ParseCampaignSettings(text, s, AbsentName::KeepsValue);
    ApplyQueueCampaignOverrides(queue, s);
    out = std::move(s);
    return true;
}

} // namespace KELvo::Acd
