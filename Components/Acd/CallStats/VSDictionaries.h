// The small dictionaries the statistics on disk keep beside their day files, each in its own
// state file of the storage folder: the events met ("events": id, name, description), the
// queues ("queue": number, identifier, name, personal flag) and the agents ("agent":
// number, login name, display name, kind). Names and identifiers are looked up without
// regard to case, the way the distributor's registries compare them.
#pragma once
#include "Components/Acd/CallStats/StatisticsRecordset.h"
#include "Components/Acd/CallStats/VerticalStorage/StateFile.h"
#include "Platform/Com/Variant.h"

#include <map>
#include <vector>

namespace KELvo::CallStats {

class CEventDictionary final : public CStateFile, public CEventNameResolver {
public:
    struct Entry {
        Platform::Bstr name, description;
    };

    // Stores an id of a kind under its name, unless the id is stored or the kind already
    // has the name (then the first id keeps it). An id without kind bits is never stored.
    void Add(std::int32_t id, const Platform::Bstr& name, const Platform::Bstr& description);
    bool Contains(std::int32_t id) const { return m_entries.contains(id); }
    // Offers an id met in a record with the record's name and description; true exactly when
    // the id was not stored before (an id without kind bits therefore stays new).
    bool RegisterFromRecord(std::int32_t id, ICallStatsRecord* record);
    // The id named so within the kind; 0 when none is.
    std::int32_t FindId(std::int32_t kind, const Platform::Bstr& name) const;
    // Id, name and description of every event sharing a bit with kind, by id.
    std::vector<Platform::Variant> GetEvents(std::int32_t kind) const;

    bool EventName(std::int32_t id, Platform::Bstr& name) const override;
    bool EventDescription(std::int32_t id, Platform::Bstr& description) const override;

private:
    std::u16string GetName() const override { return u"events"; }
    void Clear() override;
    void ReadState(BufferedFileReader& reader) override;
    void WriteState(BufferedFileWriter& writer) override;

    std::map<std::int32_t, Entry> m_entries;
    // One name index per kind bit: customer session, agent session, agent, queue.
    std::map<std::u16string, std::int32_t> m_names[4];
};

class CQueueDirectory final : public CStateFile {
public:
    void Add(std::int32_t number, const CVSDirectory::Queue& queue);
    bool Contains(std::int32_t number) const { return m_entries.contains(number); }
    // Learns a queue from the record's queue info; true exactly when the number is not 0
    // and was not stored before (a queue whose info cannot be read is not added).
    bool RegisterFromRecord(std::int32_t number, ICallStatsRecord* record);
    // The number of the queue with that identifier; false when none has it.
    bool FindByGuid(std::u16string_view queueId, std::int32_t& number) const;
    // The queue blob of part 0 of the series `text` names from its first "{" on: number,
    // identifier and name (each a byte count and UTF-16) and the personal flag. Its size,
    // written into buffer only when it has room; 0 for another part, no "{" or an unknown
    // queue.
    std::size_t GetQueueBlob(std::size_t part, const char16_t* text, std::size_t size, std::uint8_t* buffer) const;
    // One queue info object (VT_DISPATCH) per queue, by number.
    std::vector<Platform::Variant> GetQueues() const;
    const std::map<std::int32_t, CVSDirectory::Queue>& Entries() const { return m_entries; }

private:
    std::u16string GetName() const override { return u"queue"; }
    void Clear() override;
    void ReadState(BufferedFileReader& reader) override;
    void WriteState(BufferedFileWriter& writer) override;

    std::map<std::int32_t, CVSDirectory::Queue> m_entries;
    std::map<std::u16string, std::int32_t> m_byGuid;
};

class CAgentDirectory final : public CStateFile {
public:
    // Adds or replaces the agent's entry.
    void Add(std::int32_t number, const CVSDirectory::Agent& agent);
    bool Contains(std::int32_t number) const { return m_entries.contains(number); }
    // Learns an agent from the record's agent info (login name, display name, kind); an
    // agent whose info cannot be read is not added.
    void RegisterFromRecord(std::int32_t number, ICallStatsRecord* record);
    const std::map<std::int32_t, CVSDirectory::Agent>& Entries() const { return m_entries; }

private:
    std::u16string GetName() const override { return u"agent"; }
    void Clear() override { m_entries.clear(); }
    void ReadState(BufferedFileReader& reader) override;
    void WriteState(BufferedFileWriter& writer) override;

    std::map<std::int32_t, CVSDirectory::Agent> m_entries;
};

} // namespace KELvo::CallStats
