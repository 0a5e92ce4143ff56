// A sink of the virtual PBX's line events for tests: it keeps the names of the lines it was
// told were created, from whatever thread the events come on.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/Object.h"

#include <mutex>
#include <string>
#include <vector>

namespace Testing {

class CLinesCreatedSink final : public Platform::ComObject<CLinesCreatedSink, KELvo::ISwitchboardEventNotification2> {
public:
    Platform::HRESULT OnShutdown2() override { return Platform::S_OK; }
    Platform::HRESULT OnLinesCreated(std::uint32_t count, KELvo::ISwitchboardLine** lines) override
    {
        std::lock_guard lock(mutex_);
        for (std::uint32_t i = 0; i < count; ++i) {
            Platform::Bstr name;
            if (lines && lines[i] && Platform::SUCCEEDED(lines[i]->get_Name(&name))) created_.push_back(name.Utf8());
        }
        return Platform::S_OK;
    }
    Platform::HRESULT OnLinesDeleted(std::uint32_t, KELvo::ISwitchboardLine**) override { return Platform::S_OK; }
    std::vector<std::string> Created()
    {
        std::lock_guard lock(mutex_);
        return created_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> created_;
};

} // namespace Testing
