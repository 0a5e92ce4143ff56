// What the menu state of the scenario editor stores in the menu block's Data, in archive
// order, and the texts a chosen key sequence pushes into the digit buffer.
#pragma once
#include "Components/Common/StateArchive/StateValues.h"

#include <cstdint>
#include <string>

namespace KELvo::Greeter {

struct MenuData {
    AA::SerializedVector<AA::CSerializedString> prompts; // the greeting, then the reminder
    AA::CDigitSequenceVector sequences;
    std::u16string invalidPrompt;
    std::int32_t overallLimit = 0; // milliseconds; 0: none
    std::int32_t keyWait = 7000;   // milliseconds; 0: no limit
    std::int32_t attemptsLimit = 3;
    std::int32_t betweenKeys = 5000; // milliseconds

    // Leniently, as the text archive reads: a field missing at the end reads 0 or empty.
    static MenuData Read(std::u16string_view text);
    std::u16string Write() const;
};

// The texts to store, one per key sequence.
AA::SerializedVector<AA::CSerializedString> ReadTextsToStore(std::u16string_view text);

} // namespace KELvo::Greeter
