// Reads any text as a menu's Data (and the same text as its texts to store) and types keys
// against its sequences: reading must neither crash nor grow without bound; the matcher
// gives only a stored sequence's index, -1 or -2; a text
// read back from what was written reads as it was; and the digits pushed come only from
// the text to store and the keys typed.
#include "Components/ServiceBlocks/Greeter/MenuData.h"
#include "Components/ServiceBlocks/Greeter/MenuKeys.h"
#include "Testing/FuzzText.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace KELvo::Greeter;
    const std::u16string text = FuzzText(data, size);
    const MenuData menu = MenuData::Read(text);
    if (menu.prompts.size() + menu.sequences.size() > text.size() + 2) std::abort();
    const MenuData again = MenuData::Read(menu.Write());
    if (again.sequences != menu.sequences || again.prompts != menu.prompts || again.invalidPrompt != menu.invalidPrompt ||
        again.overallLimit != menu.overallLimit || again.keyWait != menu.keyWait ||
        again.attemptsLimit != menu.attemptsLimit || again.betweenKeys != menu.betweenKeys)
        std::abort();

    const CMenuKeys keys(menu.sequences);
    const auto texts = ReadTextsToStore(text);
    // The keys typed: the text's own characters, one more at a time.
    std::u16string typed;
    for (std::size_t i = 0; i < text.size() && i < 8; ++i) {
        typed.push_back(text[i]);
        for (bool final : {false, true}) {
            const std::int32_t state = keys.Match(typed, final);
            if (state < kMenuInvalid || (state >= 0 && static_cast<std::size_t>(state) >= menu.sequences.size()))
                std::abort();
            if (state < 0) continue;
            const std::u16string pushed = keys.DigitsToPush(state, typed, texts);
            const std::size_t index = static_cast<std::size_t>(state);
            const std::size_t stored = index < texts.size() ? texts[index].size() : 0;
            if (pushed.size() != stored) std::abort();
        }
    }
    return 0;
}
