// What the snap-in keeps in the console document: the computer of the server it administers
// (empty for this computer) and the items' view settings by name. Little-endian:
//     name length (4, bytes with the terminating null; 0 for an empty name) name
//     count (4) { name, value type (2), value } in name order
// Values of 1, 2, 4 and 8 bytes are written as they are, strings in the name's form, every
// other value as its text (type VT_BSTR). No item keeps an object, so objects are never
// written nor read: a document from elsewhere cannot make the console create a class.
#pragma once
#include "Platform/Com/Variant.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace KELvo::ServerConsole {

struct CServerConsoleDocument {
    std::u16string computer;
    // Ordered by plain comparison of the UTF-16 code units, as it is written.
    std::map<std::u16string, Platform::Variant> properties;
};

// What GetSizeMax answers; a longer stream is no document of ours.
inline constexpr std::uint64_t kDocumentSizeMax = 0x100000;

// Raises a ComError (E_INVALIDARG) for an object value or one that has no text.
std::vector<std::uint8_t> EncodeDocument(const CServerConsoleDocument& document);
// Reads a whole document. Raises a ComError (STG_E_READFAULT with a description naming the
// fault) for a stream cut short or longer than what it holds, a name of odd length or without
// its terminator, a count beyond the bytes, or a value type it does not know; nothing of a
// refused document is taken.
CServerConsoleDocument DecodeDocument(std::span<const std::uint8_t> bytes);
// Loads bytes into document: the computer name replaced, properties read replacing those of
// the same name. On a refused document it raises and document is unchanged.
void LoadDocumentInto(std::span<const std::uint8_t> bytes, CServerConsoleDocument& document);

} // namespace KELvo::ServerConsole
