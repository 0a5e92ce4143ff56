// The objects of the call-center configuration as the console holds them: every field keeps
// its current value beside the value last read from the server, so that saving sends only
// what the administrator changed and a refused change can take its read value back.
#pragma once
#include "Components/Common/PropertyMap/PropertyMap.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace KELvo::QueueConsole {

// One named property of an object. Its type is the property map's type code; a code other
// than Int, String, Node and Float read from the server is kept but its value is not.
struct CPropertyValue {
    std::uint8_t type = TVMF_VT_EMPTY;
    std::u16string string, readString;
    std::int32_t integer = 0, readInteger = 0;
    double number = 0, readNumber = 0;
    std::u16string node, readNode; // property-map text of a Node property
    CPropertyMapPtr parsed;

    // Current and read value from an item of a read document.
    void SetFromItem(const CPropertyMapItem& item);
    // The current values become the read ones.
    void Commit();
    // Whether the current value differs from the read one.
    bool Changed() const;
    // Adds the item that tells the server the current value, when it differs from the read one.
    void WriteChange(std::u16string_view name, CPropertyMap& out) const;
};

class CItemWithProperties {
public:
    std::u16string GetString(std::u16string_view name);
    void SetString(std::u16string_view name, std::u16string_view value);
    std::int32_t GetInt(std::u16string_view name);
    void SetInt(std::u16string_view name, std::int32_t value);
    // Whole days of a Float property (dates are day numbers).
    std::int32_t GetDate(std::u16string_view name);
    void SetDate(std::u16string_view name, double value);
    void SetNode(std::u16string_view name, const CPropertyMap& items);
    // The current node text parsed; a text that does not parse gives the items read before
    // the fault.
    CPropertyMapPtr GetNode(std::u16string_view name);

    // Created empty on first use.
    CPropertyValue& Property(std::u16string_view name);
    const std::map<std::u16string, CPropertyValue, std::less<>>& Properties() const { return m_properties; }
    bool HasProperty(std::u16string_view name) const { return m_properties.find(name) != m_properties.end(); }

    // Every item of an OP node read from the server.
    void ReadProperties(const CPropertyMap& op);
    void ClearProperties() { m_properties.clear(); }
    void CommitProperties();
    bool PropertiesChanged() const;
    // OP with the changed properties, when there are any.
    void WriteProperties(CPropertyMap& out) const;

private:
    std::map<std::u16string, CPropertyValue, std::less<>> m_properties;
};

// Change tracking shared by queues and agents.
class CObjConfItem {
public:
    virtual ~CObjConfItem() = default;
    bool IsDeleted() const { return deleted; }
    bool IsNew() const { return isNew; }
    // Adds what differs from the read values (the node named by the object's id).
    virtual void WriteChanges(CPropertyMap& /*changes*/) const {}
    // Applies the object's error node (null: no error); fields named there take their read
    // value back, the others become read values.
    virtual void ApplyResult(CPropertyMap* /*errors*/) {}

    bool isNew = false;
    bool deleted = false;
};

class CObjAgent : public CItemWithProperties, public CObjConfItem {
public:
    std::u16string id, displayName, login;
    std::int32_t agentType = 0;
    std::u16string readDisplayName;
    std::int32_t readAgentType = 0;

    void WriteChanges(CPropertyMap& changes) const override;
    void ApplyResult(CPropertyMap* errors) override;
};

// The default agent-selection algorithm of a new queue.
inline constexpr char16_t kDefaultAlgorithmId[] = u"{8A88FEA7-B8EC-4525-8280-08E996438C79}";

class CObjQueue : public CItemWithProperties, public CObjConfItem {
public:
    std::u16string id, displayName;
    std::int32_t status = 0, agentLimit = 0;
    std::u16string algorithmId, algorithmData;
    bool psn = false; // hidden from the administrator's lists
    std::int32_t queueType = 0;
    bool qfs = false; // read only, never sent

    std::u16string readDisplayName;
    std::int32_t readStatus = 0, readAgentLimit = 0;
    std::u16string readAlgorithmId, readAlgorithmData;

    void WriteChanges(CPropertyMap& changes) const override;
    void ApplyResult(CPropertyMap* errors) override;
};

struct CObjAlgorithm {
    std::u16string id, displayName;
};

// A registered user who may be made an agent.
struct CObjKelvoUser {
    std::u16string id, displayName, login, phone;
};

// The links between queues and agents, unique per pair, with an index from each side.
class CObjQueueAgentMap {
public:
    struct Link {
        std::u16string queueId, agentId;
        bool isNew = false;
        bool deleted = false;
    };

    // A link read from the server (no flags); an existing one is left alone.
    void AddRead(std::u16string_view queueId, std::u16string_view agentId);
    void Add(std::u16string_view queueId, std::u16string_view agentId);
    void Remove(std::u16string_view queueId, std::u16string_view agentId);
    std::vector<std::u16string> AgentsOfQueue(std::u16string_view queueId) const;
    std::vector<std::u16string> QueuesOfAgent(std::u16string_view agentId) const;
    void Clear();
    std::size_t LinkCount() const { return m_links.size(); }

    // DQA and NQA of the links whose queue the predicate admits.
    template <class QueueKnown>
    void WriteChanges(CPropertyMap& changes, QueueKnown&& queueKnown) const;
    // After the changes went out: new links are links, deleted ones are gone.
    void CommitWritten();

private:
    using LinkList = std::list<Link>;
    using Index = std::unordered_map<std::u16string, std::list<LinkList::iterator>>;
    struct Entry {
        LinkList::iterator link;
        std::list<LinkList::iterator>::iterator inQueue, inAgent;
        bool indexed = false;
    };
    static std::u16string Key(std::u16string_view queueId, std::u16string_view agentId);
    void IndexLink(Entry& entry);
    void UnindexLink(Entry& entry);
    static std::vector<std::u16string> Ids(const Index& index, std::u16string_view id, bool agents);
    void WriteNode(CPropertyMap& changes, std::u16string_view name, bool deletedLinks,
                   const std::function<bool(std::u16string_view)>& queueKnown) const;

    LinkList m_links;
    std::unordered_map<std::u16string, Entry> m_entries;
    Index m_byQueue, m_byAgent;
};

template <class QueueKnown>
void CObjQueueAgentMap::WriteChanges(CPropertyMap& changes, QueueKnown&& queueKnown) const
{
    const std::function<bool(std::u16string_view)> known = queueKnown;
    WriteNode(changes, u"DQA", true, known);
    WriteNode(changes, u"NQA", false, known);
}

// Helpers for the documents: a Node item named `name` in `map` holding `child`.
void SetNodeItem(CPropertyMap& map, std::u16string_view name, CPropertyMap* child);
void SetStringItem(CPropertyMap& map, std::u16string_view name, std::u16string_view value);
void SetIntItem(CPropertyMap& map, std::u16string_view name, std::int32_t value);
// The Node item of that name, or null when there is none or it is of another type.
CPropertyMap* FindNode(CPropertyMap& map, std::u16string_view name);

} // namespace KELvo::QueueConsole
