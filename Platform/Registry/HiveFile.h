// Where each hive's file lives and the permissions it is created with (README.md, "Where it
// lives"). Internal to the store: components use Key.h.
#pragma once
#include "Platform/Registry/Types.h"

#include <filesystem>

namespace Platform::Registry {

// The file of a root's hive; the classes root shares the machine's.
std::filesystem::path HiveFilePath(RootKey root);

// Creates the directory of a hive and the empty file with the hive's permissions (the
// machine's shared with the server's group, a user's private), whatever the umask, so they
// never exist, even for a moment, with wider ones. A hive that exists is only checked to be
// readable: whether it can be written is for the connection to find out. Nothing is made for
// the hive of a state root that no longer exists (ERROR_FILE_NOT_FOUND).
LONG PrepareHiveFile(const std::filesystem::path& file, bool machine);

} // namespace Platform::Registry
