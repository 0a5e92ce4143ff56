#include "Components/MediaServer/VoxcoreConsole/Core/EditorServices.h"

#include "Components/MediaServer/msc/access_policies.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <ctime>

namespace msc {

std::vector<std::uint32_t> system_local_addresses()
{
    std::vector<std::uint32_t> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* at = list; at; at = at->ifa_next) {
        if (!at->ifa_addr || at->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(at->ifa_flags & IFF_UP) || (at->ifa_flags & IFF_LOOPBACK))
            continue;
        sockaddr_in address;
        std::memcpy(&address, at->ifa_addr, sizeof address);
        std::uint32_t octets = 0;
        std::memcpy(&octets, &address.sin_addr, sizeof octets);
        addresses.push_back(octets);
    }
    ::freeifaddrs(list);
    return addresses;
}

namespace {

std::u16string local_time_text(std::int64_t filetime)
{
    timestamp_data_policy::time_point when;
    if (!timestamp_data_policy::to_time_point(filetime, when))
        return {};
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    if (!::localtime_r(&seconds, &local))
        return {};
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::u16string(text, text + n);
}

} // namespace

std::shared_ptr<const editor_services> system_editor_services()
{
    auto services = std::make_shared<editor_services>();
    services->local_addresses = system_local_addresses;
    services->render_expiry = local_time_text;
    return services;
}

} // namespace msc
