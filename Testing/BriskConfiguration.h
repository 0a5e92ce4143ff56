// The hardware configuration that the simulated board runtime stands for, as the board tools
// would leave it below HKEY_LOCAL_MACHINE\Software\VORQUEN\Hardware\BRKConfiguration: the
// boards of group 1 (a name and a signature each) and the parameter keys of boards and trunks.
//
//   Testing::BriskConfiguration hw;            // an empty configuration key
//   hw.board(2, "Card2");                      // 1\2 with its name and "_Signature"
//   hw.parameters("1\\2\\10001\\0").SetDword("1f", 2048);
#pragma once
#include "Platform/Registry/Key.h"

#include <gtest/gtest.h>

#include <string>

namespace Testing {

class BriskConfiguration {
public:
    static constexpr const char* kPath = "Software\\VORQUEN\\Hardware\\BRKConfiguration";

    BriskConfiguration()
    {
        using Platform::Registry::Key;
        const Key machine = Key::Root(Platform::Registry::RootKey::LocalMachine);
        machine.DeleteTree(kPath);
        EXPECT_EQ(machine.Create(kPath, root_), Platform::ERROR_SUCCESS);
        Platform::Registry::Key group;
        EXPECT_EQ(root_.Create("1", group), Platform::ERROR_SUCCESS);
        group.SetString("", "Brisk boards");
        group.SetString("_Provider", "briskmp2");
        group.SetString("_Enumerator", "brisk");
    }

    const Platform::Registry::Key& root() const { return root_; }

    // The key of a board of group 1 (its number in hexadecimal), with its name and, unless
    // told otherwise, its signature.
    Platform::Registry::Key board(unsigned number, const std::string& name, bool signature = true)
    {
        Platform::Registry::Key key;
        char path[32];
        std::snprintf(path, sizeof path, "1\\%x", number);
        EXPECT_EQ(root_.Create(path, key), Platform::ERROR_SUCCESS);
        key.SetString("", name);
        if (signature)
            key.SetString("_Signature", "BRK-" + name);
        return key;
    }

    // A parameter key below the configuration key ("1\2\10001\0"), made when missing.
    Platform::Registry::Key parameters(const std::string& path)
    {
        Platform::Registry::Key key;
        EXPECT_EQ(root_.Create(path, key), Platform::ERROR_SUCCESS);
        return key;
    }

private:
    Platform::Registry::Key root_;
};

} // namespace Testing
