// The record sets over the statistics kept on disk: the agent-state series (one 16-byte
// record per state or repeated state, one series per agent and day) and the request series
// (one main record per customer session, a run of 24-byte event entries, with the session's
// values in parallel streams). Each is at the same time its current event and describes
// that event's agent and queue (and, for requests, its customer session) on the same
// object, from the series header and the connection's directory.
#pragma once
#include "Components/Acd/CallStats/StatisticsRecordset.h"
#include "Components/Acd/CallStats/VerticalStorage/StorageReaders.h"
#include "Components/Common/Module/ModuleLock.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace KELvo::CallStats {

// The agent-state series: one stream of {session number, event id, DATE} records; the
// main file's header names the series' agent.
class CAgentStateFormat : public CStorageFormat {
public:
    struct HeaderAgent {
        std::int32_t number = 0;
        Platform::Bstr displayName, loginName;
        std::int32_t kind = 0;
    };
    static constexpr std::uint32_t kRecordSize = 16;

    explicit CAgentStateFormat(std::u16string root) : m_root(std::move(root)) {}

    bool Less(const void* a, std::size_t sizeA, const void* b, std::size_t sizeB) const override;
    std::size_t GetStreamCount() const override { return 1; }
    std::u16string GetStreamInfo(std::size_t stream, std::uint32_t& recordSize) const override;
    std::u16string GetStoragePath() const override { return m_root; }
    // The agent of the series, for a series this format knows; nothing otherwise.
    std::size_t WriteHeaderExtension(std::size_t stream, const std::u16string& series, Platform::DATE date,
                                     std::size_t size, std::uint8_t* buffer) const override;

    // The agents of the series this format writes, by series name folded as the
    // distributor's registries fold names.
    std::map<std::u16string, HeaderAgent> agents;

private:
    std::u16string m_root;
};

// The request series: the events of one customer session as 24-byte entries {customer
// session, event id, agent number, 4 zero bytes, DATE}, then its address, identifier,
// type, start, display name and phone number (serialised VARIANTs) and customer id.
class CRequestStoreFormat : public CStorageFormat {
public:
    struct HeaderQueue {
        std::int32_t number = 0;
        Platform::Bstr queueId, name;
        bool personal = false;
    };
    static constexpr std::size_t kEntrySize = 24;
    static constexpr std::size_t kStreams = 8;

    explicit CRequestStoreFormat(std::u16string root) : m_root(std::move(root)) {}

    bool Less(const void* a, std::size_t sizeA, const void* b, std::size_t sizeB) const override;
    std::size_t GetStreamCount() const override { return recordSizes.empty() ? kStreams : recordSizes.size(); }
    std::u16string GetStreamInfo(std::size_t stream, std::uint32_t& recordSize) const override;
    std::u16string GetStoragePath() const override { return m_root; }
    // What `header` gives for the series; none without it.
    std::size_t WriteHeaderExtension(std::size_t stream, const std::u16string& series, Platform::DATE date,
                                     std::size_t size, std::uint8_t* buffer) const override;

    // The record size of each stream a writer's definition gives, the events' stream
    // first; empty: the eight streams the reader knows.
    std::vector<std::uint32_t> recordSizes;
    // A new series' header extension, the queue blob its name gives (size as
    // WriteHeaderExtension's); unset: no extension.
    std::function<std::size_t(std::size_t stream, const std::u16string& series, std::size_t size, std::uint8_t* buffer)> header;

private:
    std::u16string m_root;
};

// What a vertical-storage record set reads: the storage folder, the period [start, end),
// the storage names (a comma-separated list of patterns), the reader (one series after the
// other, or all series of a day merged in time order), and the connection's directory and
// event dictionary its records are described from.
struct VSRecordsetSource {
    std::u16string path;
    Platform::DATE start = 0, end = 0;
    std::u16string names;
    bool sequence = false;
    std::shared_ptr<const CVSDirectory> directory;
    std::shared_ptr<const CEventNameResolver> events;
};

// The common part of the two: the reader, the range and the positioning inside it.
class CVSRecordsetSource {
protected:
    void OpenReader(const CStorageFormat& format, const VSRecordsetSource& source);
    // The current main record of at least `minimum` bytes whose time (read by `time`) lies
    // in the range; skips the others. Null at the end.
    template <class Time>
    void Position(std::size_t minimum, Time time);

    std::unique_ptr<CStorageReader> m_reader;
    Platform::DATE m_start = 0, m_end = 0;
    const std::uint8_t* m_record = nullptr;
    std::size_t m_size = 0;
    std::shared_ptr<const CEventNameResolver> m_events;
};

class CAgentStateRecordset final
    : public CStatisticsRecordset<CAgentStateRecordset, Platform::DispatchImpl<ICallStatsAgentInfo>,
                                  Platform::DispatchImpl<ICallStatsQueueInfo>>,
      private CVSRecordsetSource {
public:
    CAgentStateRecordset() : m_format(u"") {}
    // Opens the reader and stands on the first record of the range.
    void Open(const VSRecordsetSource& source);

    Platform::HRESULT get_EventTime(Platform::DATE* v) override;
    Platform::HRESULT get_EventID(std::int32_t* v) override;
    Platform::HRESULT get_EventKind(CallStatsKind* v) override;
    // Also the agent info's number: the series header's agent.
    Platform::HRESULT get_AgentNumber(std::int32_t* v) override;
    Platform::HRESULT get_AgentSessionNumber(std::int32_t* v) override;
    Platform::HRESULT get_CustomerSessionNumber(std::int32_t* v) override;
    Platform::HRESULT get_AgentSessionInfo(ICallStatsAgentSessionInfo** v) override;
    Platform::HRESULT get_CustomerSessionInfo(ICallStatsCustomerSessionInfo** v) override;
    Platform::HRESULT get_AgentInfo(ICallStatsAgentInfo** v) override;
    // Also the queue info's number: an agent's state belongs to no queue.
    Platform::HRESULT get_QueueNumber(std::int32_t* v) override;
    Platform::HRESULT get_QueueInfo(ICallStatsQueueInfo** v) override;

    Platform::HRESULT get_AgentGUID(Platform::Bstr* v) override;
    Platform::HRESULT get_AgentName(Platform::Bstr* v) override;
    Platform::HRESULT get_AgentLoginName(Platform::Bstr* v) override;
    Platform::HRESULT get_AgentKind(CallStatsAgentKind* v) override;

    Platform::HRESULT get_QueueGUID(Platform::Bstr* v) override;
    Platform::HRESULT get_QueueName(Platform::Bstr* v) override;
    Platform::HRESULT IsPersonalQueue(Platform::VARIANT_BOOL* v) override;

    std::int32_t CurrentAgentNumber() const override;
    std::int32_t CurrentQueueNumber() const override { return 0; }
    const CEventNameResolver& Resolver() const override { return *m_events; }

private:
    void Advance() override;
    bool Exhausted() const override { return m_record == nullptr; }
    std::int32_t CurrentEventId() const override;
    // The current series' agent; a header without one gives number 0 and empty texts.
    CAgentStateFormat::HeaderAgent HeaderAgent() const;
    const CVSDirectory::Queue& DirectoryQueue() const;

    CModuleLock m_moduleLock;
    CAgentStateFormat m_format;
};

class CRequestRecordset final
    : public CStatisticsRecordset<CRequestRecordset, Platform::DispatchImpl<ICallStatsAgentInfo>,
                                  Platform::DispatchImpl<ICallStatsQueueInfo>,
                                  Platform::DispatchImpl<ICallStatsCustomerSessionInfo>>,
      private CVSRecordsetSource {
public:
    CRequestRecordset() : m_format(u"") {}
    void Open(const VSRecordsetSource& source);

    Platform::HRESULT get_EventTime(Platform::DATE* v) override;
    Platform::HRESULT get_EventID(std::int32_t* v) override;
    Platform::HRESULT get_EventKind(CallStatsKind* v) override;
    // Also the agent info's number: the entry's agent.
    Platform::HRESULT get_AgentNumber(std::int32_t* v) override;
    Platform::HRESULT get_AgentSessionNumber(std::int32_t* v) override;
    Platform::HRESULT get_CustomerSessionNumber(std::int32_t* v) override;
    Platform::HRESULT get_AgentSessionInfo(ICallStatsAgentSessionInfo** v) override;
    Platform::HRESULT get_CustomerSessionInfo(ICallStatsCustomerSessionInfo** v) override;
    Platform::HRESULT get_AgentInfo(ICallStatsAgentInfo** v) override;
    // Also the queue info's number: the series header's queue.
    Platform::HRESULT get_QueueNumber(std::int32_t* v) override;
    Platform::HRESULT get_QueueInfo(ICallStatsQueueInfo** v) override;

    Platform::HRESULT get_AgentGUID(Platform::Bstr* v) override;
    Platform::HRESULT get_AgentName(Platform::Bstr* v) override;
    Platform::HRESULT get_AgentLoginName(Platform::Bstr* v) override;
    Platform::HRESULT get_AgentKind(CallStatsAgentKind* v) override;

    Platform::HRESULT get_QueueGUID(Platform::Bstr* v) override;
    Platform::HRESULT get_QueueName(Platform::Bstr* v) override;
    Platform::HRESULT IsPersonalQueue(Platform::VARIANT_BOOL* v) override;

    Platform::HRESULT get_SessionNumber(std::int32_t* v) override;
    Platform::HRESULT get_SessionGUID(Platform::Bstr* v) override;
    Platform::HRESULT get_SessionType(Platform::Bstr* v) override;
    Platform::HRESULT get_SessionStartTime(Platform::DATE* v) override;
    Platform::HRESULT get_SessionEndTime(Platform::DATE* v) override;
    Platform::HRESULT get_SessionAddress(Platform::Bstr* v) override;
    Platform::HRESULT GetSessionProperty(const Platform::Bstr& name, Platform::Variant* v) override;
    Platform::HRESULT get_RequestCustomerID(Platform::Bstr* v) override;
    Platform::HRESULT get_LastQueueID(Platform::Bstr* v) override;

    std::int32_t CurrentAgentNumber() const override;
    std::int32_t CurrentQueueNumber() const override;
    const CEventNameResolver& Resolver() const override { return *m_events; }

private:
    void Advance() override;
    bool Exhausted() const override { return m_record == nullptr; }
    std::int32_t CurrentEventId() const override;
    const std::uint8_t* Entry() const { return m_record + m_entry * CRequestStoreFormat::kEntrySize; }
    CRequestStoreFormat::HeaderQueue HeaderQueue() const;
    const CVSDirectory::Agent& DirectoryAgent() const;
    // The session value of a stream as text; E_FAIL "Assertion failed - data" when the
    // stream has none.
    Platform::Bstr StreamText(std::size_t stream) const;
    Platform::Variant StreamVariant(std::size_t stream) const;

    CModuleLock m_moduleLock;
    CRequestStoreFormat m_format;
    std::size_t m_entry = 0;
};

// A VARIANT from its serialised form: a 16-bit type, then the value (text as a 32-bit byte
// length and UTF-16). False for a form that is cut short or of a type a stored session
// value cannot have.
bool ReadSerializedVariant(const std::uint8_t* bytes, std::size_t size, Platform::Variant& value);

} // namespace KELvo::CallStats
