/*
 * Turns the attempt history of one request into text and back, and answers from it whether and
 * when its numbers can be dialled. LoadFromSession splits the phone list first and sizes the
 * records to it, then lets ParseAttempts fill them; SaveToSession goes the other way through
 * FormatAttempts. In between, RecordAttempt updates the record at current, NextPhone moves
 * current, and CanDialCurrentPhone and ComputeRedial compare the counters with the campaign's
 * limits. The code relies on one record per phone, since current indexes both lists. Dates are day
 * numbers: the whole part is the day, the fraction the time of day.
 */
#include "Components/Acd/Common/AttemptHistory.h"

#include "Components/Common/Module/ComErrors.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

namespace KELvo::Outbound {

namespace {

using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

// The fields of a text, each ending at the next ';' or at the end.
class Fields {
public:
    explicit Fields(std::string_view text) : text_(text) {}
    bool More() const { return pos_ <= text_.size() && !done_; }
    // An empty field still counts as a field: "a;" yields "a", then "", then nullopt. The end is
    // kept in done_ because pos_ alone cannot tell a last empty field from no field left.
    std::optional<std::string_view> Next()
    {
        if (done_) return std::nullopt;
        const std::size_t end = text_.find(';', pos_);
        std::string_view field = text_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
        if (end == std::string_view::npos) done_ = true;
        else pos_ = end + 1;
        return field;
    }
    // Shows the field Next would return without moving on, so that ParseAttempts can choose the
    // form before a field is used up.
    std::optional<std::string_view> Peek() const
    {
        if (done_) return std::nullopt;
        const std::size_t end = text_.find(';', pos_);
        return text_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    bool done_ = false;
};

template <class T>
bool ReadNumber(std::optional<std::string_view> field, T& out)
{
    // The whole field must be one number: from_chars takes no leading space or plus sign, and the
    // test of end refuses "12x". For the unsigned counters "-1" fails too.
    if (!field || field->empty()) return false;
    const char* first = field->data();
    const char* last = first + field->size();
    const auto [end, ec] = std::from_chars(first, last, out);
    return ec == std::errc() && end == last;
}

bool ReadDate(std::optional<std::string_view> field, DATE& out)
{
    if (!field) return false;
    std::string text(*field);
    // from_chars knows only the decimal point, while FormatAttempts prints through snprintf, whose
    // separator follows the C locale. So "45000,5" has to read as 45000.5.
    if (const auto comma = text.find(','); comma != std::string::npos) text[comma] = '.';
    double value = 0;
    // from_chars also accepts "inf" and "nan", which would spoil the later day comparisons.
    if (!ReadNumber(std::optional<std::string_view>(text), value) || !std::isfinite(value)) return false;
    out = value;
    return true;
}

// Takes the 14 fields after the "v2" mark in the order FormatAttempts writes them: the date, a
// total and a today count for each of six results, the last result. On false r may be partly
// filled, and ParseAttempts drops it.
bool ReadV2(Fields& f, PhoneAttempts& r)
{
    if (!ReadDate(f.Next(), r.lastDate)) return false;
    for (auto& pair : r.counts)
        if (!ReadNumber(f.Next(), pair.total) || !ReadNumber(f.Next(), pair.today)) return false;
    // A last result that is no attempt result is no record.
    return ReadNumber(f.Next(), r.lastResult) && r.lastResult >= 0 && r.lastResult < kAttemptResults;
}

// The older form: the last date, a field that is not used, then the busy and no-answer
// totals and their attempts today.
bool ReadOld(Fields& f, PhoneAttempts& r)
{
    if (!ReadDate(f.Next(), r.lastDate) || !f.Next()) return false;
    auto& busy = r.counts[OCM_ATTEMPT_RESULT_BUSY];
    auto& noAnswer = r.counts[OCM_ATTEMPT_RESULT_NOANSWER];
    // Both totals come before both today counts, unlike the pairs of the newer form. This form
    // holds no last result, so lastResult keeps its default 0.
    return ReadNumber(f.Next(), busy.total) && ReadNumber(f.Next(), noAnswer.total) && ReadNumber(f.Next(), busy.today) &&
           ReadNumber(f.Next(), noAnswer.today);
}

// A property of the session; empty when it cannot be read.
Variant SessionProperty(Acd::IACDCustomerSession* session, const char16_t* name)
{
    Variant value;
    if (Platform::FAILED(session->get_Property(Bstr(name), &value))) return Variant();
    return value;
}

// Gives nullopt alike for an empty, null or unconvertible value, so LoadFromSession needs only one
// test before it falls back to a default.
std::optional<Variant> Converted(const Variant& value, Platform::VARTYPE type)
{
    if (value.IsEmpty() || value.IsNull()) return std::nullopt;
    Variant out;
    if (Platform::FAILED(Platform::ChangeType(out, value, type))) return std::nullopt;
    return out;
}

} // namespace

std::string FormatAttempts(const std::vector<PhoneAttempts>& records)
{
    std::string text;
    char buffer[64];
    for (std::size_t i = 0; i < records.size(); ++i) {
        const PhoneAttempts& r = records[i];
        if (i) text += ';';
        // Each record opens with its own mark, so the text needs no record count. Two attempts of
        // result 0, one of them today, give "v2;45000.5000000000;2;1", then ten zeros for the
        // other results and the last result 0.
        std::snprintf(buffer, sizeof buffer, "v2;%10.10f", r.lastDate);
        text += buffer;
        for (const auto& pair : r.counts) {
            std::snprintf(buffer, sizeof buffer, ";%u;%u", pair.total, pair.today);
            text += buffer;
        }
        std::snprintf(buffer, sizeof buffer, ";%d", r.lastResult);
        text += buffer;
    }
    return text;
}

void ParseAttempts(std::string_view text, std::vector<PhoneAttempts>& records)
{
    // Clearing comes first so that records the text does not reach hold zeros and not counts from
    // an earlier reading.
    for (auto& r : records) r = PhoneAttempts{};
    if (text.empty()) return;
    Fields f(text);
    for (auto& record : records) {
        const auto head = f.Peek();
        if (!head) return;
        PhoneAttempts read;
        bool whole = false;
        // The first letter tells the forms apart, since the older one starts with a date. Another
        // mark such as "v3" ends the reading, because the length of its record is not known here.
        if (!head->empty() && (*head)[0] == 'v') {
            if (head->substr(0, 2) != "v2" || head->size() != 2) return;
            f.Next();
            whole = ReadV2(f, read);
        } else {
            whole = ReadOld(f, read);
        }
        if (!whole) return;
        // Stored only once read whole, so a text cut off in mid-record leaves no half-filled
        // counters. Text beyond the last phone is ignored.
        record = read;
    }
}

void AttemptHistory::LoadFromSession(Acd::IACDCustomerSession* session)
{
    if (!session) ThrowComError(Platform::E_POINTER);
    phones.clear();
    if (auto text = Converted(SessionProperty(session, u"PhoneNumber"), Platform::VT_BSTR)) {
        const std::u16string_view all = text->Str().View();
        std::size_t start = 0;
        while (start <= all.size()) {
            std::size_t end = all.find(u';', start);
            if (end == std::u16string_view::npos) end = all.size();
            // Empty parts are dropped: "100;;200" gives two phones, and the current index counts
            // in this shortened list.
            if (end > start) phones.emplace_back(all.substr(start, end - start));
            start = end + 1;
        }
    }
    // Has to come before ParseAttempts, which reads only as many records as it finds here.
    records.assign(phones.size(), PhoneAttempts{});
    current = 0;
    if (auto index = Converted(SessionProperty(session, u"CurrentPhone"), Platform::VT_I4)) {
        // An index beyond the list could never be dialled: it reads as the first number.
        const std::int32_t i = index->I4();
        if (i > 0 && static_cast<std::size_t>(i) < phones.size()) current = i;
    }
    auto data = Converted(SessionProperty(session, u"AttemptsData"), Platform::VT_BSTR);
    if (!data || data->Str().View().empty()) data = Converted(SessionProperty(session, u"DialingMask"), Platform::VT_BSTR);
    if (data) ParseAttempts(data->Str().Utf8(), records);
    firstAttemptDate = 0;
    if (auto first = Converted(SessionProperty(session, u"FirstAttemptDate"), Platform::VT_DATE))
        firstAttemptDate = first->Dt();
}

void AttemptHistory::SaveToSession(Acd::IACDCustomerSession* session) const
{
    if (!session) ThrowComError(Platform::E_POINTER);
    ComPtr<Acd::IACDProperties> properties;
    CheckComResult(session->get_Properties(properties.Put()));
    if (!properties) ThrowComError(Platform::E_POINTER);
    Variant text = Variant::FromUtf8(FormatAttempts(records));
    Variant index(current);
    Variant first = Variant::Date(firstAttemptDate);
    // The three values are set first and applied together; a failed SetProperty raises before
    // ApplyChanges is reached. The phone list itself is not written back.
    CheckComResult(properties->SetProperty(Bstr(u"AttemptsData"), Acd::ACDPropType_Persistent, &text));
    CheckComResult(properties->SetProperty(Bstr(u"CurrentPhone"), Acd::ACDPropType_Persistent, &index));
    CheckComResult(properties->SetProperty(Bstr(u"FirstAttemptDate"), Acd::ACDPropType_Persistent, &first));
    CheckComResult(properties->ApplyChanges());
}

bool AttemptHistory::CanDialCurrentPhone(ZEZOutboundCampaignProperties* properties) const
{
    if (current < 0 || static_cast<std::size_t>(current) >= phones.size() || !properties) return false;
    const PhoneAttempts& r = records[static_cast<std::size_t>(current)];
    // One result that has reached its limit is enough to refuse the number, and 0 means no limit.
    // With a limit of 3, a total of 2 passes and a total of 3 does not.
    for (int result = 0; result < kAttemptResults; ++result) {
        std::int32_t limit = 0;
        if (Platform::FAILED(properties->GetMaxAttemptsCount(static_cast<DialingAttemptResult>(result), &limit))) return false;
        if (limit != 0 && static_cast<std::int64_t>(limit) <= static_cast<std::int64_t>(r.counts[result].total)) return false;
    }
    return true;
}

void AttemptHistory::NextPhone()
{
    if (phones.empty()) return;
    // Wraps round: with three phones current goes 0, 1, 2, 0. Limits are not looked at here, so
    // CanDialCurrentPhone has to be asked after the move.
    current = static_cast<std::size_t>(current + 1) >= phones.size() ? 0 : current + 1;
}

void AttemptHistory::RecordAttempt(std::int32_t result, DATE date)
{
    if (current < 0 || static_cast<std::size_t>(current) >= phones.size()) return;
    if (result < 0 || result >= kAttemptResults) return;
    PhoneAttempts& r = records[static_cast<std::size_t>(current)];
    ++r.counts[result].total;
    // The day change must be tested before lastDate is overwritten, and the today counts cleared
    // before the new attempt is added, or that attempt would be lost. From 45000.9 to 45001.1 the
    // whole part changes, so the counts restart; totals are never cleared here.
    if (r.lastDate != 0 && std::floor(r.lastDate) != std::floor(date))
        for (auto& pair : r.counts) pair.today = 0;
    r.lastResult = result;
    r.lastDate = date;
    ++r.counts[result].today;
    if (firstAttemptDate == 0) firstAttemptDate = date;
}

bool AttemptHistory::IsFirstDay(DATE today) const { return std::floor(today) == std::floor(firstAttemptDate); }

bool AttemptHistory::ComputeRedial(ZEZOutboundCampaignProperties* properties, DATE today, DATE& next,
                                   std::int32_t& decrement) const
{
    next = 0;
    decrement = 0;
    if (!properties) return false;
    bool any = false;
    const bool firstDay = IsFirstDay(today);
    for (const PhoneAttempts& r : records) {
        const std::int32_t lastResult = r.lastResult;
        if (lastResult < 0 || lastResult >= kAttemptResults) return false;
        const auto result = static_cast<DialingAttemptResult>(lastResult);
        std::int32_t limit = 0, firstDayLimit = 0, dailyLimit = 0, priorityDecrement = 0, timeout = 0;
        if (Platform::FAILED(properties->GetMaxAttemptsCount(result, &limit)) ||
            Platform::FAILED(properties->GetMaxFirstDayAttemptsCount(result, &firstDayLimit)) ||
            Platform::FAILED(properties->GetMaxDailyAttemptsCount(result, &dailyLimit)) ||
            Platform::FAILED(properties->GetPriorityDecrement(result, &priorityDecrement)) ||
            Platform::FAILED(properties->GetRedialTimeout(result, &timeout)))
            return false;
        const auto& pair = r.counts[lastResult];
        // Only the rule of the number's last result is applied. A number that has used up its
        // total adds nothing to the date or the decrement.
        if (limit != 0 && static_cast<std::int64_t>(pair.total) >= limit) continue;
        any = true;
        decrement = std::max(decrement, priorityDecrement);
        DATE candidate = 0;
        const bool dayFull = firstDay ? (firstDayLimit != 0 && static_cast<std::int64_t>(pair.today) >= firstDayLimit)
                                      : (dailyLimit != 0 && static_cast<std::int64_t>(pair.today) >= dailyLimit);
        // With the day's limit reached, the number waits for the next midnight: 45000.75 gives
        // 45001. Otherwise the timeout in seconds becomes a fraction of a day: 600 gives
        // 45000.75694. If the today count is left from an earlier day, the midnight found has
        // already passed and holds nothing back.
        if (dayFull) candidate = std::floor(r.lastDate) + 1;
        else if (timeout != 0) candidate = r.lastDate + static_cast<double>(timeout) / 86400.0;
        // The latest candidate of all numbers wins; 0 means that no wait applies.
        next = std::max(next, candidate);
    }
    return any;
}

} // namespace KELvo::Outbound
