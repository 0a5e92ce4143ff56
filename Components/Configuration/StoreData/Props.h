// The Props text: how one version of a configuration object is stored.
//
// A Props text is the concatenation of entries, in the order they were last written, with
// no header, separator or terminator:
//
//   ^<name^=<letter><value>^>
//
// where the letter is i (a signed decimal integer), s (a string, as it is) or r (the
// identity of another configuration object). There is no escaping, so a name or a string
// value holding one of the separators "^<", "^=", "^>" cannot be represented: writers
// refuse it (otherwise a value could add entries of its choice, such as "__ProgID").
//
// Reads match names without regard to the case of the letters a-z; removal matches them
// exactly. A malformed text is never repaired: every scan stops at the first incomplete
// entry and treats the rest as absent.
//
// The functions here work on the text alone; the cache entry that holds it, with its
// dirty flag, is StoreSession.h's.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::ConfigStore {

// Type letters of the entries.
constexpr char16_t kLetterInteger = u'i';
constexpr char16_t kLetterString = u's';
constexpr char16_t kLetterReference = u'r';

// Reserved properties: kept and written like any string property, but left out of the
// listings and kept by RemoveAllProperties.
constexpr std::u16string_view kObjectClassName = u"__objectclass";
constexpr std::u16string_view kSecurityDescriptorName = u"__sdescriptor";

// Identity of the root object, which the database must hold.
constexpr std::u16string_view kRootIdentity = u"{00000000-0000-0000-0000-000000000000}";

// Exactly one of the two reserved names (case counts).
bool IsReservedName(std::u16string_view name);

// Letters a-z become A-Z and A-Z become a-z respectively; every other character stays.
std::u16string UpperCase(std::u16string_view text);
std::u16string LowerCase(std::u16string_view text);

// An identity as the store keys and stores it: upper-cased.
inline std::u16string NormalizeIdentity(std::u16string_view identity) { return UpperCase(identity); }

// A property found in a text: its type letter and its value text as stored.
struct FoundProperty {
    char16_t letter = 0;
    std::u16string value;
};

// The first entry whose name equals `name` without regard to the case of a-z; nothing
// when there is none (the caller's E_CFG_PROPERTY_NOT_FOUND).
std::optional<FoundProperty> FindProperty(std::u16string_view props, std::u16string_view name);

// Removes the first entry named exactly `name`. False when nothing was removed: no such
// entry, an entry with no closing "^>", or a name that holds a separator (no entry can
// have such a name, and searching for it could match across entries).
bool RemoveProperty(std::u16string& props, std::u16string_view name);

// Removes the entry named exactly `name` and appends the new entry at the end. A name or
// value holding "^<", "^=" or "^>" is refused with ComError E_INVALIDARG and a
// description naming the name; the text is then unchanged.
void WriteProperty(std::u16string& props, std::u16string_view name, char16_t letter, std::u16string_view value);

// Throws ComError E_INVALIDARG when the name or value holds a separator; WriteProperty's
// check, for callers that must refuse before changing anything else.
void CheckRepresentable(std::u16string_view name, std::u16string_view value);

// Removes every entry except those named exactly "__objectclass" and "__sdescriptor".
void RemoveAllProperties(std::u16string& props);

// One entry of a listing.
struct PropertyEntry {
    std::u16string name;
    char16_t letter = 0;
    std::u16string value;

    friend bool operator==(const PropertyEntry&, const PropertyEntry&) = default;
};

// Every entry in text order, duplicates of a name included, reserved names left out.
// A letter other than i, s and r fails the whole listing with ComError E_NOTIMPL.
std::vector<PropertyEntry> ListProperties(std::u16string_view props);

// The value text of an integer: base 10, "-" for negative numbers, no leading zeros.
std::u16string IntegerText(std::int32_t value);

// The C library's decimal reading of an integer value text: optional leading white space
// and sign, digits up to the first non-digit, 0 when there are none; values beyond the
// 32-bit range are held at its ends.
std::int32_t ParseInteger(std::u16string_view text);

// Whether the text holds a reference to the identity: the letter r immediately followed
// by it (case counts).
bool ContainsReference(std::u16string_view props, std::u16string_view identity);

// A Props text kept with an index of its entries by name folded to lower case, so that a
// read costs the same however many entries the text holds. The index is built by one scan of
// the text at the first lookup or change, and kept while the text only grows by appended
// entries; any other change drops it and the next use builds it again. Every answer is the
// one the functions above give on Text(), malformed texts included.
class PropsText {
public:
    PropsText();
    explicit PropsText(std::u16string text);
    // A copy holds the text only; it builds its own index when used.
    PropsText(const PropsText& other);
    PropsText& operator=(const PropsText& other);
    PropsText(PropsText&&) noexcept;
    PropsText& operator=(PropsText&&) noexcept;
    ~PropsText();

    const std::u16string& Text() const
    {
        Settle();
        return text_;
    }
    operator std::u16string_view() const { return Text(); }

    // FindProperty, RemoveProperty, WriteProperty and RemoveAllProperties on the text.
    std::optional<FoundProperty> Find(std::u16string_view name) const;
    bool Remove(std::u16string_view name);
    void Write(std::u16string_view name, char16_t letter, std::u16string_view value);
    void RemoveAll();

    // A string entry that only grows (a collection's list of its element names, written again
    // at every element added) is kept apart from the text while it grows, so that each
    // addition costs what it adds, not the whole value. WriteGrowing is Write(name, 's', value)
    // and returns the token AppendString takes (0 when the entry could not be kept apart: the
    // text is malformed, the name is reserved, or another entry has the name). AppendString is
    // Write(name, 's', value + tail) for the value last written under the token; false,
    // changing nothing, when the entry is no longer apart. Any other use of the entry's name
    // and every use of the whole text (Text(), a copy) puts the entry into the text where
    // those writes would have left it.
    std::uint32_t WriteGrowing(std::u16string_view name, std::u16string_view value);
    bool AppendString(std::u16string_view name, std::uint32_t token, std::u16string_view tail);

    friend bool operator==(const PropsText& a, std::u16string_view b) { return a.Text() == b; }

private:
    struct Index;
    Index& Indexed() const;
    // The entry kept apart: it stands before text_[at], after every entry written before it.
    struct Growing {
        std::u16string name;
        std::u16string folded;
        std::u16string value;
        std::size_t at = 0;
        std::uint32_t token = 0;
        std::u16string Entry() const;
    };
    // The text with the entry kept apart in it, leaving both as they are.
    std::u16string WholeText() const;
    // Puts the entry kept apart into the text.
    void Settle() const;
    // Settles the entry kept apart when `name` could be its name.
    void SettleFor(std::u16string_view name) const;

    mutable std::u16string text_;
    mutable std::unique_ptr<Index> index_; // copies build their own
    mutable std::unique_ptr<Growing> growing_;
};

inline std::optional<FoundProperty> FindProperty(const PropsText& props, std::u16string_view name)
{
    return props.Find(name);
}
inline bool RemoveProperty(PropsText& props, std::u16string_view name) { return props.Remove(name); }
inline void WriteProperty(PropsText& props, std::u16string_view name, char16_t letter, std::u16string_view value)
{
    props.Write(name, letter, value);
}
inline void RemoveAllProperties(PropsText& props) { props.RemoveAll(); }

// The order of the identity sets (created, changed, deleted, parents): the user-locale
// comparison, which ignores case first and puts a lower-case letter before its
// upper-case form only when the texts are otherwise equal.
bool LocaleLess(std::u16string_view a, std::u16string_view b);
struct LocaleOrder {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const { return LocaleLess(a, b); }
};

} // namespace KELvo::ConfigStore
