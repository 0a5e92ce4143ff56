/*
 * Keeps three in-memory lookups that put names to the numbers of events, queues and agents.
 * Entries come in through Add, either from a statistics record or from saved state, and in both
 * cases Add sets changed. Events and queues also keep a second map from folded text back to the
 * number, which has to stay in step with the entries. Saved state is a plain run of fields without
 * a count, so the ReadState and WriteState of a class must agree on the fields and their order.
 */
#include "Components/Acd/CallStats/VSDictionaries.h"

#include "Components/Acd/CallStats/InfoObjects.h"
#include "Components/Acd/QueueEngine/RegistryKey.h"

#include <cstring>

namespace KELvo::CallStats {

using Platform::Bstr;

namespace {

// The name index of an id's kind, by the bits' precedence; -1 for an id without kind.
int KindIndex(std::int32_t id)
{
    // An id carrying both the agent session and the agent bit gives 1, because the session is
    // tested first. Add and FindId both use this index, so they meet in the same name map.
    static constexpr std::int32_t kKinds[] = {CallStatsKind_CustomerSession, CallStatsKind_AgentSession, CallStatsKind_Agent,
                                              CallStatsKind_Queue};
    for (int i = 0; i < 4; ++i)
        if (id & kKinds[i])
            return i;
    return -1;
}

// The view owns nothing, so the Bstr has to outlive it.
std::u16string_view TextOf(const Bstr& text) { return text.IsNull() ? std::u16string_view() : std::u16string_view(text.Str()); }
// Keys are stored and looked up through the same fold; changing it on one side alone would make
// lookups miss.
std::u16string Folded(const Bstr& text) { return Acd::FoldRegistryKey(TextOf(text)); }

// Negative numbers survive the trip through the unsigned format: -1 is written as 0xFFFFFFFF and
// read back as -1. On failure `value` is left as it was.
bool ReadInt(BufferedFileReader& reader, std::int32_t& value)
{
    std::uint32_t n = 0;
    if (!reader.ReadNumber(n))
        return false;
    value = static_cast<std::int32_t>(n);
    return true;
}

} // namespace

void CEventDictionary::Add(std::int32_t id, const Bstr& name, const Bstr& description)
{
    const int kind = KindIndex(id);
    // The first registration of an id wins; later ones with another name are ignored, as are ids
    // without a kind bit.
    if (kind < 0 || Contains(id))
        return;
    changed = true;
    // A name belongs to one id within its kind, though the same name may appear under another
    // kind. An id whose name is already taken there gets no entry.
    if (m_names[kind].emplace(Folded(name), id).second)
        m_entries.emplace(id, Entry{name, description});
}

bool CEventDictionary::RegisterFromRecord(std::int32_t id, ICallStatsRecord* record)
{
    if (Contains(id))
        return false;
    Bstr name, description;
    record->get_EventName(&name);
    record->get_EventDescription(&description);
    Add(id, name, description);
    // True means the id was not known before this call; it does not tell whether Add kept it.
    return true;
}

// `kind` is read by the same precedence as an id, so with several bits set just one name map is
// searched. 0 can mean "not found" because Add refuses an id without kind bits.
std::int32_t CEventDictionary::FindId(std::int32_t kind, const Bstr& name) const
{
    const int index = KindIndex(kind);
    if (index < 0)
        return 0;
    const auto it = m_names[index].find(Folded(name));
    return it == m_names[index].end() ? 0 : it->second;
}

// The result is flat, three values per event: id, name, description. Two matching events give six
// elements. Unlike in FindId, `kind` is a mask here, and sharing one bit is enough.
std::vector<Platform::Variant> CEventDictionary::GetEvents(std::int32_t kind) const
{
    std::vector<Platform::Variant> events;
    for (const auto& [id, entry] : m_entries)
        if (id & kind) {
            events.emplace_back(id);
            events.emplace_back(entry.name);
            events.emplace_back(entry.description);
        }
    return events;
}

// On false `name` keeps what the caller had in it.
bool CEventDictionary::EventName(std::int32_t id, Bstr& name) const
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return false;
    name = it->second.name;
    return true;
}

bool CEventDictionary::EventDescription(std::int32_t id, Bstr& description) const
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return false;
    description = it->second.description;
    return true;
}

// Both sides must go together: a name left behind would still be found by FindId and would keep
// Add from registering it under a new id.
void CEventDictionary::Clear()
{
    m_entries.clear();
    for (auto& index : m_names)
        index.clear();
}

// Adds to what is already there and stops at the first field that cannot be read. An incomplete
// last record is dropped, while the ones before it stay.
void CEventDictionary::ReadState(BufferedFileReader& reader)
{
    std::int32_t id = 0;
    Bstr name, description;
    while (ReadInt(reader, id) && reader.ReadString(name) && reader.ReadString(description))
        Add(id, name, description);
}

// No count or end mark is written and the reader runs until a read fails, so nothing else may
// follow this data. The first failed write ends the loop without a report.
void CEventDictionary::WriteState(BufferedFileWriter& writer)
{
    for (const auto& [id, entry] : m_entries)
        if (!writer.WriteNumber(static_cast<std::uint32_t>(id)) || !writer.WriteString(entry.name) ||
            !writer.WriteString(entry.description))
            return;
}

// A known number gets its entry replaced. A GUID added again under another number then leads to
// the newer number.
void CQueueDirectory::Add(std::int32_t number, const CVSDirectory::Queue& queue)
{
    m_entries[number] = queue;
    m_byGuid[Folded(queue.queueId)] = number;
    changed = true;
}

// False for number 0 or a known queue. True is returned even when the record gave no usable queue
// information; nothing is added then, and a later record can try again.
bool CQueueDirectory::RegisterFromRecord(std::int32_t number, ICallStatsRecord* record)
{
    if (number == 0 || Contains(number))
        return false;
    Platform::ComPtr<ICallStatsQueueInfo> info;
    CVSDirectory::Queue queue;
    Platform::VARIANT_BOOL personal = Platform::VARIANT_FALSE;
    // All the fields must be obtained before the queue is added, so no half-filled entry gets in.
    if (Platform::SUCCEEDED(record->get_QueueInfo(info.Put())) && info && Platform::SUCCEEDED(info->get_QueueGUID(&queue.queueId)) &&
        Platform::SUCCEEDED(info->get_QueueName(&queue.name)) && Platform::SUCCEEDED(info->IsPersonalQueue(&personal))) {
        queue.personal = personal != Platform::VARIANT_FALSE;
        Add(number, queue);
    }
    return true;
}

// Finds the queue by the GUID in `text` and packs it into `buffer`. The result is the size needed,
// also when the buffer is null or too small and nothing is written, so the caller has to compare
// it with `size`.
std::size_t CQueueDirectory::GetQueueBlob(std::size_t part, const char16_t* text, std::size_t size, std::uint8_t* buffer) const
{
    if (part != 0 || !text)
        return 0;
    const std::u16string_view series(text);
    const std::size_t brace = series.find(u'{');
    std::int32_t number = 0;
    // Everything from the brace to the end of the text is taken as the GUID, so nothing may follow
    // it.
    if (brace == std::u16string_view::npos || !FindByGuid(series.substr(brace), number))
        return 0;
    // Add fills both maps and Clear empties both, so a number found by GUID has an entry here.
    const CVSDirectory::Queue& queue = m_entries.at(number);
    const std::u16string_view id = TextOf(queue.queueId), name = TextOf(queue.name);
    // The 13 fixed bytes are the number (4), two length fields (4 each) and the personal flag (1).
    // An id of 38 characters and a name of 5 need 13 + 2 * 43 = 99 bytes.
    const std::size_t blob = 13 + 2 * (id.size() + name.size());
    if (!buffer || size < blob)
        return blob;
    std::uint8_t* at = buffer;
    auto text16 = [&](std::u16string_view s) {
        // The length is in bytes, not characters, and no terminator follows the text.
        StoreNumber(at, static_cast<std::uint32_t>(s.size() * 2));
        std::memcpy(at + 4, s.data(), s.size() * 2);
        at += 4 + s.size() * 2;
    };
    StoreNumber(at, static_cast<std::uint32_t>(number));
    at += 4;
    text16(id);
    text16(name);
    *at = queue.personal ? 1 : 0;
    return blob;
}

std::vector<Platform::Variant> CQueueDirectory::GetQueues() const
{
    std::vector<Platform::Variant> queues;
    for (const auto& [number, entry] : m_entries) {
        auto info = CStatsQueueInfo::Make();
        info->number = number;
        info->queueId = entry.queueId;
        info->displayName = entry.name;
        info->personal = entry.personal;
        // Going through ICallStatsQueueInfo settles which IDispatch base the variant receives.
        queues.emplace_back(static_cast<Platform::IDispatch*>(static_cast<ICallStatsQueueInfo*>(info.Get())));
    }
    return queues;
}

// `number` is written only when the GUID is found.
bool CQueueDirectory::FindByGuid(std::u16string_view queueId, std::int32_t& number) const
{
    const auto it = m_byGuid.find(Acd::FoldRegistryKey(queueId));
    if (it == m_byGuid.end())
        return false;
    number = it->second;
    return true;
}

void CQueueDirectory::Clear()
{
    m_entries.clear();
    m_byGuid.clear();
}

void CQueueDirectory::ReadState(BufferedFileReader& reader)
{
    std::int32_t number = 0;
    CVSDirectory::Queue queue;
    const std::uint8_t* personal = nullptr;
    while (ReadInt(reader, number) && reader.ReadString(queue.queueId) && reader.ReadString(queue.name) &&
           (personal = reader.Read(1)) != nullptr) {
        // The flag byte is read last, and the null test in the loop condition comes before this
        // access.
        queue.personal = *personal != 0;
        Add(number, queue);
    }
}

void CQueueDirectory::WriteState(BufferedFileWriter& writer)
{
    for (const auto& [number, queue] : m_entries) {
        const std::uint8_t personal = queue.personal ? 1 : 0;
        if (!writer.WriteNumber(static_cast<std::uint32_t>(number)) || !writer.WriteString(queue.queueId) ||
            !writer.WriteString(queue.name) || !writer.Write(&personal, 1))
            return;
    }
}

void CAgentDirectory::Add(std::int32_t number, const CVSDirectory::Agent& agent)
{
    m_entries[number] = agent;
    changed = true;
}

// Known numbers are not skipped, unlike for events and queues, so a later record refreshes the
// agent's names. If the information or either name cannot be had, the existing entry stays.
void CAgentDirectory::RegisterFromRecord(std::int32_t number, ICallStatsRecord* record)
{
    Platform::ComPtr<ICallStatsAgentInfo> info;
    CVSDirectory::Agent agent;
    if (Platform::SUCCEEDED(record->get_AgentInfo(info.Put())) && info && Platform::SUCCEEDED(info->get_AgentLoginName(&agent.loginName)) &&
        Platform::SUCCEEDED(info->get_AgentName(&agent.displayName))) {
        // An agent whose kind cannot be told is an ordinary agent.
        CallStatsAgentKind kind = CallStatsAgentKind_Agent;
        if (Platform::SUCCEEDED(info->get_AgentKind(&kind)))
            agent.kind = kind;
        Add(number, agent);
    }
}

void CAgentDirectory::ReadState(BufferedFileReader& reader)
{
    std::int32_t number = 0;
    CVSDirectory::Agent agent;
    while (ReadInt(reader, number) && reader.ReadString(agent.loginName) && reader.ReadString(agent.displayName) &&
           ReadInt(reader, agent.kind))
        Add(number, agent);
}

// The kind goes last as a four-byte number, where ReadState expects it before it adds the agent.
void CAgentDirectory::WriteState(BufferedFileWriter& writer)
{
    for (const auto& [number, agent] : m_entries)
        if (!writer.WriteNumber(static_cast<std::uint32_t>(number)) || !writer.WriteString(agent.loginName) ||
            !writer.WriteString(agent.displayName) || !writer.WriteNumber(static_cast<std::uint32_t>(agent.kind)))
            return;
}

} // namespace KELvo::CallStats
