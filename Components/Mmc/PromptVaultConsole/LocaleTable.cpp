/*
 * Holds the language ids the console offers, pairs them with their names on request, and finds an
 * id's place in such a list.
 */
#include "Components/Mmc/PromptVaultConsole/LocaleTable.h"

#include "Components/PromptVault/Browser/LanguageNames.h"

#include <algorithm>

namespace KELvo::PromptVaultConsole {

const std::array<std::int32_t, 74> kLocaleTable = {
    0,    1078, 1052, 1025, 1067, 1101, 1068, 1069, 1059, 1093, 1026, 1109, 1027, 1028, 1050, 1029, 1030, 1043, 1033,
    1061, 1080, 1065, 1035, 1036, 1079, 1031, 1032, 1095, 1037, 1081, 1038, 1039, 1057, 1040, 1041, 1099, 2144, 1087,
    1111, 1042, 1062, 1063, 1071, 1086, 1100, 1112, 1102, 2145, 1044, 1096, 1045, 2070, 1094, 1048, 1049, 1103, 3098,
    1113, 1115, 1051, 1060, 1034, 1072, 1089, 1053, 1097, 1092, 1098, 1054, 1055, 1058, 1056, 1091, 1066,
};

std::vector<LocaleEntry> LocaleEntries(const std::vector<std::uint16_t>& excluded)
{
    std::vector<LocaleEntry> entries;
    for (const std::int32_t id : kLocaleTable) {
        // Exclusion and name lookup use the low 16 bits, while the entry keeps the table's full
        // id.
        const auto language = static_cast<std::uint16_t>(id & 0xFFFF);
        if (std::find(excluded.begin(), excluded.end(), language) != excluded.end()) continue;
        entries.push_back({PromptEditing::LanguageName(language), id});
    }
    return entries;
}

// The index belongs to the list passed in: 1033 is at 18 in the full list, but at 17 once 1078 is
// excluded.
int FindLocale(const std::vector<LocaleEntry>& entries, std::int32_t language)
{
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].id == language) return static_cast<int>(i);
    return -1;
}

} // namespace KELvo::PromptVaultConsole
