// The board configuration that names the simulated E1 card's ports as trace sources, as the
// board set-up of a real card would leave it below
// HKEY_LOCAL_MACHINE\Software\VORQUEN\Hardware\BRKConfiguration: device 0, whose _Enumerator
// "KelvoE1" stands for the card, its board 0 ("Card0") holding port k (type 10001, index k)
// named "Port<k>" with its control GUID as parameter 1.
//
//   Testing::WriteE1CardConfiguration("Simulated card", {{1, "{5B0E4C6A-...}"}});
#pragma once
#include "Platform/Registry/Key.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace Testing {

inline void WriteE1CardConfiguration(const std::string& device_name,
                                     const std::vector<std::pair<unsigned, std::string>>& ports)
{
    using Platform::Registry::Key;
    Key device, board;
    ASSERT_EQ(Key::Root(Platform::Registry::RootKey::LocalMachine)
                  .Create("Software\\VORQUEN\\Hardware\\BRKConfiguration\\0", device),
              0);
    device.SetString("", device_name);
    device.SetString("_Provider", "kelvo");
    device.SetString("_Enumerator", "KelvoE1");
    ASSERT_EQ(device.Create("0", board), 0);
    board.SetString("", "Card0");
    board.SetString("_Signature", "simulated");
    for (const auto& [index, guid] : ports) {
        char path[32];
        std::snprintf(path, sizeof path, "10001\\%X", index);
        Key port;
        ASSERT_EQ(board.Create(path, port), 0);
        port.SetString("", "Port" + std::to_string(index));
        port.SetString("1", guid);
    }
}

} // namespace Testing
