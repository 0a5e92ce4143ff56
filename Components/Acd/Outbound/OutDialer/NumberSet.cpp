/*
 * Keeps a set of phone numbers as integers in two open-addressing hash tables, one of 64-bit codes
 * for numbers below the maximum length and one of 128-bit codes for numbers of exactly that
 * length. Text is reduced to its digits, the digits are turned into a code that is never 0, and
 * the code is looked up by linear probing, where 0 marks a free slot. Adding, removing and looking
 * up must code a number in the same way, or stored numbers would not be found.
 */
#include "Components/Acd/Outbound/OutDialer/NumberSet.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo::Outbound {

namespace {

// A number of n digits (n up to 19) codes as 1 + (10^n - 1) / 9 + its value: the codes of
// each length follow those of the shorter ones, so lengths never collide and 0 stays free.
constexpr std::uint64_t kLengthBase[20] = {
    1ULL, 2ULL, 12ULL, 112ULL, 1112ULL, 11112ULL, 111112ULL, 1111112ULL, 11111112ULL, 111111112ULL,
    1111111112ULL, 11111111112ULL, 111111111112ULL, 1111111111112ULL, 11111111111112ULL, 111111111111112ULL,
    1111111111111112ULL, 11111111111111112ULL, 111111111111111112ULL, 1111111111111111112ULL};

struct Digits {
    char text[kMaxNumberLength];
    std::size_t size = 0;  // kept, at most 20
    std::size_t total = 0; // all digits of the text
};

Digits TakeDigits(std::u16string_view text)
{
    Digits d;
    for (char16_t ch : text) {
        if (ch < u'0' || ch > u'9') continue;
        if (d.size < kMaxNumberLength) d.text[d.size++] = static_cast<char>(ch);
        ++d.total;
    }
    return d;
}

// Leading zeros count: "7" gives 2 + 7 = 9, "07" gives 12 + 7 = 19 and "007" gives 112 + 7 = 119.
// The largest 19-digit code, 11111111111111111111, still fits in 64 bits.
std::uint64_t ShortCode(const char* digits, std::size_t n)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) value = value * 10 + static_cast<std::uint64_t>(digits[i] - '0');
    return kLengthBase[n] + value;
}

// Twenty digits can exceed 64 bits. Adding 1 keeps twenty zeros from coding as the free slot.
unsigned __int128 LongCode(const char* digits)
{
    unsigned __int128 value = 0;
    for (std::size_t i = 0; i < kMaxNumberLength; ++i) value = value * 10 + static_cast<unsigned>(digits[i] - '0');
    return value + 1;
}

// Home uses only the low bits, and neighbouring numbers have neighbouring codes, so high bits are
// folded down to spread them. Each step is reversible, so different 64-bit inputs stay different.
std::uint64_t Mix(std::uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}
std::uint64_t Mix(unsigned __int128 x)
{
    return Mix(static_cast<std::uint64_t>(x) ^ Mix(static_cast<std::uint64_t>(x >> 64)));
}

} // namespace

std::u16string_view::size_type CountDigits(std::u16string_view text) { return TakeDigits(text).total; }

template <class Code>
std::size_t CodeTable<Code>::Home(Code code) const
{
    // The mask works because the slot count is a power of two, 16 doubled as needed; the table
    // must not be empty here.
    return static_cast<std::size_t>(Mix(code)) & (slots_.size() - 1);
}

template <class Code>
void CodeTable<Code>::Grow()
{
    std::vector<Code> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Code{0});
    // The home depends on the slot count, so each code is placed afresh.
    for (Code code : old) {
        if (code == 0) continue;
        std::size_t i = Home(code);
        while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = code;
    }
}

template <class Code>
bool CodeTable<Code>::Insert(Code code)
{
    // Kept at most half full, so a miss ends after a short run.
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = Home(code);
    while (slots_[i] != 0) {
        if (slots_[i] == code) return false;
        i = (i + 1) & mask;
    }
    slots_[i] = code;
    ++size_;
    return true;
}

template <class Code>
bool CodeTable<Code>::Contains(Code code) const
{
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Home(code);; i = (i + 1) & mask) {
        if (slots_[i] == code) return true;
        if (slots_[i] == 0) return false;
    }
}

template <class Code>
bool CodeTable<Code>::Erase(Code code)
{
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = Home(code);
    while (slots_[i] != code) {
        if (slots_[i] == 0) return false;
        i = (i + 1) & mask;
    }
    // Backward shift: move later members of the run into the hole when their home allows,
    // so no lookup ever stops early at it.
    std::size_t hole = i;
    for (std::size_t j = (hole + 1) & mask; slots_[j] != 0; j = (j + 1) & mask) {
        const std::size_t home = Home(slots_[j]);
        // Tells whether the code's home lies after the hole, up to j, counting round the end. With
        // the hole at 15 and j at 0, a code with home 0 stays, while one with home 14 moves into
        // 15.
        const bool between = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (between) continue;
        slots_[hole] = slots_[j];
        hole = j;
    }
    slots_[hole] = 0;
    --size_;
    return true;
}

template <class Code>
void CodeTable<Code>::Clear()
{
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<Code>().swap(slots_);
    size_ = 0;
}

// The templates are defined in this source file, so the two code types in use are instantiated
// here for other files to link.
template class CodeTable<std::uint64_t>;
template class CodeTable<unsigned __int128>;

bool CNumberSet::AddDigits(std::string_view digits)
{
    if (digits.size() > kMaxNumberLength) ThrowAssertionFailed(Platform::E_FAIL, "size<=MAX_NUMBER_LENGTH");
    if (digits.size() == kMaxNumberLength) return long_.Insert(LongCode(digits.data()));
    return short_.Insert(ShortCode(digits.data(), digits.size()));
}

bool CNumberSet::ContainsDigits(std::string_view digits) const
{
    // A longer number is looked up by its first digits up to the maximum, whereas Add refuses it
    // and Remove returns false.
    if (digits.size() > kMaxNumberLength) digits = digits.substr(0, kMaxNumberLength);
    if (digits.size() == kMaxNumberLength) return long_.Contains(LongCode(digits.data()));
    return short_.Contains(ShortCode(digits.data(), digits.size()));
}

bool CNumberSet::Add(std::u16string_view text)
{
    const Digits d = TakeDigits(text);
    if (d.total > kMaxNumberLength) ThrowAssertionFailed(Platform::E_FAIL, "size<=MAX_NUMBER_LENGTH");
    return AddDigits(std::string_view(d.text, d.size));
}

bool CNumberSet::Remove(std::u16string_view text)
{
    const Digits d = TakeDigits(text);
    if (d.total > kMaxNumberLength) return false;
    if (d.size == kMaxNumberLength) return long_.Erase(LongCode(d.text));
    return short_.Erase(ShortCode(d.text, d.size));
}

bool CNumberSet::Contains(std::u16string_view text) const
{
    // The common case in one pass: fewer than 20 digits coded as they are read.
    std::uint64_t value = 0;
    std::size_t n = 0;
    for (char16_t ch : text) {
        // Characters below '0' wrap round to large unsigned values, so one comparison rejects them
        // too.
        const unsigned digit = static_cast<unsigned>(ch) - u'0';
        if (digit > 9) continue;
        // The maximum length needs the 128-bit code, so the text is read again; n thus stays
        // within kLengthBase.
        if (++n == kMaxNumberLength) {
            const Digits d = TakeDigits(text);
            return ContainsDigits(std::string_view(d.text, d.size));
        }
        value = value * 10 + digit;
    }
    return short_.Contains(kLengthBase[n] + value);
}

void CNumberSet::Clear()
{
    short_.Clear();
    long_.Clear();
}

} // namespace KELvo::Outbound
