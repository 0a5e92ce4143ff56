/*
 * Turns call-centre records into XML text and reads some of these texts back. Writers append
 * through a CXmlWriter to a string they return, and readers walk a CXmlReader through the elements
 * in document order. Lists state their count ahead of the items and the readers loop by it, so the
 * two must agree. Many records carry a version that CheckVersion compares on reading, and doubles
 * travel as two 32-bit integers made by SplitDouble and rejoined by JoinDouble. Property values
 * become text in EncodePropertyValue and return through DecodePropertyValue, guided by a type
 * number stored beside them.
 */
#include "Components/Acd/AgentDesk/ClientDataXml.h"

#include "Components/Acd/AgentDesk/DeskErrors.h"
#include "Components/Common/Module/ComErrors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace KELvo::Acd::Desk {

using namespace Platform;

namespace {

// Written and compared as text, so the readers accept exactly this spelling. Changing it also
// makes them refuse texts written with the old value.
constexpr std::u16string_view kVersion = u"2";
constexpr std::u16string_view kCdataOpen = u"<![CDATA[";
constexpr std::u16string_view kCdataClose = u"]]>";

void WriteVersion(CXmlWriter& w) { w.WriteAttribute(u"version", kVersion); }

void WriteBool01(CXmlWriter& w, std::u16string_view name, bool value) { w.WriteAttribute(name, value ? 1 : 0); }

// A time pair: the two halves of the double under name0 and name1.
void WriteTimePair(CXmlWriter& w, std::u16string_view name, double value)
{
    // The value 1.0 has the bits 3ff0000000000000, so under the name start_time it becomes
    // start_time0 = 0 and start_time1 = 1072693248. The halves are bit patterns, and either may be
    // negative.
    std::int32_t low = 0, high = 0;
    SplitDouble(value, low, high);
    std::u16string n(name);
    w.WriteAttribute(n + u"0", low);
    w.WriteAttribute(n + u"1", high);
}

// The local string starts empty, so the check throws unless the attribute supplies exactly the
// expected text.
void CheckVersion(const CXmlAttributes& a)
{
    std::u16string version;
    a.GetString(u"version", version);
    if (version != kVersion) ThrowComErrorDescription(kErrXmlVersion, std::string_view(kXmlVersionMessage));
}

// The list's start tag and its count; the items follow.
std::int32_t OpenList(CXmlReader& r, CXmlAttributes& list, std::u16string_view name)
{
    r.ReadStartTag(list, CXmlReader::TAG_REQUIRED | CXmlReader::TAG_EXPECT_NAME, name);
    // The count drives the callers' loops. A negative one would pass for an empty list there, so
    // it is refused here; 0 is valid.
    const std::int32_t count = list.GetLong(u"count");
    if (count < 0) ThrowComErrorDescription(E_FAIL, std::string_view("XML: syntax error"));
    return count;
}

// An item element of a list (any name), its version checked; its content is skipped.
void ReadItem(CXmlReader& r, CXmlAttributes& item)
{
    r.ReadStartTag(item, CXmlReader::TAG_REQUIRED);
    CheckVersion(item);
}

// Lowercase, with no prefix or leading zeros: 255 gives ff and 0 gives 0. A 32-bit value needs at
// most eight digits, which fit the buffer with its terminator.
std::u16string Hex(std::uint32_t v)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", v);
    return Utf8ToUtf16(buffer);
}

// Reads one number and leaves pos just behind it, so repeated calls walk through a text: "0
// 3ff00000" gives 0 and then 0x3ff00000. Reading stops at a character that is not a hex digit, or
// after eight digits, which keeps the value within 32 bits. A text without digits gives 0 and no
// error.
std::uint32_t ParseHex(std::u16string_view text, std::size_t& pos)
{
    while (pos < text.size() && text[pos] == u' ') ++pos;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (; pos < text.size() && digits < 8; ++pos, ++digits) {
        const char16_t c = text[pos];
        std::uint32_t d;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
        else break;
        value = value * 16 + d;
    }
    return value;
}

// Being noreturn, it lets the switches that call it in their default case end without a return
// value.
[[noreturn]] void Unsupported(int type)
{
    ThrowComErrorDescription(kErrUnsupportedPropertyType, "Unsupported property type " + std::to_string(type));
}

// The value inside CDATA sections. A "]]>" inside the value cannot stand in one section:
// the value is split between its "]]" and its ">" into two sections, which the reader joins.
void WriteCdata(CXmlWriter& w, std::u16string_view value)
{
    // Appends straight to the output string, past the writer's own methods, so the caller must
    // have ended the element's start tag before.
    std::u16string& out = w.Output();
    out += kCdataOpen;
    // For a]]>b the first section holds a]] and the second holds >b. The remainder begins with the
    // > of the match, so the same place is not found again and the loop ends. An empty value still
    // gets one empty section.
    for (std::size_t at; (at = value.find(kCdataClose)) != std::u16string_view::npos;) {
        out += value.substr(0, at + 2);
        out += kCdataClose;
        out += kCdataOpen;
        value.remove_prefix(at + 2);
    }
    out += value;
    out += kCdataClose;
}

// The text of an element whose start tag was just read: adjacent CDATA sections joined,
// then the end tag.
std::u16string ReadCdataContent(CXmlReader& r, const CXmlAttributes& element)
{
    std::u16string text;
    // An element closed in its own start tag has no sections and no separate end tag, so nothing
    // more is read.
    if (!element.HasContent()) return text;
    while (r.PeekNodeType() == CXmlReader::NODE_CDATA) {
        CXmlString section;
        r.ReadSection(CXmlReader::NODE_CDATA, section);
        text.append(section.View());
    }
    r.ReadEndTag(element);
    return text;
}

// An agent without a session still gets this element, filled from a default record with available
// 0 and a start time of 0.0. For a real session, start_time holds the time elapsed until now, not
// the moment of the start.
void WriteSession(CXmlWriter& w, const std::optional<SessionRecord>& session, double now)
{
    static const SessionRecord kNone;
    const SessionRecord& s = session ? *session : kNone;
    w.OpenTag(u"session");
    WriteVersion(w);
    w.WriteAttribute(u"id", s.id);
    w.WriteAttribute(u"dn", s.displayName);
    w.WriteAttribute(u"type", s.type);
    w.WriteAttribute(u"address", s.address);
    WriteBool01(w, u"available", session && s.available);
    WriteTimePair(w, u"start_time", session ? now - s.startTime : 0.0);
    w.EndEmptyTag();
}

// The start tag must be ended before the queue ids and the session are written inside it. The
// st_duration pair is elapsed time: with now at 10.5 and stateStart at 10.25 it holds 0.25.
void WriteAgent(CXmlWriter& w, const AgentRecord& a, double now)
{
    w.OpenTag(u"agent");
    WriteVersion(w);
    w.WriteAttribute(u"id", a.login);
    w.WriteAttribute(u"dn", a.displayName);
    w.WriteAttribute(u"status", a.status);
    WriteTimePair(w, u"st_duration", now - a.stateStart);
    w.WriteAttribute(u"p_queue", a.personalQueue);
    w.EndStartTag();
    w.OpenTag(u"queueids");
    w.WriteAttribute(u"count", static_cast<std::int32_t>(a.queueIds.size()));
    w.EndStartTag();
    for (const std::u16string& q : a.queueIds) {
        w.OpenTag(u"qid");
        w.WriteAttribute(u"id", q);
        w.EndEmptyTag();
    }
    w.CloseTag(u"queueids");
    WriteSession(w, a.session, now);
    w.CloseTag(u"agent");
}

void WriteQueue(CXmlWriter& w, const QueueRecord& q)
{
    w.OpenTag(u"queue");
    WriteVersion(w);
    w.WriteAttribute(u"id", q.id);
    w.WriteAttribute(u"dn", q.displayName);
    w.WriteAttribute(u"owner", q.owner);
    w.WriteAttribute(u"url", q.url);
    w.WriteAttribute(u"timelimit", q.timeLimit);
    WriteBool01(w, u"enabled", q.enabled);
    w.WriteAttribute(u"a_status", q.availableStatus);
    w.EndEmptyTag();
}

// The count is passed separately and must equal the number of items between the iterators, because
// ReadStatuses loops by it. The id attribute holds the status name and long_id the numeric id.
template <class It>
void WriteStatusList(CXmlWriter& w, It begin, It end, std::size_t count)
{
    w.OpenTag(u"statuses");
    w.WriteAttribute(u"count", static_cast<std::int32_t>(count));
    w.EndStartTag();
    for (It i = begin; i != end; ++i) {
        const StatusRecord& s = *i;
        w.OpenTag(u"status");
        WriteVersion(w);
        w.WriteAttribute(u"id", s.name);
        w.WriteAttribute(u"dn", s.displayName);
        w.WriteAttribute(u"long_id", s.id);
        w.EndEmptyTag();
    }
    w.CloseTag(u"statuses");
}

} // namespace

// memcpy copies the bits unchanged, so nothing is rounded, and it avoids the undefined behaviour
// of reading a double through an integer pointer.
void SplitDouble(double value, std::int32_t& low, std::int32_t& high)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    low = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
    high = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32));
}

double JoinDouble(std::int32_t low, std::int32_t high)
{
    // Both halves pass through an unsigned type first. A negative low half such as -1 would
    // otherwise be widened with its sign and fill the upper 32 bits with ones, destroying the high
    // half.
    const std::uint64_t bits = (std::uint64_t(static_cast<std::uint32_t>(high)) << 32) | static_cast<std::uint32_t>(low);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The sections come in a fixed order: agents, queues, statuses, exit codes. One value of now
// serves them all, so the elapsed times of different agents refer to the same moment.
std::u16string WriteCallCenterConfig(const AgentTable& agents, const QueueTable& queues, const StatusTable& statuses,
                                     const ExitCodeTable& exitCodes, double now)
{
    std::u16string out;
    CXmlWriter w(out);
    w.OpenTag(u"call_center_config");
    WriteVersion(w);
    w.EndStartTag();
    w.OpenTag(u"agents");
    w.WriteAttribute(u"count", static_cast<std::int32_t>(agents.size()));
    w.EndStartTag();
    for (const auto& [login, agent] : agents) WriteAgent(w, agent, now);
    w.CloseTag(u"agents");
    w.OpenTag(u"queues");
    w.WriteAttribute(u"count", static_cast<std::int32_t>(queues.size()));
    w.EndStartTag();
    for (const auto& [id, queue] : queues) WriteQueue(w, queue);
    w.CloseTag(u"queues");
    // WriteStatusList needs iterators that yield a StatusRecord, while the table yields pairs of
    // key and record, so the records are copied out first.
    std::vector<StatusRecord> list;
    for (const auto& [name, status] : statuses) list.push_back(status);
    WriteStatusList(w, list.begin(), list.end(), list.size());
    w.OpenTag(u"QueueExitCodes");
    w.WriteAttribute(u"count", static_cast<std::int32_t>(exitCodes.size()));
    w.EndStartTag();
    // The table's key is not written; the attributes come from the record alone.
    for (const auto& [queue, code] : exitCodes) {
        w.OpenTag(u"QueueExitCode");
        WriteVersion(w);
        w.WriteAttribute(u"id", code.code);
        w.WriteAttribute(u"dn", code.displayName);
        w.WriteAttribute(u"guid", code.queueId);
        w.WriteAttribute(u"long_id", code.id);
        w.EndEmptyTag();
    }
    w.CloseTag(u"QueueExitCodes");
    w.CloseTag(u"call_center_config");
    return out;
}

// The list stands as a text of its own, which is the form ReadStatuses takes, and keeps the order
// of the vector.
std::u16string WriteStatuses(const std::vector<StatusRecord>& statuses)
{
    std::u16string out;
    CXmlWriter w(out);
    WriteStatusList(w, statuses.begin(), statuses.end(), statuses.size());
    return out;
}

namespace {

// Reads the list `name` of a text, an empty text being an empty list: each item's attributes
// go to take before its end tag is read.
template <class Take>
void ReadListItems(std::u16string_view text, std::u16string_view name, Take&& take)
{
    if (text.empty()) return;
    CXmlReader r(text);
    CXmlAttributes list;
    const std::int32_t count = OpenList(r, list, name);
    // Goes by the declared count and does not look for the list's end itself, which is why writers
    // must state the count correctly.
    for (std::int32_t i = 0; i < count; ++i) {
        CXmlAttributes item;
        ReadItem(r, item);
        take(item);
        r.ReadEndTag(item);
    }
    r.ReadEndTag(list);
}

} // namespace

StatusTable ReadStatuses(std::u16string_view text)
{
    StatusTable result;
    ReadListItems(text, u"statuses", [&](CXmlAttributes& item) {
        StatusRecord s;
        item.GetString(u"id", s.name);
        item.GetString(u"dn", s.displayName);
        item.GetLong(u"long_id", s.id);
        // std::move is only a cast, so the name is still intact when it serves as the key; the
        // record is moved in the assignment that follows. A repeated name replaces the earlier
        // entry.
        result[s.name] = std::move(s);
    });
    return result;
}

// The list must be the outermost element of the text, not nested in a configuration. Entries are
// keyed by the code alone, so a repeated code keeps the later item.
std::map<std::u16string, ExitCodeRecord> ReadQueueExitCodes(std::u16string_view text)
{
    std::map<std::u16string, ExitCodeRecord> result;
    ReadListItems(text, u"QueueExitCodes", [&](CXmlAttributes& item) {
        ExitCodeRecord c;
        item.GetString(u"id", c.code);
        item.GetString(u"dn", c.displayName);
        item.GetString(u"guid", c.queueId);
        item.GetLong(u"long_id", c.id);
        result[c.code] = std::move(c);
    });
    return result;
}

// Keeps the ids in text order, duplicates included.
std::vector<std::u16string> ReadAgentButtons(std::u16string_view text)
{
    std::vector<std::u16string> result;
    ReadListItems(text, u"agent_buttons", [&](CXmlAttributes& item) {
        std::u16string id, dn;
        item.GetString(u"id", id);
        item.GetString(u"dn", dn);
        result.push_back(std::move(id));
    });
    return result;
}

// The text does not tell its type, which must be kept beside it: 255 gives ff both as VT_I2 and as
// VT_I4. Types without a case here throw.
std::u16string EncodePropertyValue(const Variant& value)
{
    switch (value.Type()) {
    case VT_EMPTY:
        return {};
    case VT_I2:
        // Widened with its sign, so -1 gives ffffffff; the decoder cuts this back to 16 bits and
        // gets -1 again.
        return Hex(static_cast<std::uint32_t>(static_cast<std::int32_t>(value.I2())));
    case VT_I4:
        return Hex(static_cast<std::uint32_t>(value.I4()));
    case VT_ERROR:
        return Hex(static_cast<std::uint32_t>(value.Scode()));
    case VT_BOOL:
        return Hex(static_cast<std::uint32_t>(static_cast<std::int32_t>(value.Bool())));
    case VT_UI1:
        return Hex(value.UI1());
    case VT_R4:
    case VT_R8:
    case VT_DATE: {
        // Three types share the form of a double, low half first: 1.0 gives "0 3ff00000". Widening
        // a float is exact, so narrowing it on decoding restores the number.
        const double d = value.Type() == VT_R4 ? double(value.R4()) : value.Type() == VT_R8 ? value.R8() : value.Dt();
        std::int32_t low = 0, high = 0;
        SplitDouble(d, low, high);
        return Hex(static_cast<std::uint32_t>(low)) + u" " + Hex(static_cast<std::uint32_t>(high));
    }
    case VT_BSTR:
        return std::u16string(value.Str().View());
    default:
        Unsupported(value.Type());
    }
}

// Must support the same types, in the same form, as EncodePropertyValue. A numeric type with a
// text that has no digits decodes to 0, since ParseHex reports no error.
Variant DecodePropertyValue(int type, std::u16string_view text)
{
    Variant v;
    std::size_t pos = 0;
    switch (type) {
    case VT_EMPTY:
        return v;
    case VT_I2:
        v.SetI2(static_cast<std::int16_t>(ParseHex(text, pos)));
        return v;
    case VT_I4:
        v.SetI4(static_cast<std::int32_t>(ParseHex(text, pos)));
        return v;
    case VT_ERROR:
        v.SetError(static_cast<SCODE>(ParseHex(text, pos)));
        return v;
    case VT_BOOL:
        // The low 16 bits decide, and any nonzero value in them is true.
        v.SetBool(static_cast<std::int16_t>(ParseHex(text, pos)) != 0);
        return v;
    case VT_UI1:
        v.SetUI1(static_cast<std::uint8_t>(ParseHex(text, pos)));
        return v;
    case VT_R4:
    case VT_R8:
    case VT_DATE: {
        // Two statements fix the order, because each call moves pos on and the low half stands
        // first. As arguments of one call, they could be evaluated in either order.
        const std::uint32_t low = ParseHex(text, pos);
        const std::uint32_t high = ParseHex(text, pos);
        const double d = JoinDouble(static_cast<std::int32_t>(low), static_cast<std::int32_t>(high));
        if (type == VT_R4) v.SetR4(static_cast<float>(d));
        else if (type == VT_R8) v.SetR8(d);
        else v.SetDate(d);
        return v;
    }
    case VT_BSTR:
        v.SetStr(Bstr(text));
        return v;
    default:
        Unsupported(type);
    }
}

namespace {

// Writes the call whatever its published flag says; the choice lies with the callers. The three
// time pairs hold time elapsed until now, so a reader needs no clock in step with the writer's.
void WritePcall(CXmlWriter& w, const PublishedCallRecord& c, double now)
{
    w.OpenTag(u"pcall");
    WriteVersion(w);
    w.WriteAttribute(u"id", c.id);
    w.WriteAttribute(u"dn", c.displayName);
    w.WriteAttribute(u"address", c.address);
    w.WriteAttribute(u"kind", c.kind);
    w.WriteAttribute(u"cust_id", c.customerId);
    w.WriteAttribute(u"queue", c.queue);
    WriteTimePair(w, u"start_time", now - c.startTime);
    w.WriteAttribute(u"priority", c.priority);
    WriteBool01(w, u"incoming", c.incoming);
    w.WriteAttribute(u"url", c.url);
    w.WriteAttribute(u"party_numbers", c.partyNumbers);
    w.WriteAttribute(u"party_names", c.partyNames);
    w.WriteAttribute(u"op_mask", c.operationMask);
    w.WriteAttribute(u"state", c.state);
    w.WriteAttribute(u"parties", c.parties);
    w.WriteAttribute(u"call_id", c.callId);
    w.WriteAttribute(u"call_type", c.callType);
    WriteTimePair(w, u"call_time", now - c.callTime);
    WriteTimePair(w, u"cs_time", now - c.stateStartTime);
    w.EndEmptyTag();
}

} // namespace

std::u16string WritePublishedCalls(const std::vector<PublishedCallRecord>& calls, double now)
{
    // The count stands in the start tag, ahead of the items, so it must be known before the first
    // item is written. Both loops apply the same published test: three records with one
    // unpublished give a count of 2 and two elements.
    std::size_t count = 0;
    for (const PublishedCallRecord& c : calls) count += c.published ? 1 : 0;
    std::u16string out;
    CXmlWriter w(out);
    w.OpenTag(u"pcalls");
    w.WriteAttribute(u"count", static_cast<std::int32_t>(count));
    w.EndStartTag();
    for (const PublishedCallRecord& c : calls)
        if (c.published) WritePcall(w, c, now);
    w.CloseTag(u"pcalls");
    return out;
}

// The single element is the outermost one, with no list or count around it, and the published flag
// is not tested.
std::u16string WritePublishedCall(const PublishedCallRecord& call, double now)
{
    std::u16string out;
    CXmlWriter w(out);
    WritePcall(w, call, now);
    return out;
}

// An empty text leaves the settings untouched. The element may have any name, as only its version
// is checked, and everything comes from the attributes of this one start tag.
void ReadCallBackSettings(std::u16string_view text, CallBackSettings& settings)
{
    if (text.empty()) return;
    CXmlReader r(text);
    CXmlAttributes a;
    r.ReadStartTag(a, CXmlReader::TAG_REQUIRED);
    CheckVersion(a);
    // Both halves are looked up by name, so the order in which the two arguments are evaluated
    // does not matter. The joined value is taken as it stands, with no current time added.
    auto pair = [&](std::u16string_view name) {
        std::u16string n(name);
        return JoinDouble(a.GetLong(n + u"0"), a.GetLong(n + u"1"));
    };
    // Read whole before anything is kept: a missing attribute leaves the record as it was.
    CallBackSettings read;
    read.connectedPriority = a.GetLong(u"connected_priority");
    read.startTime = pair(u"start_time");
    read.endTime = pair(u"end_time");
    read.recurrenceType = a.GetLong(u"recurrence_type");
    read.recurrenceFlags = a.GetLong(u"recurrence_flags");
    read.recurrencePeriod = a.GetLong(u"recurrence_period");
    read.busyRedialTimeout = a.GetLong(u"busy_redial_timeout");
    read.noAnswerRedialTimeout = a.GetLong(u"noanswer_redial_timeout");
    read.noAnswerAttempts = a.GetLong(u"noanswer_attempts");
    read.busyAttempts = a.GetLong(u"busy_attempts");
    read.dailyNoAnswerAttempts = a.GetLong(u"daily_noanswer_attempts");
    read.dailyBusyAttempts = a.GetLong(u"daily_busy_attempts");
    read.firstDayNoAnswerAttempts = a.GetLong(u"first_day_noanswer_attempts");
    read.firstDayBusyAttempts = a.GetLong(u"first_day_busy_attempts");
    read.noAnswerPriorityDecrement = a.GetLong(u"noanswer_priority_decrement");
    read.busyPriorityDecrement = a.GetLong(u"busy_priority_decrement");
    read.noAnswerTimeout = a.GetLong(u"noanswer_timeout");
    read.dialingMode = a.GetLong(u"dialing_mode");
    settings = read;
}

// A property type that EncodePropertyValue does not support makes this throw, and the text built
// so far is lost with the local string.
std::u16string WriteNewRequestProps(const NewRequestProps& props)
{
    std::u16string out;
    CXmlWriter w(out);
    w.OpenTag(u"new_request_props");
    WriteVersion(w);
    w.WriteAttribute(u"id", props.id);
    w.WriteAttribute(u"dn", props.displayName);
    w.WriteAttribute(u"url", props.url);
    w.WriteAttribute(u"priority", props.priority);
    w.WriteAttribute(u"cust_id", props.customerId);
    w.EndStartTag();
    w.OpenTag(u"properties");
    w.WriteAttribute(u"count", static_cast<std::int32_t>(props.properties.size()));
    w.EndStartTag();
    for (const auto& [name, value] : props.properties) {
        // A VT_I4 property of 255 is written with type 3 and the text ff. The type attribute is
        // decimal, while the value is hex.
        const std::u16string text = EncodePropertyValue(value);
        w.OpenTag(u"property");
        w.WriteAttribute(u"id", name);
        w.WriteAttribute(u"type", static_cast<std::int32_t>(value.Type()));
        w.EndStartTag();
        WriteCdata(w, text);
        w.CloseTag(u"property");
    }
    w.CloseTag(u"properties");
    w.CloseTag(u"new_request_props");
    return out;
}

// Reads in the order WriteNewRequestProps writes: record attributes, then the list, then the end
// tags from the inside out. An empty text gets no special treatment, unlike in ReadListItems.
NewRequestProps ReadNewRequestProps(std::u16string_view text)
{
    NewRequestProps props;
    CXmlReader r(text);
    CXmlAttributes record;
    r.ReadStartTag(record, CXmlReader::TAG_REQUIRED | CXmlReader::TAG_EXPECT_NAME, u"new_request_props");
    CheckVersion(record);
    record.GetString(u"id", props.id);
    record.GetString(u"dn", props.displayName);
    record.GetString(u"url", props.url);
    record.GetLong(u"priority", props.priority);
    record.GetString(u"cust_id", props.customerId);
    // The properties list is required even when it has no entries. A record closed in its own
    // start tag cannot contain one, so it is refused with the name of the expected element.
    if (!record.HasContent()) ThrowComErrorFormat(E_FAIL, u"XML: element expected: '%1'", Bstr(u"properties"));
    CXmlAttributes list;
    const std::int32_t count = OpenList(r, list, u"properties");
    for (std::int32_t i = 0; i < count; ++i) {
        CXmlAttributes item;
        // Property elements are written without a version, so the tag is read directly; ReadItem
        // would refuse them.
        r.ReadStartTag(item, CXmlReader::TAG_REQUIRED);
        std::u16string name;
        item.GetString(u"id", name);
        const std::int32_t type = item.GetLong(u"type");
        // This also reads the property's end tag where there is one, so the loop must not read it
        // again.
        const std::u16string value = ReadCdataContent(r, item);
        // A repeated name keeps the later value. An unsupported type throws, and the caller gets
        // no partly filled record.
        props.properties[name] = DecodePropertyValue(type, value);
    }
    r.ReadEndTag(list);
    r.ReadEndTag(record);
    return props;
}

} // namespace KELvo::Acd::Desk
