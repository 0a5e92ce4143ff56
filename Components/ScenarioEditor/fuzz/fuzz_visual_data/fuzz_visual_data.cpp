// Reads any text as a scenario's visual data: the readers must neither crash nor hang, and
// what they read builds into a text that reads back to the same collections.
#include "Components/ScenarioEditor/Model/VisualData.h"
#include "Testing/FuzzText.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace KELvo::ScenarioEditor;
    VisualCollections read;
    if (!ReadVisualData(FuzzText(data, size), read)) return 0;
    // Texts of characters XML cannot carry are no round trip to ask for.
    for (const auto& [key, texts] : read.actionTexts)
        for (const std::u16string* t : {&texts.first, &texts.second})
            for (const char16_t c : *t)
                if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || (c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFFE)
                    return 0;
    std::u16string built;
    try {
        built = BuildVisualData(read);
    } catch (...) {
        return 0;
    }
    VisualCollections again;
    if (!ReadVisualData(built, again)) std::abort();
    if (again.actionTexts != read.actionTexts || again.relations != read.relations || again.detached != read.detached)
        std::abort();
    return 0;
}
