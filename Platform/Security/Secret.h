// Secrets (passwords, connection strings with credentials) kept in files of mode 0600.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace Platform::Security {

// Replaces the file with the secret at once: written to a new file of mode 0600 beside it,
// flushed, then renamed over it, so a reader sees the old secret or the new one, never a
// part, and never a file others can read. Raises SecurityError when it cannot.
void WriteSecretFile(const std::filesystem::path& path, std::string_view secret);

// Reads a secret file. Raises SecurityError when the file is missing, is a symbolic link or
// not a regular file, is owned by neither the process's (effective) user nor root, is
// larger than 1 MiB, or can be read or written by its group or others.
std::string ReadSecretFile(const std::filesystem::path& path);

} // namespace Platform::Security
