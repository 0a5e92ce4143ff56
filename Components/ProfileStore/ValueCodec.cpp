/*
 * Turns property names and values into the form the store keeps and back again, and raises every
 * failure as an exception. A value to be written goes through NormalizePropertyValue first,
 * because StorageType and StoredLong count on the few types it leaves. Strings are cut by
 * SplitChunks and rebuilt by calling AppendChunk once per chunk in the same order. Backup text is
 * a separate round trip between VariantToBackupText and BackupTextToVariant. No state is kept
 * between calls.
 */
#include "Components/ProfileStore/ValueCodec.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Registry/Text.h"

namespace KELvo::ProfileStore {

using namespace Platform;

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

[[noreturn]] void ThrowNotSupportedType() { ThrowComErrorDescription(E_ABORT, std::string_view("Not supported property type")); }

} // namespace

void ThrowStoreError(HRESULT hr, std::string_view englishText)
{
    const Bstr text = FormatMessageText(static_cast<std::uint32_t>(hr));
    if (!text.IsNull())
        ThrowComErrorDescription(hr, text);
    ThrowComErrorDescription(hr, englishText);
}

std::u16string NameParameter(std::u16string_view name)
{
    // Without a U+0000, find gives npos and substr keeps the whole name.
    name = name.substr(0, name.find(u'\0'));
    if (name.size() > kNameLength) {
        name = name.substr(0, kNameLength);
        // A longer name whose 255th unit is a high surrogate comes out 254 units long.
        if (IsHighSurrogate(name.back()))
            name.remove_suffix(1);
    }
    return std::u16string(name);
}

std::u16string NameParameter(const Bstr& name) { return NameParameter(name.View()); }

std::u16string FoldName(std::u16string_view name)
{
    std::u16string folded(name);
    for (char16_t& c : folded) {
        // Halves of a pair are left alone, so letters outside the basic plane keep their case.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const char32_t f = Registry::Text::FoldChar(c);
        // A folding that does not fit one ordinary unit is ignored, which keeps the length
        // unchanged.
        if (f <= 0xFFFF && !(f >= 0xD800 && f <= 0xDFFF))
            c = static_cast<char16_t>(f);
    }
    return folded;
}

char16_t StorageType(const Variant& normalised)
{
    switch (normalised.Type()) {
    case VT_BSTR: return kTypeString;
    case VT_BOOL: return kTypeBool;
    // Covers VT_I4 and VT_UI4, but would label any unnormalised type D as well.
    default: return kTypeLong;
    }
}

std::int32_t StoredLong(const Variant& normalised)
{
    switch (normalised.Type()) {
    case VT_BOOL: return normalised.Bool();
    // For example, 4294967295 is stored as -1.
    case VT_UI4: return static_cast<std::int32_t>(normalised.UI4());
    case VT_I4: return normalised.I4();
    default: ThrowNotSupportedType();
    }
}

std::vector<std::u16string> SplitChunks(std::u16string_view text)
{
    std::vector<std::u16string> chunks;
    std::size_t at = 0;
    do {
        std::size_t length = std::min(kChunkLength, text.size() - at);
        // 300 units give chunks of 255 and 45, or 254 and 46 when the 255th unit is a high
        // surrogate. The last chunk is never shortened, as nothing follows it.
        if (length == kChunkLength && at + length < text.size() && IsHighSurrogate(text[at + length - 1]))
            --length;
        std::u16string_view chunk = text.substr(at, length);
        chunks.emplace_back(chunk.substr(0, chunk.find(u'\0')));
        // Advances by the uncut length, so units after a U+0000 are skipped up to the next chunk's
        // start.
        at += length;
    } while (at < text.size());
    return chunks;
}

void AppendChunk(std::u16string& text, std::u16string_view stored, std::int32_t len)
{
    const std::size_t wanted = len > 0 ? static_cast<std::size_t>(len) : 0;
    // Stored "ab" with len 4 appends "ab" and two blanks, with len 1 just "a"; zero or a negative
    // len appends nothing.
    const std::size_t taken = std::min(wanted, stored.size());
    text.append(stored.substr(0, taken));
    text.append(wanted - taken, u' ');
}

void NormalizePropertyValue(Variant& value)
{
    if (value.IsArray())
        ThrowStoreError(kArraysUnsupported, "Arrays aren't longer supported");
    switch (value.Type()) {
    case VT_I4:
    case VT_BSTR:
    case VT_BOOL:
    case VT_UI4:
        return;
    default:
        break;
    }
    const HRESULT hr = ChangeType(value, value, VT_I4);
    if (FAILED(hr))
        ThrowComError(hr);
}

Bstr VariantToBackupText(const Variant& value)
{
    if (value.IsArray())
        ThrowComError(E_NOTIMPL);
    switch (value.Type()) {
    case VT_EMPTY:
        return Bstr();
    case VT_I4: {
        Variant text;
        const HRESULT hr = ChangeType(text, value, VT_BSTR);
        if (FAILED(hr))
            ThrowComError(hr);
        return Bstr(u"D" + std::u16string(text.Str().View()));
    }
    case VT_BSTR:
        return Bstr(u"S" + std::u16string(value.Str().View()));
    case VT_BOOL:
        return Bstr(value.Bool() != 0 ? u"B1" : u"B0");
    default:
        ThrowNotSupportedType();
    }
}

void BackupTextToVariant(const Bstr& text, Variant* value)
{
    // Cleared first and assigned only after a successful conversion, so a failure leaves the
    // caller's variant empty. "D42" gives VT_I4 42, and "S" alone gives an empty string.
    value->Clear();
    if (text.Empty())
        ThrowNotSupportedType();
    const std::u16string_view body = text.View().substr(1);
    VARTYPE target = VT_EMPTY;
    switch (text.View().front()) {
    case u'A':
        ThrowComError(E_NOTIMPL);
    case u'S':
        *value = Variant(Bstr(body));
        return;
    case u'D':
        target = VT_I4;
        break;
    case u'B':
        target = VT_BOOL;
        break;
    default:
        ThrowNotSupportedType();
    }
    Variant converted;
    const HRESULT hr = ChangeType(converted, Variant(Bstr(body)), target);
    if (FAILED(hr))
        ThrowComError(hr);
    *value = std::move(converted);
}

} // namespace KELvo::ProfileStore
