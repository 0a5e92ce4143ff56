// The in-memory set of a do-not-call list: telephone numbers as digit strings of at most 20
// digits. A text is reduced to its digits (every character that is not '0'..'9' dropped), so
// "+7 (495) 123-45-67" and "74951234567" are one number, while "7" and "07" are two.
//
// Each digit string is coded as one integer that keeps its length (numbers of up to 19
// digits in 64 bits, 20-digit numbers in 128), and the codes live in open-addressed tables
// with linear probing: one probe sequence per lookup and about 16 bytes a number.
// The set has no lock of its own; its owner serialises every call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace KELvo::Outbound {

inline constexpr std::size_t kMaxNumberLength = 20;

// The digits of a text, in order (all of them; callers check the length).
std::u16string_view::size_type CountDigits(std::u16string_view text);

template <class Code>
class CodeTable {
public:
    bool Insert(Code code);
    bool Erase(Code code);
    bool Contains(Code code) const;
    void Clear();
    std::size_t Size() const { return size_; }
    std::size_t Bytes() const { return slots_.capacity() * sizeof(Code); }

private:
    std::size_t Home(Code code) const;
    void Grow();

    std::vector<Code> slots_; // 0 marks a free slot; codes are never 0
    std::size_t size_ = 0;
};

class CNumberSet {
public:
    // False when the number was there already. A text of more than 20 digits raises E_FAIL
    // with "Assertion failed - size<=MAX_NUMBER_LENGTH".
    bool Add(std::u16string_view text);
    // False when it was not there; a text of more than 20 digits is ignored.
    bool Remove(std::u16string_view text);
    // A text of more than 20 digits is looked up by its first 20.
    bool Contains(std::u16string_view text) const;
    void Clear();
    std::size_t Count() const { return short_.Size() + long_.Size(); }
    // The bytes the tables hold.
    std::size_t Bytes() const { return short_.Bytes() + long_.Bytes(); }

    // The same for digit strings already taken from their text.
    bool AddDigits(std::string_view digits);
    bool ContainsDigits(std::string_view digits) const;

private:
    CodeTable<std::uint64_t> short_;       // up to 19 digits
    CodeTable<unsigned __int128> long_;    // exactly 20 digits
};

} // namespace KELvo::Outbound
