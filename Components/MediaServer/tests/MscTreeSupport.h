// What the configuration tree's cases share: keys and values written straight into the store,
// as another program or an older writer may have left them, and the tree as the settings
// tool exports it.
#pragma once
#include "Components/MediaServer/msc/configuration.h"
#include "Platform/Registry/Key.h"
#include "Platform/Registry/RegFile.h"
#include "Platform/Registry/Text.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <string>

namespace MscTree {

using Platform::Registry::Key;

// The key at the path below the configuration root ("" for the root), created when missing.
inline Key RawKey(const std::string& path)
{
    Key key;
    std::string full(msc::configuration_root_path);
    if (!path.empty())
        full += "\\" + path;
    EXPECT_EQ(Key::Root(Platform::Registry::RootKey::LocalMachine).Create(full, key), 0) << path;
    return key;
}

// The place of that key as the records see it, labelled by its last name.
inline msc::reg_record Place(const std::string& path)
{
    const std::size_t slash = path.rfind('\\');
    return {slash == std::string::npos ? path : path.substr(slash + 1), RawKey(path)};
}

// The export of the whole tree, the root's own path written "configuration": the case of the
// upper keys is that of whichever program made them first.
inline std::string ExportedTree()
{
    const std::string path = "HKEY_LOCAL_MACHINE\\" + std::string(msc::configuration_root_path);
    std::string text, message;
    if (Platform::Registry::ExportTree(path, text, message) != 0)
        return "export failed: " + message;
    const std::size_t open = text.find('['), close = text.find(']');
    const std::string stored = text.substr(open + 1, close - open - 1);
    EXPECT_EQ(Platform::Registry::Text::FoldName(stored), Platform::Registry::Text::FoldName(path));
    for (std::size_t at; (at = text.find(stored)) != std::string::npos;)
        text.replace(at, stored.size(), "configuration");
    return text;
}

} // namespace MscTree
