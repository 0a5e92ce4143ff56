#include "Components/Acd/CallStats/VSDictionaries.h"

#include "Components/Acd/QueueEngine/RegistryKey.h"

namespace KELvo::CallStats {

using Platform::Bstr;

namespace {

// The name index of an id's kind, by the bits' precedence; -1 for an id without kind.
int KindIndex(std::int32_t id)
{
    static constexpr std::int32_t kKinds[] = {CallStatsKind_CustomerSession, CallStatsKind_AgentSession, CallStatsKind_Agent,
                                              CallStatsKind_Queue};
    for (int i = 0; i < 4; ++i)
        if (id & kKinds[i])
            return i;
    return -1;
}

std::u16string Folded(const Bstr& text) { return Acd::FoldRegistryKey(text.IsNull() ? u"" : text.Str()); }

bool ReadInt(BufferedFileReader& reader, std::int32_t& value)
{
    std::uint32_t n = 0;
    if (!reader.ReadNumber(n))
        return false;
    value = static_cast<std::int32_t>(n);
    return true;
}

} // namespace

void CVSEventDictionary::Add(std::int32_t id, const Bstr& name, const Bstr& description)
{
    const int kind = KindIndex(id);
    if (kind < 0 || Contains(id))
        return;
    changed = true;
    if (m_names[kind].emplace(Folded(name), id).second)
        m_entries.emplace(id, Entry{name, description});
}

std::int32_t CVSEventDictionary::FindId(std::int32_t kind, const Bstr& name) const
{
    const int index = KindIndex(kind);
    if (index < 0)
        return 0;
    const auto it = m_names[index].find(Folded(name));
    return it == m_names[index].end() ? 0 : it->second;
}

std::vector<Platform::Variant> CVSEventDictionary::GetEvents(std::int32_t kind) const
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

bool CVSEventDictionary::EventName(std::int32_t id, Bstr& name) const
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return false;
    name = it->second.name;
    return true;
}

bool CVSEventDictionary::EventDescription(std::int32_t id, Bstr& description) const
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return false;
    description = it->second.description;
    return true;
}

void CVSEventDictionary::Clear()
{
    m_entries.clear();
    for (auto& index : m_names)
        index.clear();
}

void CVSEventDictionary::ReadState(BufferedFileReader& reader)
{
    std::int32_t id = 0;
    Bstr name, description;
    while (ReadInt(reader, id) && reader.ReadString(name) && reader.ReadString(description))
        Add(id, name, description);
}

void CVSEventDictionary::WriteState(BufferedFileWriter& writer)
{
    for (const auto& [id, entry] : m_entries)
        if (!writer.WriteNumber(static_cast<std::uint32_t>(id)) || !writer.WriteString(entry.name) ||
            !writer.WriteString(entry.description))
            return;
}

void CVSQueueDirectory::Add(std::int32_t number, const CVSDirectory::Queue& queue)
{
    m_entries[number] = queue;
    m_byGuid[Folded(queue.queueId)] = number;
    changed = true;
}

bool CVSQueueDirectory::FindByGuid(std::u16string_view queueId, std::int32_t& number) const
{
    const auto it = m_byGuid.find(Acd::FoldRegistryKey(queueId));
    if (it == m_byGuid.end())
        return false;
    number = it->second;
    return true;
}

void CVSQueueDirectory::Clear()
{
    m_entries.clear();
    m_byGuid.clear();
}

void CVSQueueDirectory::ReadState(BufferedFileReader& reader)
{
    std::int32_t number = 0;
    CVSDirectory::Queue queue;
    const std::uint8_t* personal = nullptr;
    while (ReadInt(reader, number) && reader.ReadString(queue.queueId) && reader.ReadString(queue.name) &&
           (personal = reader.Read(1)) != nullptr) {
        queue.personal = *personal != 0;
        Add(number, queue);
    }
}

void CVSQueueDirectory::WriteState(BufferedFileWriter& writer)
{
    for (const auto& [number, queue] : m_entries) {
        const std::uint8_t personal = queue.personal ? 1 : 0;
        if (!writer.WriteNumber(static_cast<std::uint32_t>(number)) || !writer.WriteString(queue.queueId) ||
            !writer.WriteString(queue.name) || !writer.Write(&personal, 1))
            return;
    }
}

void CVSAgentDirectory::Add(std::int32_t number, const CVSDirectory::Agent& agent)
{
    m_entries[number] = agent;
    changed = true;
}

void CVSAgentDirectory::ReadState(BufferedFileReader& reader)
{
    std::int32_t number = 0;
    CVSDirectory::Agent agent;
    while (ReadInt(reader, number) && reader.ReadString(agent.loginName) && reader.ReadString(agent.displayName) &&
           ReadInt(reader, agent.kind))
        Add(number, agent);
}

void CVSAgentDirectory::WriteState(BufferedFileWriter& writer)
{
    for (const auto& [number, agent] : m_entries)
        if (!writer.WriteNumber(static_cast<std::uint32_t>(number)) || !writer.WriteString(agent.loginName) ||
            !writer.WriteString(agent.displayName) || !writer.WriteNumber(static_cast<std::uint32_t>(agent.kind)))
            return;
}

} // namespace KELvo::CallStats
