// The stored text of a rule set. A rule set travels as one text: "<Version>10" and eight
// sections "<Name>" holding their records, every field ended by '#', strings written as
// their length, '#', the characters and '#' (so the characters may hold '#', '<' and '>').
// Texts of version 4 (and header-less texts, read as version 10) are still read; packing
// always writes version 10.
#pragma once
#include "Platform/Com/Bstr.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace KELvo::PersonalRules {

class CRuleSet;

// The primitives the record classes write and read themselves with. A read that meets a
// field it cannot read throws CPackerFault.
class CPacker {
public:
    virtual ~CPacker() = default;
    virtual bool ReadBool() = 0;
    virtual std::int32_t ReadLong() = 0;
    virtual Platform::Bstr ReadString() = 0;
    virtual void WriteBool(bool value) = 0;
    virtual void WriteLong(std::int32_t value) = 0;
    virtual void WriteString(const Platform::Bstr& value) = 0;
};

// A field that cannot be read: where in the text it starts.
struct CPackerFault {
    std::size_t position;
};

// What an unpacking found: the version of the text, whether that version is read, and where
// reading stopped short of the text's end (nothing when it was read to the end).
struct UnpackOutcome {
    unsigned version = 10;
    bool versionAccepted = true;
    std::optional<std::size_t> faultAt;

    bool Complete() const { return versionAccepted && !faultAt; }
};

class _CPacker : public CPacker {
public:
    virtual void Pack(const CRuleSet& rules) = 0;
    virtual UnpackOutcome Unpack(CRuleSet& rules) = 0;
    virtual Platform::Bstr GetText() const = 0;
};

class CProfileStorePacker final : public _CPacker {
public:
    static constexpr unsigned kVersion = 10;

    CProfileStorePacker() = default;                            // for packing
    explicit CProfileStorePacker(std::u16string_view text) : m_text(text) {} // for unpacking

    unsigned Version() const { return m_version; }
    // Whether a reader of version `reader` reads texts of version `text`.
    static bool Compatible(unsigned reader, unsigned text);

    bool ReadBool() override;
    std::int32_t ReadLong() override;
    Platform::Bstr ReadString() override;
    void WriteBool(bool value) override;
    void WriteLong(std::int32_t value) override;
    void WriteString(const Platform::Bstr& value) override;

    // Empties the text and writes the header and the eight sections of the rule set.
    void Pack(const CRuleSet& rules) override;
    // Clears the rule set and reads the text into it. Reading stops at the first field that
    // cannot be read, keeping the records read completely before it; a text of a version
    // this reader does not read leaves the rule set empty.
    UnpackOutcome Unpack(CRuleSet& rules) override;
    Platform::Bstr GetText() const override { return Platform::Bstr(m_text); }

private:
    bool AtEnd() const { return m_pos >= m_text.size(); }
    char16_t Peek() const { return m_text[m_pos]; }
    // The one character after a field, which must be '#'; a fault is reported at the field's start.
    void SkipSeparator(std::size_t fieldStart);
    // "<name>" at the current position; nothing (and the position unchanged) when the next
    // character is not '<'.
    std::optional<std::u16string> ReadSectionName();
    template <class Record, class List>
    void ReadSection(List& list);

    unsigned m_version = kVersion;
    std::u16string m_text;
    std::size_t m_pos = 0;
};

} // namespace KELvo::PersonalRules
