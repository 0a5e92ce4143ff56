/*
 * Holds the editable values of agents, queues and their memberships, and works out what a save has
 * to send. Fields and properties come in pairs of current and read value: WriteChanges writes
 * those that differ, and ApplyResult brings the pairs together again once the server has answered.
 * Memberships are flagged as new or deleted instead, and CommitWritten settles the flags after
 * sending. Removed links leave the lookup lists at once but stay in the main list until then, so
 * that the deletion can still be written.
 */
#include "Components/Mmc/QueueConsole/ConfigurationItems.h"

#include <cmath>
#include <exception>

namespace KELvo::QueueConsole {

void SetNodeItem(CPropertyMap& map, std::u16string_view name, CPropertyMap* child)
{
    CPropertyMapItem item;
    item.SetNode(child);
    map.SetItem(name, item);
}

void SetStringItem(CPropertyMap& map, std::u16string_view name, std::u16string_view value)
{
    CPropertyMapItem item;
    item.SetString(TVMF_VT_STRING, value);
    map.SetItem(name, item);
}

void SetIntItem(CPropertyMap& map, std::u16string_view name, std::int32_t value)
{
    CPropertyMapItem item;
    item.SetInt(value);
    map.SetItem(name, item);
}

// Null means either no such item or an item of another type, so a caller that must tell a number
// from a missing item has to use FindItem, as ApplyObjects does.
CPropertyMap* FindNode(CPropertyMap& map, std::u16string_view name)
{
    CPropertyMapItem* item = map.FindItem(name);
    return item && item->Type() == TVMF_VT_NODE ? item->GetNode() : nullptr;
}

namespace {

// The text of the items, without an enclosing element.
std::u16string ItemsText(const CPropertyMap& map)
{
    std::u16string text;
    map.SaveXml(text);
    return text;
}

// Whether the text holds at least one property-map item.
bool IsPropertyMapText(std::u16string_view text)
{
    // Most values are plain words: only a text that starts with markup can hold items.
    const std::size_t first = text.find_first_not_of(u" \t\r\n");
    // A text of nothing but blanks ends here too, as does a name such as "Sales", without the cost
    // of a parse.
    if (first == std::u16string_view::npos || text[first] != u'<')
        return false;
    CPropertyMapPtr map(new CPropertyMap);
    try {
        map->LoadXml(text);
    } catch (const std::exception&) {
        // What was read before the fault still counts.
    }
    return map->GetCount() > 0;
}

} // namespace

// ---- property values ----

void CPropertyValue::SetFromItem(const CPropertyMapItem& item)
{
    type = item.Type();
    switch (item.Type()) {
    case TVMF_VT_INT:
        integer = readInteger = item.GetScalar();
        break;
    case TVMF_VT_STRING: {
        const std::u16string text(item.GetText());
        // Leaves the strings as they are: in a fresh value both are already empty and so equal.
        if (text.empty())
            break;
        if (IsPropertyMapText(text))
            type = TVMF_VT_NODE;
        // All four take the text, so GetString and GetNode both have an answer, and a later
        // SetString or SetNode is compared with what was read whichever of the two types it sets.
        string = readString = node = readNode = text;
        break;
    }
    case TVMF_VT_NODE:
        node = readNode = item.GetNode() ? ItemsText(*item.GetNode()) : std::u16string();
        break;
    case TVMF_VT_FLOAT:
        number = readNumber = item.GetFloat();
        break;
    // A value of any other type keeps that type, for which WriteChange and Changed do nothing, so
    // it is never sent back.
    default:
        break;
    }
}

// Copies every pair and not only that of the current type, so no older difference can show up when
// the type changes later.
void CPropertyValue::Commit()
{
    readString = string;
    readInteger = integer;
    readNumber = number;
    readNode = node;
}

// Only the pair of the current type is compared. The cases must match those of Changed:
// WriteProperties asks Changed first and would send an empty node if this method then wrote
// nothing.
void CPropertyValue::WriteChange(std::u16string_view name, CPropertyMap& out) const
{
    CPropertyMapItem item;
    switch (type) {
    case TVMF_VT_INT:
        if (integer == readInteger)
            return;
        item.SetInt(integer);
        break;
    case TVMF_VT_STRING:
        if (string == readString)
            return;
        item.SetString(TVMF_VT_STRING, string);
        break;
    case TVMF_VT_NODE:
        // The server takes a node property back as its text.
        if (node == readNode)
            return;
        item.SetString(TVMF_VT_STRING, node);
        break;
    case TVMF_VT_FLOAT:
        if (number == readNumber)
            return;
        item.SetFloat(number);
        break;
    default:
        return;
    }
    out.SetItem(name, item);
}

// ---- properties of an object ----

CPropertyValue& CItemWithProperties::Property(std::u16string_view name)
{
    auto it = m_properties.find(name);
    if (it == m_properties.end())
        it = m_properties.emplace(std::u16string(name), CPropertyValue()).first;
    return it->second;
}

std::u16string CItemWithProperties::GetString(std::u16string_view name) { return Property(name).string; }

void CItemWithProperties::SetString(std::u16string_view name, std::u16string_view value)
{
    // The read value is left alone so that the edit can be seen. Reading "A", then setting "B" and
    // then "A" again leaves nothing to send.
    CPropertyValue& v = Property(name);
    v.type = TVMF_VT_STRING;
    v.string = value;
}

std::int32_t CItemWithProperties::GetInt(std::u16string_view name) { return Property(name).integer; }

void CItemWithProperties::SetInt(std::u16string_view name, std::int32_t value)
{
    CPropertyValue& v = Property(name);
    v.type = TVMF_VT_INT;
    v.integer = value;
}

std::int32_t CItemWithProperties::GetDate(std::u16string_view name)
{
    // Cuts the fraction off towards zero, so 45000.75 gives 45000. The number has to fit into 32
    // bits.
    return static_cast<std::int32_t>(std::trunc(Property(name).number));
}

void CItemWithProperties::SetDate(std::u16string_view name, double value)
{
    CPropertyValue& v = Property(name);
    v.type = TVMF_VT_FLOAT;
    v.number = value;
}

void CItemWithProperties::SetNode(std::u16string_view name, const CPropertyMap& items)
{
    CPropertyValue& v = Property(name);
    v.type = TVMF_VT_NODE;
    v.node = ItemsText(items);
}

// Parses the text anew at each call. Editing the returned map does not change the property,
// because a save compares and sends the text; SetNode has to store the edited items.
CPropertyMapPtr CItemWithProperties::GetNode(std::u16string_view name)
{
    CPropertyValue& v = Property(name);
    v.parsed = CPropertyMapPtr(new CPropertyMap);
    try {
        v.parsed->LoadXml(v.node);
    } catch (const std::exception&) {
        // The items before the fault are what the node holds.
    }
    return v.parsed;
}

void CItemWithProperties::ReadProperties(const CPropertyMap& op)
{
    // The cast is there for GetAt; the map is only read.
    CPropertyMap& map = const_cast<CPropertyMap&>(op);
    for (std::size_t i = 0; i < map.GetCount(); ++i) {
        const CPropertyMapItem& item = map.GetAt(static_cast<std::ptrdiff_t>(i));
        if (item.HasName())
            Property(item.Name()).SetFromItem(item);
    }
}

void CItemWithProperties::CommitProperties()
{
    for (auto& [name, value] : m_properties)
        value.Commit();
}

bool CPropertyValue::Changed() const
{
    switch (type) {
    case TVMF_VT_INT: return integer != readInteger;
    case TVMF_VT_STRING: return string != readString;
    case TVMF_VT_NODE: return node != readNode;
    case TVMF_VT_FLOAT: return number != readNumber;
    default: return false;
    }
}

bool CItemWithProperties::PropertiesChanged() const
{
    for (const auto& [name, value] : m_properties)
        if (value.Changed())
            return true;
    return false;
}

void CItemWithProperties::WriteProperties(CPropertyMap& out) const
{
    // Most objects of a large call center are unchanged: they cost no map.
    if (!PropertiesChanged())
        return;
    CPropertyMapPtr op(new CPropertyMap);
    // Each value adds itself only if it changed, and the check above guarantees at least one, so
    // the node is never empty.
    for (const auto& [name, value] : m_properties)
        value.WriteChange(name, *op);
    SetNodeItem(out, u"OP", op.Get());
}

// ---- agents and queues ----

void CObjAgent::WriteChanges(CPropertyMap& changes) const
{
    if (displayName == readDisplayName && agentType == readAgentType && !PropertiesChanged())
        return;
    CPropertyMapPtr fields(new CPropertyMap);
    if (displayName != readDisplayName)
        SetStringItem(*fields, u"DN", displayName);
    if (agentType != readAgentType)
        SetIntItem(*fields, u"AgT", agentType);
    WriteProperties(*fields);
    if (fields->GetCount() > 0)
        SetNodeItem(changes, id, fields.Get());
}

namespace {

// A field named in the error node takes its read value back; any other becomes read.
template <class T>
void Settle(CPropertyMap* errors, std::u16string_view name, T& current, T& read)
{
    if (errors && errors->FindItem(name))
        current = read;
    else
        read = current;
}

} // namespace

void CObjAgent::ApplyResult(CPropertyMap* errors)
{
    Settle(errors, u"DN", displayName, readDisplayName);
    Settle(errors, u"AgT", agentType, readAgentType);
    CommitProperties();
}

void CObjQueue::WriteChanges(CPropertyMap& changes) const
{
    // Must name every field written below; a field missing from this test would not be sent when
    // it is the only one edited.
    if (displayName == readDisplayName && status == readStatus && agentLimit == readAgentLimit &&
        algorithmId == readAlgorithmId && algorithmData == readAlgorithmData && !PropertiesChanged())
        return;
    CPropertyMapPtr fields(new CPropertyMap);
    if (displayName != readDisplayName)
        SetStringItem(*fields, u"DN", displayName);
    if (status != readStatus)
        SetIntItem(*fields, u"AAS", status);
    if (agentLimit != readAgentLimit)
        SetIntItem(*fields, u"QDL", agentLimit);
    // The server takes the algorithm and its settings as one.
    if (algorithmId != readAlgorithmId || algorithmData != readAlgorithmData) {
        // If only the settings changed, the unchanged algorithm id goes out with them, and the
        // other way round.
        SetStringItem(*fields, u"AgID", algorithmId);
        SetStringItem(*fields, u"AgDt", algorithmData);
    }
    WriteProperties(*fields);
    if (fields->GetCount() > 0)
        SetNodeItem(changes, id, fields.Get());
}

// The names must be those used in WriteChanges, because the server's answer marks a refused field
// by its name.
void CObjQueue::ApplyResult(CPropertyMap* errors)
{
    Settle(errors, u"DN", displayName, readDisplayName);
    Settle(errors, u"AAS", status, readStatus);
    Settle(errors, u"QDL", agentLimit, readAgentLimit);
    Settle(errors, u"AgID", algorithmId, readAlgorithmId);
    Settle(errors, u"AgDt", algorithmData, readAlgorithmData);
    CommitProperties();
}

// ---- memberships ----

std::u16string CObjQueueAgentMap::Key(std::u16string_view queueId, std::u16string_view agentId)
{
    std::u16string key(queueId);
    // The separator keeps pairs apart: "1" with "23" and "12" with "3" would otherwise both give
    // "123".
    key.push_back(u'\0');
    key += agentId;
    return key;
}

// Keeps the link's place in both lists so that UnindexLink can erase it without a search. This
// needs containers whose iterators survive other insertions and removals, as a linked list's do.
void CObjQueueAgentMap::IndexLink(Entry& entry)
{
    if (entry.indexed)
        return;
    auto& q = m_byQueue[entry.link->queueId];
    entry.inQueue = q.insert(q.end(), entry.link);
    auto& a = m_byAgent[entry.link->agentId];
    entry.inAgent = a.insert(a.end(), entry.link);
    entry.indexed = true;
}

// Reads the ids through the link, so it must run while the link still exists. Lists left empty are
// removed, so the index holds only ids that have links.
void CObjQueueAgentMap::UnindexLink(Entry& entry)
{
    if (!entry.indexed)
        return;
    auto q = m_byQueue.find(entry.link->queueId);
    q->second.erase(entry.inQueue);
    if (q->second.empty())
        m_byQueue.erase(q);
    auto a = m_byAgent.find(entry.link->agentId);
    a->second.erase(entry.inAgent);
    if (a->second.empty())
        m_byAgent.erase(a);
    entry.indexed = false;
}

void CObjQueueAgentMap::AddRead(std::u16string_view queueId, std::u16string_view agentId)
{
    std::u16string key = Key(queueId, agentId);
    // A pair listed twice by the server is kept once.
    if (m_entries.count(key))
        return;
    Entry entry;
    entry.link = m_links.insert(m_links.end(), Link{std::u16string(queueId), std::u16string(agentId)});
    // Works on the entry inside the map and not on the local copy, since the places and the flag
    // have to be stored there.
    IndexLink(m_entries.emplace(std::move(key), entry).first->second);
}

void CObjQueueAgentMap::Add(std::u16string_view queueId, std::u16string_view agentId)
{
    std::u16string key = Key(queueId, agentId);
    auto it = m_entries.find(key);
    if (it != m_entries.end()) {
        // Adding back a link the server still has only takes the deletion mark off, so nothing is
        // sent. The link goes to the end of both lists: A, B, C becomes B, C, A after A is removed
        // and added.
        if (it->second.link->deleted) {
            it->second.link->deleted = false;
            IndexLink(it->second);
        }
        return;
    }
    Entry entry;
    entry.link = m_links.insert(m_links.end(), Link{std::u16string(queueId), std::u16string(agentId), true, false});
    IndexLink(m_entries.emplace(std::move(key), entry).first->second);
}

void CObjQueueAgentMap::Remove(std::u16string_view queueId, std::u16string_view agentId)
{
    auto it = m_entries.find(Key(queueId, agentId));
    if (it == m_entries.end())
        return;
    // Has to come before the erase below, because it needs the link's ids and its places in the
    // lists.
    UnindexLink(it->second);
    // The server never had this link, so it leaves no trace; one the server knows is only marked,
    // for WriteNode to send the deletion.
    if (it->second.link->isNew) {
        m_links.erase(it->second.link);
        m_entries.erase(it);
    } else {
        it->second.link->deleted = true;
    }
}

// Returns copies in the order of linking, so the caller may remove links while it goes through the
// result.
std::vector<std::u16string> CObjQueueAgentMap::Ids(const Index& index, std::u16string_view id, bool agents)
{
    std::vector<std::u16string> ids;
    auto it = index.find(std::u16string(id));
    if (it == index.end())
        return ids;
    ids.reserve(it->second.size());
    for (const auto& link : it->second)
        ids.push_back(agents ? link->agentId : link->queueId);
    return ids;
}

std::vector<std::u16string> CObjQueueAgentMap::AgentsOfQueue(std::u16string_view queueId) const
{
    return Ids(m_byQueue, queueId, true);
}

std::vector<std::u16string> CObjQueueAgentMap::QueuesOfAgent(std::u16string_view agentId) const
{
    return Ids(m_byAgent, agentId, false);
}

void CObjQueueAgentMap::Clear()
{
    // The entries and both indexes hold iterators into m_links, so the links themselves go last.
    m_entries.clear();
    m_byQueue.clear();
    m_byAgent.clear();
    m_links.clear();
}

// Groups the links by queue: new links of queue 7 with agents 1 and 2 give a node "7" holding the
// items "1" and "2", both with empty text. It goes through m_links because deleted links are no
// longer in the indexes.
void CObjQueueAgentMap::WriteNode(CPropertyMap& changes, std::u16string_view name, bool deletedLinks,
                                  const std::function<bool(std::u16string_view)>& queueKnown) const
{
    CPropertyMapPtr byQueue(new CPropertyMap);
    for (const Link& link : m_links) {
        // Links of a queue that queueKnown rejects are left out, whether new or deleted.
        if ((deletedLinks ? !link.deleted : !link.isNew) || !queueKnown(link.queueId))
            continue;
        CPropertyMap* agents = FindNode(*byQueue, link.queueId);
        if (!agents) {
            CPropertyMapPtr fresh(new CPropertyMap);
            SetNodeItem(*byQueue, link.queueId, fresh.Get());
            // Looked up again so that the agents are added to the node the map holds.
            agents = FindNode(*byQueue, link.queueId);
        }
        SetStringItem(*agents, link.agentId, u"");
    }
    if (byQueue->GetCount() > 0)
        SetNodeItem(changes, name, byQueue.Get());
}

// Called once the changes were sent, so that the next save does not repeat them. It does not look
// at refusals; SaveChanges asks for a new read when links were refused.
void CObjQueueAgentMap::CommitWritten()
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        Link& link = *it->second.link;
        link.isNew = false;
        if (link.deleted) {
            // A deleted link left the indexes in Remove, so no list still points to it. The link
            // goes before its entry, because the entry holds the iterator needed to erase it.
            m_links.erase(it->second.link);
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace KELvo::QueueConsole
