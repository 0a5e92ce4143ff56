/*
 * Defines how both kinds of series are sorted, laid out in streams and given a header, and walks
 * them as record sets. Open sets up the format, OpenReader builds the reader on it, and Position
 * looks for the first main record whose time lies in the period. Advance moves the reader and
 * calls Position again, so m_record is renewed after each move and is null at the end. The getters
 * decode the bytes at m_record on each call and take the remaining details from the series header,
 * the directory or the parallel streams at the reader's current record.
 */
#include "Components/Acd/CallStats/VSRecordsets.h"

#include "Components/Acd/QueueEngine/RegistryKey.h"

#include <algorithm>
#include <cstring>

namespace KELvo::CallStats {

using Platform::Bstr;
using Platform::HRESULT;

namespace {

// Bits 27 to 30 of an event id hold its kind and the bits below number the event: 0x08000005 &
// 0x78000000 gives kind 0x08000000.
constexpr std::int32_t kKindBits = 0x78000000;

// Keeps the 32 bits and only changes the sign reading, so 0xFFFFFFFF becomes -1. The caller must
// have made sure that four bytes are there.
std::int32_t Int32At(const std::uint8_t* at) { return static_cast<std::int32_t>(LoadNumber(at)); }

// Copies the bytes instead of casting the pointer, because a field inside a record or header need
// not be aligned for a double. The caller must have checked that eight bytes are there.
double DateAt(const std::uint8_t* at)
{
    double value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// UTF-16 bytes as the text they hold; an empty value is a null text.
Bstr TextOf(const std::uint8_t* bytes, std::size_t size)
{
    // One byte is no whole UTF-16 unit, so it gives a null text too. In longer values the division
    // drops an odd last byte: 5 bytes give two units.
    if (size < 2)
        return {};
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), bytes, text.size() * 2);
    return Bstr(std::move(text));
}

// The header extension's fields, read front to back; a field the bytes do not hold ends
// the reading, and the caller then reports the header as having no extension.
class ExtensionReader {
public:
    // With size 0 each read fails before it touches the pointer, so an absent extension needs no
    // test of its own in the callers.
    ExtensionReader(const std::uint8_t* at, std::size_t size) : m_at(at), m_left(size) {}
    bool Number(std::int32_t& value)
    {
        if (m_left < 4)
            return false;
        value = Int32At(m_at);
        Skip(4);
        return true;
    }
    // The text is stored as a byte count and then its UTF-16 bytes: a count of 6 with 10 bytes
    // left takes three units and leaves 4. When the count is negative or too large, its own four
    // bytes are already used up, so the caller must stop there, as the && chains in HeaderAgent
    // and HeaderQueue do.
    bool Text(Bstr& value)
    {
        std::int32_t length = 0;
        if (!Number(length) || length < 0 || static_cast<std::size_t>(length) > m_left)
            return false;
        value = TextOf(m_at, static_cast<std::size_t>(length));
        Skip(static_cast<std::size_t>(length));
        return true;
    }
    bool Byte(std::uint8_t& value)
    {
        if (m_left < 1)
            return false;
        value = *m_at;
        Skip(1);
        return true;
    }

private:
    // m_left is unsigned and would wrap round to a huge size if n were larger, so callers compare
    // n with m_left first.
    void Skip(std::size_t n)
    {
        m_at += n;
        m_left -= n;
    }
    const std::uint8_t* m_at;
    std::size_t m_left;
};

void AppendNumber(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    std::uint8_t bytes[4];
    StoreNumber(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

// The counterpart of ExtensionReader::Text: "ab" is written as the count 4 and four bytes. An
// empty text is just the count 0 and is read back as a null text.
void AppendText(std::vector<std::uint8_t>& out, const Bstr& text)
{
    const std::u16string& s = text.Str();
    AppendNumber(out, static_cast<std::uint32_t>(s.size() * 2));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    out.insert(out.end(), bytes, bytes + s.size() * 2);
}

// Returns the full length even when less was copied, so a caller can ask for the size with a null
// buffer and then call again. With 28 bytes to write and room for 10, it copies 10 and returns 28.
std::size_t CopyExtension(const std::vector<std::uint8_t>& bytes, std::size_t size, std::uint8_t* buffer)
{
    if (buffer)
        std::memcpy(buffer, bytes.data(), std::min(size, bytes.size()));
    return bytes.size();
}

// The noreturn mark matters to callers with a result type: the lambda in GetSessionProperty ends
// in this call without returning a value.
[[noreturn]] void ThrowNoData() { ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - data"); }

} // namespace

// --- formats -----------------------------------------------------------------------------

bool CAgentStateFormat::Less(const void* a, std::size_t sizeA, const void* b, std::size_t sizeB) const
{
    // Records shorter than 16 bytes are compared by size alone, which puts them before the whole
    // ones and keeps the field reads below inside the record.
    if (sizeA < kRecordSize || sizeB < kRecordSize)
        return sizeA < sizeB;
    const auto* x = static_cast<const std::uint8_t*>(a);
    const auto* y = static_cast<const std::uint8_t*>(b);
    const double dx = DateAt(x + 8), dy = DateAt(y + 8);
    // Time comes first, so that merging several series by this order gives one sequence in time.
    // Session number and event id only settle ties, and records equal in all three are equivalent.
    if (dx != dy)
        return dx < dy;
    if (Int32At(x) != Int32At(y))
        return Int32At(x) < Int32At(y);
    return LoadNumber(x + 4) < LoadNumber(y + 4);
}

std::u16string CAgentStateFormat::GetStreamInfo(std::size_t, std::uint32_t& recordSize) const
{
    recordSize = kRecordSize;
    return {};
}

std::size_t CAgentStateFormat::WriteHeaderExtension(std::size_t stream, const std::u16string& series, Platform::DATE,
                                                    std::size_t size, std::uint8_t* buffer) const
{
    // The map is keyed by folded names, so the series name has to be folded the same way before
    // the lookup. The record sets' own format object has no agents and therefore writes nothing.
    const auto it = agents.find(Acd::FoldRegistryKey(series));
    if (stream != 0 || it == agents.end())
        return 0;
    // The order number, display name, login name, kind is the one
    // CAgentStateRecordset::HeaderAgent reads, so both must change together. Two names of three
    // characters each give 4 + 10 + 10 + 4 = 28 bytes.
    std::vector<std::uint8_t> bytes;
    AppendNumber(bytes, static_cast<std::uint32_t>(it->second.number));
    AppendText(bytes, it->second.displayName);
    AppendText(bytes, it->second.loginName);
    AppendNumber(bytes, static_cast<std::uint32_t>(it->second.kind));
    return CopyExtension(bytes, size, buffer);
}

bool CRequestStoreFormat::Less(const void* a, std::size_t sizeA, const void* b, std::size_t sizeB) const
{
    // This test also protects the arithmetic below: with less than one whole entry, sizeA /
    // kEntrySize - 1 would wrap round.
    if (sizeA < kEntrySize || sizeB < kEntrySize)
        return sizeA < sizeB;
    const auto* x = static_cast<const std::uint8_t*>(a);
    const auto* y = static_cast<const std::uint8_t*>(b);
    // Finds the DATE of the last whole entry: for 72 bytes it lies at (3 - 1) * 24 + 16 = 64, and
    // a remainder short of 24 bytes is ignored. Sessions are thus ordered by their latest event,
    // then by their first, then by session number.
    const double lastX = DateAt(x + (sizeA / kEntrySize - 1) * kEntrySize + 16);
    const double lastY = DateAt(y + (sizeB / kEntrySize - 1) * kEntrySize + 16);
    if (lastX != lastY)
        return lastX < lastY;
    if (DateAt(x + 16) != DateAt(y + 16))
        return DateAt(x + 16) < DateAt(y + 16);
    return LoadNumber(x) < LoadNumber(y);
}

std::u16string CRequestStoreFormat::GetStreamInfo(std::size_t stream, std::uint32_t& recordSize) const
{
    // The position in this table is the stream number that the getters of CRequestRecordset pass
    // to the reader, such as 1 for the address and 7 for the customer id. Moving a name would make
    // them read other values.
    static const char16_t* const kFolders[kStreams] = {u"",          u"Address",     u"SessionID",   u"SessionType",
                                                       u"StartTime", u"DisplayName", u"PhoneNumber", u"CustomerID"};
    // Sizes given by a writer's definition win, and a stream beyond them gets 0. Otherwise only
    // stream 4, the start time, has a fixed size, the 8 bytes of a DATE; the events and the other
    // values vary in length.
    if (!recordSizes.empty())
        recordSize = stream < recordSizes.size() ? recordSizes[stream] : 0;
    else
        recordSize = stream == 4 ? 8 : 0;
    if (stream < kStreams)
        return kFolders[stream];
    // Parts beyond those the reader knows are kept by position.
    const std::string folder = "Part" + std::to_string(stream);
    // The name is plain ASCII, for example "Part9" for stream 9, so widening it character by
    // character is exact.
    return std::u16string(folder.begin(), folder.end());
}

std::size_t CRequestStoreFormat::WriteHeaderExtension(std::size_t stream, const std::u16string& series, Platform::DATE,
                                                      std::size_t size, std::uint8_t* buffer) const
{
    // Calling an empty std::function would throw, so the unset case is tested first.
    return header ? header(stream, series, size, buffer) : 0;
}

// --- the reader and the range ------------------------------------------------------------

void CVSRecordsetSource::OpenReader(const CStorageFormat& format, const VSRecordsetSource& source)
{
    m_start = source.start;
    m_end = source.end;
    m_events = source.events;
    std::u16string names = source.names;
    // Works on a copy, so the source keeps its names as given: a pattern "a\b" is handed to the
    // reader as "a_b".
    std::replace(names.begin(), names.end(), u'\\', u'_');
    if (source.sequence)
        m_reader = std::make_unique<CSequenceReader>();
    else
        m_reader = std::make_unique<CMergingReader>();
    m_reader->Open(format, m_start, m_end, names);
}

// Starts with the record the reader stands on and does not step past it first. Advance must
// therefore call MoveNext before this, or it would find the same record again.
template <class Time>
void CVSRecordsetSource::Position(std::size_t minimum, Time time)
{
    for (; !m_reader->IsEOF(); m_reader->MoveNext()) {
        std::size_t size = 0;
        const auto* record = static_cast<const std::uint8_t*>(m_reader->GetRecord(0, size));
        // The size test must precede time(), which reads up to the last of the `minimum` bytes: 8
        // to 15 in an agent state, 16 to 23 in a request.
        if (!record || size < minimum)
            continue;
        const double t = time(record);
        // The end is exclusive, so a record exactly at m_end belongs to the next period and
        // adjoining periods do not both report it. A record past the end does not stop the loop:
        // requests are sorted by their last entry but tested by their first, so a later one may
        // still begin in the period.
        if (m_start <= t && t < m_end) {
            m_record = record;
            m_size = size;
            return;
        }
    }
    // Exhausted tests this null, so it must be set when the reader runs out.
    m_record = nullptr;
    m_size = 0;
}

// --- agent states ------------------------------------------------------------------------

namespace {
double AgentRecordTime(const std::uint8_t* record) { return DateAt(record + 8); }
// The DATE of the first entry, behind three numbers and four zero bytes. It alone decides whether
// the whole session belongs to the period.
double RequestRecordTime(const std::uint8_t* record) { return DateAt(record + 16); }
} // namespace

void CAgentStateRecordset::Open(const VSRecordsetSource& source)
{
    // The constructor gave the format an empty root, so the real path has to be in place before
    // OpenReader passes the format to the reader.
    m_format = CAgentStateFormat(source.path);
    m_directory = source.directory;
    OpenReader(m_format, source);
    Position(CAgentStateFormat::kRecordSize, AgentRecordTime);
}

void CAgentStateRecordset::Advance()
{
    m_reader->MoveNext();
    Position(CAgentStateFormat::kRecordSize, AgentRecordTime);
}

// Makes no test for a missing record, so it may only be called while m_record is set.
std::int32_t CAgentStateRecordset::CurrentEventId() const { return Int32At(m_record + 4); }

// Decodes the header of the series the reader stands on at each call, so the agent changes along
// with the series when several are read.
CAgentStateFormat::HeaderAgent CAgentStateRecordset::HeaderAgent() const
{
    std::size_t size = 0;
    const std::uint8_t* extension = HeaderExtension(*m_reader, 0, size);
    ExtensionReader read(extension, size);
    CAgentStateFormat::HeaderAgent agent;
    if (read.Number(agent.number) && read.Text(agent.displayName) && read.Text(agent.loginName) && read.Number(agent.kind))
        return agent;
    // Returns a fresh value and not the partly filled one: if only the kind is cut off, number and
    // names are dropped as well.
    return {};
}

// A header of another version has no agent to tell of.
std::int32_t CAgentStateRecordset::CurrentAgentNumber() const
{
    try {
        // This accessor has no HRESULT to report a failure with, so a ComError raised while
        // reading the header becomes the number 0.
        return m_record ? HeaderAgent().number : 0;
    } catch (const Platform::ComError&) {
        return 0;
    }
}

// Looks up queue 0, the number get_QueueNumber reports for an agent state. Unless the directory
// holds an entry 0, the queue's identifier, name and personal flag therefore end in E_FAIL.
const CVSDirectory::Queue& CAgentStateRecordset::DirectoryQueue() const
{
    const CVSDirectory::Queue* queue = m_directory ? m_directory->FindQueue(0) : nullptr;
    if (!queue)
        ThrowComErrorDescription(Platform::E_FAIL, "The queue is not in the statistics directory.");
    return *queue;
}

HRESULT CAgentStateRecordset::get_EventTime(Platform::DATE* v)
{
    return Current(v, [&] { return AgentRecordTime(m_record); });
}
HRESULT CAgentStateRecordset::get_EventID(std::int32_t* v)
{
    return Current(v, [&] { return CurrentEventId(); });
}
HRESULT CAgentStateRecordset::get_EventKind(CallStatsKind* v)
{
    return Current(v, [&] { return static_cast<CallStatsKind>(CurrentEventId() & kKindBits); });
}
HRESULT CAgentStateRecordset::get_AgentNumber(std::int32_t* v)
{
    return Current(v, [&] { return HeaderAgent().number; });
}
HRESULT CAgentStateRecordset::get_AgentSessionNumber(std::int32_t* v)
{
    return Current(v, [&] { return Int32At(m_record); });
}
HRESULT CAgentStateRecordset::get_CustomerSessionNumber(std::int32_t* v)
{
    return Current(v, [] { return std::int32_t{0}; });
}
HRESULT CAgentStateRecordset::get_QueueNumber(std::int32_t* v)
{
    return Current(v, [] { return std::int32_t{0}; });
}
HRESULT CAgentStateRecordset::get_AgentSessionInfo(ICallStatsAgentSessionInfo**) { return Platform::E_NOTIMPL; }
HRESULT CAgentStateRecordset::get_CustomerSessionInfo(ICallStatsCustomerSessionInfo**) { return Platform::E_NOTIMPL; }
HRESULT CAgentStateRecordset::get_QueueInfo(ICallStatsQueueInfo**) { return Platform::E_NOTIMPL; }
HRESULT CAgentStateRecordset::get_AgentInfo(ICallStatsAgentInfo** v)
{
    // The agent info is this same object, with a reference added for the caller. It keeps no
    // snapshot: once the record set moves on, an info obtained earlier describes the new record's
    // agent.
    return Current(v, [&] {
        ICallStatsAgentInfo* self = this;
        self->AddRef();
        return self;
    });
}

HRESULT CAgentStateRecordset::get_AgentGUID(Bstr* v)
{
    return Current(v, [&] { return HeaderAgent().loginName; });
}
// The login name serves as the agent's identifier too, so both getters give the same text.
HRESULT CAgentStateRecordset::get_AgentLoginName(Bstr* v) { return get_AgentGUID(v); }
HRESULT CAgentStateRecordset::get_AgentName(Bstr* v)
{
    return Current(v, [&] { return HeaderAgent().displayName; });
}
HRESULT CAgentStateRecordset::get_AgentKind(CallStatsAgentKind* v)
{
    return Current(v, [&] { return static_cast<CallStatsAgentKind>(HeaderAgent().kind); });
}

HRESULT CAgentStateRecordset::get_QueueGUID(Bstr* v)
{
    return Current(v, [&] { return DirectoryQueue().queueId; });
}
HRESULT CAgentStateRecordset::get_QueueName(Bstr* v)
{
    return Current(v, [&] { return DirectoryQueue().name; });
}
HRESULT CAgentStateRecordset::IsPersonalQueue(Platform::VARIANT_BOOL* v)
{
    return Current(v, [&] { return DirectoryQueue().personal ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE; });
}

// --- requests ----------------------------------------------------------------------------

void CRequestRecordset::Open(const VSRecordsetSource& source)
{
    m_format = CRequestStoreFormat(source.path);
    m_directory = source.directory;
    OpenReader(m_format, source);
    // Entry() is computed from m_entry, so a set opened again must not keep the entry it last
    // stood on.
    m_entry = 0;
    Position(CRequestStoreFormat::kEntrySize, RequestRecordTime);
}

// Entries after a record's first are shown without a range test: a session that began in
// the period is reported whole.
void CRequestRecordset::Advance()
{
    // Moves on only if the next entry fits completely. With 72 bytes, entries 0 and 1 pass (48 and
    // 72 <= 72), and entry 2 fails (96 > 72), so the next main record is sought.
    if ((m_entry + 2) * CRequestStoreFormat::kEntrySize <= m_size) {
        ++m_entry;
        return;
    }
    m_entry = 0;
    m_reader->MoveNext();
    Position(CRequestStoreFormat::kEntrySize, RequestRecordTime);
}

std::int32_t CRequestRecordset::CurrentEventId() const { return Int32At(Entry() + 4); }

// Reads number, identifier, name and flag byte, the order in which the queue blob of
// CQueueDirectory is laid out. The queue belongs to the series, so it is the same for each entry
// of a session.
CRequestStoreFormat::HeaderQueue CRequestRecordset::HeaderQueue() const
{
    std::size_t size = 0;
    const std::uint8_t* extension = HeaderExtension(*m_reader, 0, size);
    ExtensionReader read(extension, size);
    CRequestStoreFormat::HeaderQueue queue;
    std::uint8_t personal = 0;
    if (read.Number(queue.number) && read.Text(queue.queueId) && read.Text(queue.name) && read.Byte(personal)) {
        queue.personal = personal != 0;
        return queue;
    }
    return {};
}

// The agent is taken from the entry, not the header, so it can differ between the events of one
// session.
std::int32_t CRequestRecordset::CurrentAgentNumber() const { return m_record ? Int32At(Entry() + 8) : 0; }
std::int32_t CRequestRecordset::CurrentQueueNumber() const
{
    try {
        return m_record ? HeaderQueue().number : 0;
    } catch (const Platform::ComError&) {
        return 0;
    }
}

// An entry holds only the agent's number; login name, display name and kind come from the
// directory. For an agent not listed there the number can still be read while these details fail.
const CVSDirectory::Agent& CRequestRecordset::DirectoryAgent() const
{
    const CVSDirectory::Agent* agent = m_directory ? m_directory->FindAgent(Int32At(Entry() + 8)) : nullptr;
    if (!agent)
        ThrowComErrorDescription(Platform::E_FAIL, "The agent is not in the statistics directory.");
    return *agent;
}

// Reads the given stream at the reader's current record, so all entries of a session share the
// value. Missing data raises the error, whereas data that is present but empty gives a null text.
Bstr CRequestRecordset::StreamText(std::size_t stream) const
{
    std::size_t size = 0;
    const void* data = m_reader->GetRecord(stream, size);
    if (!data)
        ThrowNoData();
    return TextOf(static_cast<const std::uint8_t*>(data), size);
}

Platform::Variant CRequestRecordset::StreamVariant(std::size_t stream) const
{
    std::size_t size = 0;
    const void* data = m_reader->GetRecord(stream, size);
    Platform::Variant value;
    // A value that is cut short or of an unsupported type is reported just like a missing one.
    if (!data || !ReadSerializedVariant(static_cast<const std::uint8_t*>(data), size, value))
        ThrowNoData();
    return value;
}

HRESULT CRequestRecordset::get_EventTime(Platform::DATE* v)
{
    // The entry's own time, which for later entries can lie at or after the end of the period.
    return Current(v, [&] { return DateAt(Entry() + 16); });
}
HRESULT CRequestRecordset::get_EventID(std::int32_t* v)
{
    return Current(v, [&] { return CurrentEventId(); });
}
HRESULT CRequestRecordset::get_EventKind(CallStatsKind* v)
{
    return Current(v, [&] { return static_cast<CallStatsKind>(CurrentEventId() & kKindBits); });
}
HRESULT CRequestRecordset::get_AgentNumber(std::int32_t* v)
{
    return Current(v, [&] { return Int32At(Entry() + 8); });
}
HRESULT CRequestRecordset::get_AgentSessionNumber(std::int32_t* v)
{
    return Current(v, [] { return std::int32_t{0}; });
}
HRESULT CRequestRecordset::get_CustomerSessionNumber(std::int32_t* v)
{
    return Current(v, [&] { return Int32At(Entry()); });
}
HRESULT CRequestRecordset::get_SessionNumber(std::int32_t* v) { return get_CustomerSessionNumber(v); }
HRESULT CRequestRecordset::get_QueueNumber(std::int32_t* v)
{
    return Current(v, [&] { return HeaderQueue().number; });
}
HRESULT CRequestRecordset::get_AgentSessionInfo(ICallStatsAgentSessionInfo**) { return Platform::E_NOTIMPL; }
HRESULT CRequestRecordset::get_CustomerSessionInfo(ICallStatsCustomerSessionInfo** v)
{
    // Customer session, agent and queue infos are all this one object with a reference added, and
    // each follows the record set to its next entry.
    return Current(v, [&] {
        ICallStatsCustomerSessionInfo* self = this;
        self->AddRef();
        return self;
    });
}
HRESULT CRequestRecordset::get_AgentInfo(ICallStatsAgentInfo** v)
{
    return Current(v, [&] {
        ICallStatsAgentInfo* self = this;
        self->AddRef();
        return self;
    });
}
HRESULT CRequestRecordset::get_QueueInfo(ICallStatsQueueInfo** v)
{
    return Current(v, [&] {
        ICallStatsQueueInfo* self = this;
        self->AddRef();
        return self;
    });
}

// Unlike in the agent-state series, the header names no agent here, so the agent getters depend on
// the directory.
HRESULT CRequestRecordset::get_AgentGUID(Bstr* v)
{
    return Current(v, [&] { return DirectoryAgent().loginName; });
}
HRESULT CRequestRecordset::get_AgentLoginName(Bstr* v) { return get_AgentGUID(v); }
HRESULT CRequestRecordset::get_AgentName(Bstr* v)
{
    return Current(v, [&] { return DirectoryAgent().displayName; });
}
HRESULT CRequestRecordset::get_AgentKind(CallStatsAgentKind* v)
{
    return Current(v, [&] { return static_cast<CallStatsAgentKind>(DirectoryAgent().kind); });
}

HRESULT CRequestRecordset::get_QueueGUID(Bstr* v)
{
    return Current(v, [&] { return HeaderQueue().queueId; });
}
// Gives the queue of the series header, whichever entry is current.
HRESULT CRequestRecordset::get_LastQueueID(Bstr* v) { return get_QueueGUID(v); }
HRESULT CRequestRecordset::get_QueueName(Bstr* v)
{
    return Current(v, [&] { return HeaderQueue().name; });
}
HRESULT CRequestRecordset::IsPersonalQueue(Platform::VARIANT_BOOL* v)
{
    return Current(v, [&] { return HeaderQueue().personal ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE; });
}

HRESULT CRequestRecordset::get_SessionAddress(Bstr* v)
{
    return Current(v, [&] { return StreamText(1); });
}
HRESULT CRequestRecordset::get_SessionGUID(Bstr* v)
{
    return Current(v, [&] { return StreamText(2); });
}
HRESULT CRequestRecordset::get_SessionType(Bstr* v)
{
    return Current(v, [&] { return StreamText(3); });
}
HRESULT CRequestRecordset::get_RequestCustomerID(Bstr* v)
{
    return Current(v, [&] { return StreamText(7); });
}
HRESULT CRequestRecordset::get_SessionStartTime(Platform::DATE* v)
{
    return Current(v, [&] {
        std::size_t size = 0;
        const void* data = m_reader->GetRecord(4, size);
        // The start time is stored as a bare DATE and not as a serialised VARIANT, so eight bytes
        // must be there before DateAt reads them.
        if (!data || size < 8)
            ThrowNoData();
        return DateAt(static_cast<const std::uint8_t*>(data));
    });
}
HRESULT CRequestRecordset::get_SessionEndTime(Platform::DATE*) { return Platform::E_NOTIMPL; }
HRESULT CRequestRecordset::GetSessionProperty(const Bstr& name, Platform::Variant* v)
{
    if (name.IsNull() || !v)
        return Platform::E_INVALIDARG;
    return Current(v, [&] {
        // Names are compared exactly, including case: "phonenumber" matches neither property and
        // ends in ThrowNoData, like a value that is missing.
        if (name.Str() == u"DisplayName")
            return StreamVariant(5);
        if (name.Str() == u"PhoneNumber")
            return StreamVariant(6);
        ThrowNoData();
    });
}

// --- serialised values -------------------------------------------------------------------

bool ReadSerializedVariant(const std::uint8_t* bytes, std::size_t size, Platform::Variant& value)
{
    using Platform::Variant;
    if (size < 2)
        return false;
    // The type is stored low byte first: the bytes 08 00 give 8, VT_BSTR. On each path that
    // returns false, value is left as it was.
    const auto type = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    const std::uint8_t* at = bytes + 2;
    const std::size_t left = size - 2;
    // Asks for at least n bytes, so surplus bytes after a value are accepted and ignored.
    auto fixed = [&](std::size_t n) { return left >= n; };
    switch (type) {
    case Platform::VT_EMPTY:
        value = Variant();
        return true;
    case Platform::VT_NULL:
        value = Variant::Null();
        return true;
    case Platform::VT_BSTR: {
        if (!fixed(4))
            return false;
        const std::uint32_t length = LoadNumber(at);
        // left is at least 4 here, so the subtraction cannot wrap. With a size of 12, 10 bytes
        // follow the type and the text may take up to 6 of them, three units.
        if (length > left - 4)
            return false;
        std::u16string text(length / 2, u'\0');
        std::memcpy(text.data(), at + 4, text.size() * 2);
        value = Variant(Bstr(std::move(text)));
        return true;
    }
    case Platform::VT_I4:
    case Platform::VT_ERROR:
    case Platform::VT_UI4:
    case Platform::VT_R4:
        if (!fixed(4))
            return false;
        // The four types share one size check, and the type then picks the setter, which also
        // gives the VARIANT its type.
        if (type == Platform::VT_I4)
            value.SetI4(Int32At(at));
        else if (type == Platform::VT_ERROR)
            value.SetError(Int32At(at));
        else if (type == Platform::VT_UI4)
            value.SetUI4(LoadNumber(at));
        else {
            float f = 0;
            std::memcpy(&f, at, 4);
            value.SetR4(f);
        }
        return true;
    case Platform::VT_I1:
    case Platform::VT_UI1:
        if (!fixed(1))
            return false;
        if (type == Platform::VT_I1)
            value.SetI1(static_cast<std::int8_t>(*at));
        else
            value.SetUI1(*at);
        return true;
    case Platform::VT_I2:
    case Platform::VT_UI2:
    case Platform::VT_BOOL: {
        if (!fixed(2))
            return false;
        // Put together low byte first, like the type. For VT_BOOL any value but 0 counts as true,
        // so 1 and 0xFFFF read alike.
        const auto n = static_cast<std::uint16_t>(at[0] | at[1] << 8);
        if (type == Platform::VT_I2)
            value.SetI2(static_cast<std::int16_t>(n));
        else if (type == Platform::VT_UI2)
            value.SetUI2(n);
        else
            value.SetBool(n != 0);
        return true;
    }
    case Platform::VT_R8:
    case Platform::VT_DATE:
    case Platform::VT_CY:
        if (!fixed(8))
            return false;
        // A currency value is a 64-bit integer in ten-thousandths, so 12345 means 1.2345. It is
        // copied as an integer, since reading it through DateAt would misinterpret the bits.
        if (type == Platform::VT_CY) {
            std::int64_t cy = 0;
            std::memcpy(&cy, at, 8);
            value.SetCy(cy);
        } else if (type == Platform::VT_R8)
            value.SetR8(DateAt(at));
        else
            value.SetDate(DateAt(at));
        return true;
    case Platform::VT_VARIANT:
        // A nested value starts with its own type. Each level has two bytes fewer to read, so the
        // recursion ends at the latest when the bytes run out.
        return ReadSerializedVariant(at, left, value);
    default:
        // Objects, records and arrays have no meaning in a stored session value.
        return false;
    }
}

} // namespace KELvo::CallStats
