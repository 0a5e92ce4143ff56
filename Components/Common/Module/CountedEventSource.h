// An event source of the suite's event log that a module keeps registered while anything
// of it holds it open: the first opening registers it (with the message table of the module
// this library is linked into), the last closing removes it. Events are written only while
// it is registered, and a failure to write one never becomes the writer's.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo {

class CCountedEventSource {
public:
    explicit CCountedEventSource(std::string_view name) : name_(name) {}
    CCountedEventSource(const CCountedEventSource&) = delete;
    CCountedEventSource& operator=(const CCountedEventSource&) = delete;

    void Open();
    void Close();
    // With the event type its id's severity gives; nothing when the source is not open.
    void Write(std::uint16_t category, std::uint32_t id, const std::vector<std::string>& inserts) noexcept;

private:
    const std::string_view name_;
    std::mutex mutex_;
    int openings_ = 0;  // guarded by mutex_
    bool open_ = false; // guarded by mutex_
};

} // namespace KELvo
