// The languages the root's Language page and the Select Locale dialog offer: prompt
// editing's list with Sinhala, which the store's own console also offers.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace KELvo::PromptVaultConsole {

// "Language Neutral" first, then by English name. Names are looked up by the low 16 bits.
extern const std::array<std::int32_t, 74> kLocaleTable;

struct LocaleEntry {
    std::string name;
    std::int32_t id;
};

// The table's languages in table order with their names, leaving out the excluded ones
// (the languages a prompt already has). The widgets sort the names.
std::vector<LocaleEntry> LocaleEntries(const std::vector<std::uint16_t>& excluded = {});

// The index of the entry for the language, -1 when it has none: a default language outside
// the table leaves the choice empty, and an empty choice cannot be applied.
int FindLocale(const std::vector<LocaleEntry>& entries, std::int32_t language);

} // namespace KELvo::PromptVaultConsole
