/*
 * Reads the channel count from the machine's registry, creating the key when it is absent and
 * storing the default over a value that cannot be read.
 */
#include "Components/Acd/Outbound/Announcer/AnnouncerSettings.h"

#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Registry/Key.h"

#include <algorithm>

namespace KELvo::Announcer {

std::uint32_t ReadAnnouncerChannels()
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("Outbound"), key) != Reg::ERROR_SUCCESS)
        return kDefaultChannels;
    std::uint32_t channels = 0;
    if (key.QueryDword(kChannelsValueName, channels) != Reg::ERROR_SUCCESS) {
        key.SetDword(kChannelsValueName, kDefaultChannels);
        return kDefaultChannels;
    }
    // Only the result is capped, the stored value stays: 5000 gives 1000, and 0 passes as 0.
    return std::min(channels, kMaxChannels);
}

} // namespace KELvo::Announcer
