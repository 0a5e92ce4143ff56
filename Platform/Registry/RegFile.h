// The text form of a settings tree, for backups, administrators and tests.
//
//   KELVO Registry Export 1
//
//   [HKEY_LOCAL_MACHINE\Software\VORQUEN\Kelvo Communications Suite\CurrentVersion\Hosts]
//   @="unnamed value"
//   "Name"="text with \\ and \" escaped"
//   "Count"=dword:0000002a
//   "Big"=hex(b):00,00,00,00,01,00,00,00
//   "Path"=hex(2):25,00,48,00,00,00
//   "List"=hex(7):61,00,00,00,00,00
//   "Blob"=hex:01,02,03
//   "Odd"=hex(1234):ff
//
// The first line names the format. A key is a line in brackets with its full path; its values
// follow, one a line. Strings, names and the bytes of hex(1), hex(2) and hex(7) are UTF-16LE
// as the wide-character functions see them. A quoted string is REG_SZ with its terminator; in
// quotes, \\ is a backslash, \" a quote and \xHH a control character. Long hex lists continue
// on the next line after ",\". Lines starting with ';' are comments. On import, "[-path]"
// deletes a key with everything below it and "name"=- deletes a value. Import adds to what is
// there: keys and values not in the text are left alone.
#pragma once
#include "Platform/Registry/Types.h"

#include <string>
#include <string_view>

namespace Platform::Registry {

inline constexpr std::string_view kExportHeader = "KELVO Registry Export 1";

// "HKLM\a\b" or "HKEY_LOCAL_MACHINE\a\b" → root and the path below it.
LONG ParseFullKeyPath(std::string_view full, RootKey& root, std::string& path);

// The key and everything below it as text. `message` says what went wrong on failure.
LONG ExportTree(std::string_view fullKeyPath, std::string& text, std::string& message);

// Checks the whole text first and changes nothing when it is malformed (the message names the
// line); then applies it in order.
LONG ImportText(std::string_view text, std::string& message);

} // namespace Platform::Registry
