// What auto-attendant states write into their text archive: named values (CInput), lists
// of elements (SerializedVector: a count, then each element), and the list element types
// that states nest as strings of their own.
//
// The Data of a state is one list of CInput: "2|6|Prompt|0|2|12|11|IsStoppable|1|1|" holds
// Prompt = "12" (a string) and IsStoppable = 1 (an integer). Readers take the values by
// position, so a state writes them in one fixed order.
#pragma once
#include "Components/Common/StateArchive/TextArchive.h"
#include "Platform/Com/Variant.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace KELvo::AA {

// A list whose form is its element count and then each element's form.
template <class T>
class SerializedVector : public std::vector<T> {
public:
    using std::vector<T>::vector;
    virtual ~SerializedVector() = default;

    virtual void Serialize(CTextArchive& archive) const
    {
        archive.WriteInt(static_cast<std::int32_t>(this->size()));
        for (const T& element : *this) element.Serialize(archive);
    }
    // Empties the list first; elements missing at the end of the text read as defaults.
    virtual void Deserialize(CTextArchive& archive)
    {
        this->clear();
        const std::size_t n = archive.ReadCount();
        for (std::size_t i = 0; i < n; ++i) {
            T element;
            element.Deserialize(archive);
            this->push_back(element);
        }
    }
};

// One named value: a string (VT_BSTR) or a 32-bit integer (VT_I4). Written as the name, the
// type (0 string, 1 integer) and the value.
class CInput {
public:
    CInput() : m_value(std::int32_t{0}) {}
    CInput(std::u16string name, std::u16string_view value) : m_name(std::move(name)) { SetValue(value); }
    CInput(std::u16string name, std::int32_t value) : m_name(std::move(name)), m_value(value) {}

    const std::u16string& Name() const { return m_name; }
    const Platform::Variant& Value() const { return m_value; }
    bool IsString() const { return m_value.Type() == Platform::VT_BSTR; }
    void SetName(std::u16string name) { m_name = std::move(name); }
    void SetValue(std::u16string_view value) { m_value = Platform::Variant(Platform::Bstr(value)); }
    void SetValue(std::int32_t value) { m_value = Platform::Variant(value); }
    // Any other value: it is written as the 32-bit integer it converts to (0 when it does not).
    void SetValue(const Platform::Variant& value) { m_value = value; }

    void Serialize(CTextArchive& archive) const;
    void Deserialize(CTextArchive& archive);

private:
    std::u16string m_name;
    Platform::Variant m_value;
};

// A string as a list element: one string field.
class CSerializedString : public std::u16string {
public:
    using std::u16string::basic_string;
    CSerializedString(std::u16string s) : std::u16string(std::move(s)) {}

    void Serialize(CTextArchive& archive) const { archive.WriteString(*this); }
    void Deserialize(CTextArchive& archive) { std::u16string::operator=(archive.ReadString()); }
};

// Key sequences; reading also notes the length of the longest one.
class CDigitSequenceVector : public SerializedVector<CSerializedString> {
public:
    void Deserialize(CTextArchive& archive) override
    {
        SerializedVector<CSerializedString>::Deserialize(archive);
        m_longest = 0;
        for (const auto& s : *this) m_longest = std::max(m_longest, s.size());
    }
    std::size_t LongestLength() const { return m_longest; }

private:
    std::size_t m_longest = 0;
};

} // namespace KELvo::AA
