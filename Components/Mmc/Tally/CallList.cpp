#include "Components/Mmc/Tally/CallList.h"

#include "Platform/Com/Bstr.h"
#include "Platform/Com/DateTime.h"

#include <algorithm>
#include <cmath>

namespace KELvo::Tally {

using Platform::Db::Value;

namespace {

constexpr std::string_view kFullColumns =
    "Select O.DictKey, O.ConvType, O.StartTime, O.BothConnectedTime, O.EndTime, C.DispName, C.DialAddress, "
    "O.TAPICalledIDNumber1, E.LineID, D.DispName, D.DialAddress, O.TAPICalledIDNumber2, F.LineID, O.CallHubID";
constexpr std::string_view kReducedColumns =
    "Select O.DictKey, O.ConvType, O.StartTime, O.BothConnectedTime, O.EndTime, C.DispName, C.DialAddress, "
    "NULL, E.LineID, D.DispName, D.DialAddress, NULL, F.LineID, 0";
constexpr std::string_view kTables =
    " from Tally2_Conversation O, Tally2_User C, Tally2_User D, Tally2_Line E, Tally2_Line F "
    "where O.UserKey1 = C.DictKey AND O.UserKey2 = D.DictKey AND O.LineKey1 = E.DictKey AND O.LineKey2 = F.DictKey";

bool HasDate(const Value& v) { return !v.IsNull() && v.AsDouble() != 0.0; }

// The date part and the time part of a stored local date, as the list writes them.
std::pair<std::u16string, std::u16string> DateAndTime(double date)
{
    const std::optional<Platform::CalendarTime> t = Platform::CalendarFromDate(date);
    if (!t) return {};
    const double day = static_cast<double>(Platform::DayNumberFromCivil(t->year, static_cast<unsigned>(t->month),
                                                                        static_cast<unsigned>(t->day)));
    std::u16string timeText = DateText((t->hour * 3600 + t->minute * 60 + t->second) / 86400.0);
    if (timeText.empty()) timeText = u"0:00:00";
    return {DateText(day), timeText};
}

std::u16string Text(const Value& v)
{
    return v.GetType() == Value::Type::Text ? Platform::Utf8ToUtf16(v.AsText()) : std::u16string();
}

} // namespace

void PrepareCallLogConnection(Platform::Db::Connection& db)
{
    if (db.GetBackend() == Platform::Db::Backend::Sqlite) db.Execute("PRAGMA case_sensitive_like = ON");
}

std::vector<std::int32_t> ReadKeys(Platform::Db::Connection& db, const KeyQuery& query)
{
    std::vector<std::int32_t> keys;
    Platform::Db::Command command = db.Prepare(query.text.sql);
    Platform::Db::RowReader reader = command.Read(query.text.parameters);
    Platform::Db::Row row({}, {});
    while (reader.Next(row)) keys.push_back(row[0].AsInt32());
    return keys;
}

std::map<std::int32_t, CallRow> ReadRowWindow(Platform::Db::Connection& db, const std::vector<std::int32_t>& keys,
                                              std::size_t row, bool currentFormat, const CallTexts& words)
{
    std::map<std::int32_t, CallRow> rows;
    if (row >= keys.size()) return rows;
    const std::size_t first = row > kWindowBefore ? row - kWindowBefore : 0;
    const std::size_t last = std::min(keys.size() - 1, row + kWindowAfter);

    std::string sql(currentFormat ? kFullColumns : kReducedColumns);
    sql += kTables;
    sql += " AND O.DictKey IN (";
    std::vector<Value> parameters;
    for (std::size_t i = first; i <= last; ++i) {
        sql += i == first ? "?" : ", ?";
        parameters.emplace_back(keys[i]);
    }
    sql += ")";

    Platform::Db::Command command = db.Prepare(sql);
    Platform::Db::RowReader reader = command.Read(parameters);
    Platform::Db::Row r({}, {});
    while (reader.Next(r)) {
        if (r[0].IsNull()) break;
        CallRow& call = rows[r[0].AsInt32()];
        auto& t = call.texts;
        call.convType = r[1].IsNull() ? 0 : r[1].AsInt32();
        const bool started = HasDate(r[2]), connected = HasDate(r[3]), ended = HasDate(r[4]);
        if (started) {
            std::tie(t[CallRow::StartDate], t[CallRow::StartTime]) = DateAndTime(r[2].AsDouble());
        } else {
            t[CallRow::StartDate] = t[CallRow::StartTime] = words.unknown;
        }
        t[CallRow::ConnectedTime] = connected ? DateAndTime(r[3].AsDouble()).second : words.notAvailable;
        const double talk = connected && ended ? (r[4].AsDouble() - r[3].AsDouble()) * Platform::kSecondsPerDay : 0.0;
        t[CallRow::Duration] = FormatDuration(static_cast<std::int64_t>(std::trunc(talk)));
        if (ended) {
            std::tie(t[CallRow::EndDate], t[CallRow::EndTime]) = DateAndTime(r[4].AsDouble());
        } else {
            t[CallRow::EndDate] = t[CallRow::EndTime] = words.unknown;
        }
        const CallRow::Text fields[] = {CallRow::CallerName, CallRow::CallerNumber, CallRow::CalledNumber1,
                                        CallRow::CallerLine, CallRow::CalleeName,   CallRow::CalleeNumber,
                                        CallRow::CalledNumber2, CallRow::CalleeLine};
        for (int i = 0; i < 8; ++i) t[fields[i]] = Text(r[5 + i]);
        call.callHubId = r[13].IsNull() ? 0 : r[13].AsInt32();
        for (std::u16string& text : t) text = NormalizeText(text, words.unknown);
    }
    return rows;
}

} // namespace KELvo::Tally
