// A storage format with the agent-state layout, for tests of the vertical storage and of
// what reads it: a main stream of 16-byte records {session number, event id, event DATE}
// ordered by time, then session, then event; a main-stream header extension naming the
// series' agent; and any further streams a test declares, each a folder and a record size.
#pragma once
#include "Components/Acd/CallStats/VerticalStorage/VerticalStorage.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Testing {

struct AgentStateRecord {
    std::int32_t session = 0;
    std::int32_t eventId = 0;
    double date = 0;
};
static_assert(sizeof(AgentStateRecord) == 16);

struct AgentHeader {
    std::uint32_t number = 0;
    std::u16string displayName, loginName;
    std::uint32_t kind = 0;
};

class AgentStateFormat final : public KELvo::CallStats::CStorageFormat {
public:
    explicit AgentStateFormat(std::u16string root) : root_(std::move(root)) {}

    // Further streams after the main one.
    std::vector<std::pair<std::u16string, std::uint32_t>> streams;
    // The agents whose series get a header extension, by series name.
    std::map<std::u16string, AgentHeader> agents;

    bool Less(const void* a, std::size_t, const void* b, std::size_t) const override
    {
        AgentStateRecord x, y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        if (x.date != y.date)
            return x.date < y.date;
        if (x.session != y.session)
            return static_cast<std::uint32_t>(x.session) < static_cast<std::uint32_t>(y.session);
        return static_cast<std::uint32_t>(x.eventId) < static_cast<std::uint32_t>(y.eventId);
    }
    std::size_t GetStreamCount() const override { return 1 + streams.size(); }
    std::u16string GetStreamInfo(std::size_t stream, std::uint32_t& recordSize) const override
    {
        if (stream == 0) {
            recordSize = sizeof(AgentStateRecord);
            return {};
        }
        recordSize = streams.at(stream - 1).second;
        return streams.at(stream - 1).first;
    }
    std::u16string GetStoragePath() const override { return root_; }
    std::size_t WriteHeaderExtension(std::size_t stream, const std::u16string& series, Platform::DATE, std::size_t size,
                                     std::uint8_t* buffer) const override
    {
        const auto agent = agents.find(series);
        if (stream != 0 || agent == agents.end())
            return 0;
        std::vector<std::uint8_t> bytes;
        auto number = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        };
        auto text = [&](const std::u16string& s) {
            number(static_cast<std::uint32_t>(s.size() * 2));
            for (char16_t c : s) {
                bytes.push_back(static_cast<std::uint8_t>(c));
                bytes.push_back(static_cast<std::uint8_t>(c >> 8));
            }
        };
        number(agent->second.number);
        text(agent->second.displayName);
        text(agent->second.loginName);
        number(agent->second.kind);
        if (buffer && size == bytes.size())
            std::memcpy(buffer, bytes.data(), bytes.size());
        return bytes.size();
    }

private:
    std::u16string root_;
};

// One appended record: the main record, and for each further stream the bytes the test gives.
class AgentStateSource final : public KELvo::CallStats::IRecordSource {
public:
    AgentStateRecord record;
    std::vector<std::vector<std::uint8_t>> values;

    std::uint32_t GetSize(std::size_t stream) const override
    {
        return stream == 0 ? sizeof record : static_cast<std::uint32_t>(values.at(stream - 1).size());
    }
    const void* GetData(std::size_t stream) const override { return stream == 0 ? static_cast<const void*>(&record) : values.at(stream - 1).data(); }
};

} // namespace Testing
