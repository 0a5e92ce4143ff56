/*
 * Reads the time limit for calls into other processes from the machine's settings and gives it to
 * the IPC layer, using the default when no value can be read.
 */
#include "Components/Orb/CallTimeoutSetting.h"

#include "Platform/Ipc/Connection.h"
#include "Platform/Registry/Key.h"

namespace KELvo::Orb {

namespace Reg = Platform::Registry;

namespace {

constexpr const char* kManagerKeyPath = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\ORB";
constexpr const char* kCallTimeoutValue = "CallTimeout";

} // namespace

std::chrono::milliseconds ReadCallTimeoutSetting()
{
    std::uint32_t value = kDefaultCallTimeoutMs;
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kManagerKeyPath, key) == 0) {
        if (key.QueryOrCreateDword(kCallTimeoutValue, kDefaultCallTimeoutMs, value) != 0) value = kDefaultCallTimeoutMs;
    } else if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kManagerKeyPath, key, Reg::KEY_READ) != 0 ||
               key.QueryDword(kCallTimeoutValue, value) != 0) {
        value = kDefaultCallTimeoutMs;
    }
    return std::chrono::milliseconds(value);
}

void ApplyCallTimeoutSetting()
{
    Platform::Ipc::SetCallTimeout(ReadCallTimeoutSetting());
}

} // namespace KELvo::Orb
