// Client data texts as a desktop or a configuration tool may send them: every reader must
// refuse what it cannot take with an error, and whatever it accepts must read back the same
// after it is written again.
#include "Components/Acd/AgentDesk/ClientDataXml.h"
#include "Platform/Com/ErrorInfo.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

using namespace KELvo::Acd::Desk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::u16string text(size / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
    // A NUL cannot stand in XML: written as a reference, it reads back as that reference.
    const bool carriesNul = text.find(u'\0') != std::u16string::npos;
    try {
        const StatusTable statuses = ReadStatuses(text);
        std::vector<StatusRecord> list;
        for (const auto& [name, s] : statuses) list.push_back(s);
        const StatusTable again = ReadStatuses(WriteStatuses(list));
        if (again.size() != statuses.size()) std::abort();
        for (const auto& [name, s] : statuses)
            if (!carriesNul && (again.at(name).displayName != s.displayName || again.at(name).id != s.id)) std::abort();
    } catch (const Platform::ComError&) {
    } catch (const std::out_of_range&) {
        std::abort();
    }
    try {
        ReadQueueExitCodes(text);
    } catch (const Platform::ComError&) {
    }
    try {
        ReadAgentButtons(text);
    } catch (const Platform::ComError&) {
    }
    try {
        const NewRequestProps props = ReadNewRequestProps(text);
        if (carriesNul) return 0;
        const NewRequestProps again = ReadNewRequestProps(WriteNewRequestProps(props));
        if (again.properties.size() != props.properties.size() || again.displayName != props.displayName) std::abort();
        for (const auto& [name, value] : props.properties)
            if (!(again.properties.at(name) == value) && value == value) std::abort();
    } catch (const Platform::ComError&) {
    }
    return 0;
}
