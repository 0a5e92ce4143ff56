// How property names and values take the form the database keeps: names cut to what a
// parameter holds and folded for comparison, the storage type codes, strings cut into
// chunks and put together again, and the value forms clients see (the normalised value a
// write stores, the one-line backup text).
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/Com/Variant.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::ProfileStore {

using Platform::Bstr;
using Platform::HRESULT;
using Platform::Variant;

// The module's own codes, raised with the texts of its message table.
constexpr HRESULT kConnectionFailed = KELVO_HR(0xC0040100);
constexpr HRESULT kActionDenied = KELVO_HR(0xC0040400);
constexpr HRESULT kAccessDenied = KELVO_HR(0xC0040401);
constexpr HRESULT kArraysUnsupported = KELVO_HR(0xC0040402);

// Raises hr with the module's text for it, else with the English text given.
[[noreturn]] void ThrowStoreError(HRESULT hr, std::string_view englishText);

// Names, string chunks: at most this many UTF-16 units.
constexpr std::size_t kNameLength = 255;
constexpr std::size_t kChunkLength = 255;

// A name as the procedures receive it: null as empty, up to its first U+0000 (the name is
// a terminated buffer), then cut to 255 units; a cut never leaves half a surrogate pair.
std::u16string NameParameter(const Bstr& name);
std::u16string NameParameter(std::u16string_view name);

// The comparison form of a name: every letter in upper case (a fixed table, so the stored
// keys are the same in every process), one unit for one unit.
std::u16string FoldName(std::u16string_view name);

// Storage type codes.
constexpr char16_t kTypeString = u'S';
constexpr char16_t kTypeLong = u'D';
constexpr char16_t kTypeBool = u'B';

// The code a normalised value is stored under: S for VT_BSTR, B for VT_BOOL, D otherwise.
char16_t StorageType(const Variant& normalised);
// The 32-bit value a normalised non-string value is stored as: VT_UI4 keeps its bits, a
// boolean is widened with its sign (true is -1).
std::int32_t StoredLong(const Variant& normalised);

// The chunks a string element is stored as, in order: 255 units each but the last; each
// chunk as stored ends at its first U+0000, and a chunk that would end in the first half of
// a surrogate pair ends one unit earlier, so no chunk holds half a character. An empty
// text is one empty chunk.
std::vector<std::u16string> SplitChunks(std::u16string_view text);
// Appends a chunk read back: padded with blanks up to len units and cut at len, so blanks
// that a server dropped from the end of the stored text come back.
void AppendChunk(std::u16string& text, std::u16string_view stored, std::int32_t len);

// The value a write stores, changed in place: arrays are refused (kArraysUnsupported);
// VT_I4, VT_BSTR, VT_BOOL and VT_UI4 stay; everything else is converted to VT_I4 (its
// conversion failure raised, VT_NULL as DISP_E_TYPEMISMATCH; VT_EMPTY becomes 0).
void NormalizePropertyValue(Variant& value);

// The backup text of a value read from the store: a type letter and the value's text; a
// null text for VT_EMPTY. Arrays: E_NOTIMPL; other types: E_ABORT "Not supported property
// type".
Bstr VariantToBackupText(const Variant& value);
// The value of a backup text: S, D or B and the rest of the text; A is E_NOTIMPL; any other
// first character, an empty or a null text: E_ABORT "Not supported property type". The
// numbers convert as Automation converts text; their failure is raised.
void BackupTextToVariant(const Bstr& text, Variant* value);

} // namespace KELvo::ProfileStore
