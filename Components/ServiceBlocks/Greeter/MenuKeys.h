// The menu's key sequences and the matcher that turns the keys typed so far into the menu's
// state: an entered sequence, the beginning of a longer one, or an invalid entry. A '?' in a
// sequence stands for any one key.
#pragma once
#include "Components/Common/StateArchive/StateValues.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KELvo::Greeter {

inline constexpr std::int32_t kMenuInvalid = -2;
inline constexpr std::int32_t kMenuPartial = -1;

class CMenuKeys {
public:
    CMenuKeys() = default;
    explicit CMenuKeys(const AA::CDigitSequenceVector& sequences);

    // The stored index of the sequence the keys enter, kMenuPartial while they may still
    // become a longer one (never when final), or kMenuInvalid.
    std::int32_t Match(std::u16string_view typed, bool final) const;

    // The keys to push into the digit buffer for an entered sequence, in the order they are
    // pushed (the last character first): its text to store with each '?' replaced by the key
    // typed at the first '?' of the sequence.
    std::u16string DigitsToPush(std::int32_t sequence, std::u16string_view typed,
                                const AA::SerializedVector<AA::CSerializedString>& texts) const;

private:
    AA::CDigitSequenceVector m_sequences;
    std::vector<std::size_t> m_sorted;
};

} // namespace KELvo::Greeter
