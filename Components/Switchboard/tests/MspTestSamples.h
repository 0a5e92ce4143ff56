// Samples for the media stream provider's tests: each notes its completion in a journal it
// shares with other test doubles, so one list shows the order of everything that happened.
#pragma once
#include "Components/Switchboard/Switchboard_MSP/SampleInterfaces.h"
#include "Components/Switchboard/Switchboard_MSP/MspCounters.h"
#include "Components/Switchboard/Switchboard_MSP/StreamInterfaces.h"
#include "Platform/Com/Object.h"
#include "Platform/Sync/KernelObjects.h"
#include "Testing/ChildProcess.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace KELvo::Msp::Tests {

// What the filter, the call and the samples were told, in one order.
struct Journal {
    std::mutex lock;
    std::vector<std::string> lines;
    Platform::HRESULT Note(std::string line)
    {
        std::lock_guard g(lock);
        lines.push_back(std::move(line));
        return Platform::S_OK;
    }
    std::vector<std::string> Take()
    {
        std::lock_guard g(lock);
        return std::exchange(lines, {});
    }
};

inline std::string Hex(Platform::HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
    return text;
}

class CTestSample final : public Platform::ComObject<CTestSample, _ISample> {
public:
    CTestSample(std::string name, std::shared_ptr<Journal> journal, std::uint32_t length, std::uint32_t valid)
        : name_(std::move(name)), journal_(std::move(journal)), buffer_(length), valid_(valid)
    {
    }
    Platform::HRESULT infoResult = Platform::S_OK;
    Platform::HRESULT GetInfo(std::uint32_t* length, std::uint8_t** buffer, std::uint32_t* valid) override
    {
        *length = static_cast<std::uint32_t>(buffer_.size());
        *buffer = buffer_.data();
        *valid = valid_;
        return infoResult;
    }
    Platform::HRESULT Confirm(Platform::HRESULT status, std::uint32_t valid) override
    {
        return journal_->Note("Confirm " + name_ + " " + Hex(status) + " " + std::to_string(valid));
    }
    Platform::HRESULT SetSink(_ISamplesSink*) override { return Platform::S_OK; }

private:
    std::string name_;
    std::shared_ptr<Journal> journal_;
    std::vector<std::uint8_t> buffer_;
    std::uint32_t valid_;
};

// The MSP call's event sink: each event as "Event <type> <cause> <hrError>", " terminal" when one is named.
class CEvents final : public Platform::ComObject<CEvents, IMSPEventSink> {
public:
    explicit CEvents(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    Platform::HRESULT PostEvent(MSP_CALL_EVENT type, MSP_CALL_EVENT_CAUSE cause, ITStream* stream, ITTerminal* terminal,
                      Platform::HRESULT error) override
    {
        return journal_->Note("Event " + std::to_string(type) + " " + std::to_string(cause) + " " + Hex(error) +
                              (stream ? "" : " no stream") + (terminal ? " terminal" : ""));
    }

private:
    std::shared_ptr<Journal> journal_;
};

// The state root the test program's counters were opened under (before any case ran).
const std::string& MspCountersRoot();

// A stream counter as a monitoring tool reads it: by name, in a program of its own (100 and
// more when it cannot). The reader is the test program run anew, not a forked copy: the
// engine's and the provider's threads allocate all the time, and a copy forked while one of
// them held the allocator's lock would hang.
inline int ReadMspCounterElsewhere(MspCounter counter)
{
    Testing::ChildProcess reader("MspCounterReader",
                                 {std::to_string(static_cast<std::uint32_t>(counter)), MspCountersRoot()});
    return reader.Join();
}

} // namespace KELvo::Msp::Tests
