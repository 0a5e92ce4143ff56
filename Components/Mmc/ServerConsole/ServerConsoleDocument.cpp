/*
 * Turns the console document, a computer name and named values, into bytes and back. The layout is
 * the computer text, a 32-bit count, then for each property its name, a 16-bit type and the value,
 * with numbers in little-endian order. Writer and Reader must stay in step, as must WriteValue and
 * ReadValue, because nothing in the bytes marks where a field begins. The Reader checks lengths
 * before it uses them and refuses damaged input with STG_E_READFAULT.
 */
#include "Components/Mmc/ServerConsole/ServerConsoleDocument.h"

#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Stream.h"

#include <cstring>

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

class Writer {
public:
    template <class T>
    void Le(T value)
    {
        std::uint64_t v = 0;
        // Copies the bit pattern, not the numeric value, so float and double pass unchanged; T may
        // have at most 8 bytes.
        std::memcpy(&v, &value, sizeof(T));
        for (std::size_t i = 0; i < sizeof(T); ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void Text(std::u16string_view text)
    {
        if (text.empty()) {
            Le<std::uint32_t>(0);
            return;
        }
        // The length counts bytes and includes the terminating null: "AB" gives (2 + 1) * 2 = 6,
        // then 41 00 42 00 00 00. An empty text is a bare zero length with no terminator.
        Le(static_cast<std::uint32_t>((text.size() + 1) * 2));
        for (char16_t c : text) Le<std::uint16_t>(c);
        Le<std::uint16_t>(0);
    }
    std::vector<std::uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

// Being noreturn, it lets the readers go on after a check without a return value for the failed
// case.
[[noreturn]] void Refuse(const char* what)
{
    throw ComError(STG_E_READFAULT, std::string("The console document of the server management snap-in is damaged: ") + what);
}

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    template <class T>
    T Le()
    {
        // at_ never passes the end, so the subtraction cannot wrap; at_ + sizeof(T) is
        // deliberately not the form compared.
        if (bytes_.size() - at_ < sizeof(T)) Refuse("it ends too early");
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(bytes_[at_ + i]) << (8 * i);
        at_ += sizeof(T);
        T value;
        std::memcpy(&value, &v, sizeof(T));
        return value;
    }
    std::u16string Text()
    {
        const auto length = Le<std::uint32_t>();
        if (length == 0) return {};
        // Both length checks come before the loop, so a damaged length cannot make the text grow
        // beyond what the document holds.
        if (length % 2 != 0) Refuse("a text has an odd length");
        if (length > bytes_.size() - at_) Refuse("a text is longer than the document");
        std::u16string text;
        for (std::uint32_t i = 0; i < length / 2; ++i) text.push_back(static_cast<char16_t>(Le<std::uint16_t>()));
        // The length is even and not zero here, so there is at least one character and back() is
        // valid.
        if (text.back() != 0) Refuse("a text lacks its terminating null");
        text.pop_back();
        return text;
    }
    std::size_t Left() const { return bytes_.size() - at_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// Writes the type first, then the payload whose width ReadValue derives from that type. A new type
// needs a case in both functions.
void WriteValue(Writer& out, const Variant& value)
{
    const VARTYPE vt = value.Type();
    switch (vt) {
    case VT_I1: out.Le(vt), out.Le(value.I1()); return;
    case VT_UI1: out.Le(vt), out.Le(value.UI1()); return;
    case VT_I2: out.Le(vt), out.Le(value.I2()); return;
    case VT_UI2: out.Le(vt), out.Le(value.UI2()); return;
    case VT_BOOL: out.Le(vt), out.Le(value.Bool()); return;
    case VT_I4: out.Le(vt), out.Le(value.I4()); return;
    case VT_UI4: out.Le(vt), out.Le(value.UI4()); return;
    case VT_R4: out.Le(vt), out.Le(value.R4()); return;
    case VT_INT: out.Le(vt), out.Le(value.Int()); return;
    case VT_UINT: out.Le(vt), out.Le(value.UInt()); return;
    case VT_ERROR: out.Le(vt), out.Le(value.Scode()); return;
    case VT_R8: out.Le(vt), out.Le(value.R8()); return;
    case VT_CY: out.Le(vt), out.Le(value.Cy()); return;
    case VT_DATE: out.Le(vt), out.Le(value.Dt()); return;
    case VT_I8: out.Le(vt), out.Le(value.I8()); return;
    case VT_UI8: out.Le(vt), out.Le(value.UI8()); return;
    // An empty value still carries a zero-length text, four bytes which ReadValue has to consume
    // to stay aligned with the next property.
    case VT_EMPTY: out.Le(vt), out.Text({}); return;
    case VT_BSTR: out.Le(vt), out.Text(value.Str().View()); return;
    case VT_UNKNOWN:
    case VT_DISPATCH: throw ComError(E_INVALIDARG, "An object cannot be kept in the console document");
    default: {
        // Other types are kept as their text, so such a value comes back as a string and not in
        // its old type.
        Variant text;
        if (FAILED(ChangeType(text, value, VT_BSTR)))
            throw ComError(E_INVALIDARG, "A value without a text cannot be kept in the console document");
        out.Le<VARTYPE>(VT_BSTR), out.Text(text.Str().View());
        return;
    }
    }
}

Variant ReadValue(Reader& in)
{
    Variant v;
    switch (const auto vt = in.Le<VARTYPE>()) {
    case VT_I1: v.SetI1(in.Le<std::int8_t>()); break;
    case VT_UI1: v.SetUI1(in.Le<std::uint8_t>()); break;
    case VT_I2: v.SetI2(in.Le<std::int16_t>()); break;
    case VT_UI2: v.SetUI2(in.Le<std::uint16_t>()); break;
    // Any value but zero reads as true, whatever bit pattern was stored.
    case VT_BOOL: v.SetBool(in.Le<std::int16_t>() != 0); break;
    case VT_I4: v.SetI4(in.Le<std::int32_t>()); break;
    case VT_UI4: v.SetUI4(in.Le<std::uint32_t>()); break;
    case VT_R4: v.SetR4(in.Le<float>()); break;
    case VT_INT: v.SetInt(in.Le<std::int32_t>()); break;
    case VT_UINT: v.SetUInt(in.Le<std::uint32_t>()); break;
    case VT_ERROR: v.SetError(in.Le<std::int32_t>()); break;
    case VT_R8: v.SetR8(in.Le<double>()); break;
    case VT_CY: v.SetCy(in.Le<std::int64_t>()); break;
    case VT_DATE: v.SetDate(in.Le<double>()); break;
    case VT_I8: v.SetI8(in.Le<std::int64_t>()); break;
    case VT_UI8: v.SetUI8(in.Le<std::uint64_t>()); break;
    // The text is read only to move past it; v is already empty.
    case VT_EMPTY: in.Text(); break;
    case VT_BSTR: v = Variant(Bstr(in.Text())); break;
    case VT_UNKNOWN:
    case VT_DISPATCH: Refuse("it holds an object");
    default: (void)vt, Refuse("a value has a type the console does not keep");
    }
    return v;
}

} // namespace

std::vector<std::uint8_t> EncodeDocument(const CServerConsoleDocument& document)
{
    Writer out;
    out.Text(document.computer);
    out.Le(static_cast<std::uint32_t>(document.properties.size()));
    for (const auto& [name, value] : document.properties) {
        out.Text(name);
        WriteValue(out, value);
    }
    return out.Take();
}

CServerConsoleDocument DecodeDocument(std::span<const std::uint8_t> bytes)
{
    // Checked before anything is parsed, so an oversized document costs no work.
    if (bytes.size() > kDocumentSizeMax) Refuse("it is larger than a document can be");
    Reader in(bytes);
    CServerConsoleDocument document;
    document.computer = in.Text();
    // The least property is 4 + 2 = 6 bytes, so with 17 bytes left a count of 3 is refused (17 / 6
    // = 2) before the loop starts.
    const auto count = in.Le<std::uint32_t>();
    // Every property takes at least a name length and a value type.
    if (count > in.Left() / 6) Refuse("it counts more properties than it holds");
    for (std::uint32_t i = 0; i < count; ++i) {
        // Needs its own statement: in the assignment below the right side is evaluated first, so
        // the value would otherwise be read before the name. A name that occurs twice keeps its
        // last value.
        std::u16string name = in.Text();
        document.properties[std::move(name)] = ReadValue(in);
    }
    if (in.Left() != 0) Refuse("it holds bytes after its last property");
    return document;
}

void LoadDocumentInto(std::span<const std::uint8_t> bytes, CServerConsoleDocument& document)
{
    // Decodes everything into a separate document first, so damaged bytes raise before the
    // caller's document is touched.
    CServerConsoleDocument read = DecodeDocument(bytes);
    document.computer = std::move(read.computer);
    // Merges by name: values in the bytes replace those of the same name, and other properties
    // already in the document stay. The computer, by contrast, is replaced even by an empty name.
    for (auto& [name, value] : read.properties) document.properties[name] = std::move(value);
}

} // namespace KELvo::ServerConsole
