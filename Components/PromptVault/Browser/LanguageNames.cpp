/*
 * Turns language ids and string ids into display text from the module's string table, and fills
 * the "%s" places of such text.
 */
#include "Components/PromptVault/Browser/LanguageNames.h"

#include "Components/PromptVault/Browser/PromptEditingStrings.h"
#include "Platform/EventLog/MessageTable.h"

namespace KELvo::PromptEditing {

const std::array<LANGID, 73> kBrowserLanguages = {
    0,    1078, 1052, 1025, 1067, 1101, 1068, 1069, 1059, 1093, 1026, 1109, 1027, 1028, 1050, 1029, 1030, 1043, 1033,
    1061, 1080, 1065, 1035, 1036, 1079, 1031, 1032, 1095, 1037, 1081, 1038, 1039, 1057, 1040, 1041, 1099, 2144, 1087,
    1111, 1042, 1062, 1063, 1071, 1086, 1100, 1112, 1102, 2145, 1044, 1096, 1045, 2070, 1094, 1048, 1049, 1103, 3098,
    1113, 1051, 1060, 1034, 1072, 1089, 1053, 1097, 1092, 1098, 1054, 1055, 1058, 1056, 1091, 1066,
};

std::string EditingText(unsigned id)
{
    const auto text = Platform::EventLog::LoadString(Platform::EventLog::ThisModule(), id);
    return text ? *text : std::string();
}

std::string LanguageName(LANGID language)
{
    // Tested before the table lookup because 0xFFFF is a marker, not a language; an ordinary id
    // such as 1033 reads string 5033.
    if (language == 0xFFFF) return EditingText(IDS_ALL_LANGUAGES);
    if (const auto text = Platform::EventLog::LoadString(Platform::EventLog::ThisModule(), 4000u + language))
        return *text;
    return EditingText(IDS_UNKNOWN_LANGUAGE);
}

// Inserted text is not scanned again, so a "%s" inside an insert stays as it is. When the inserts
// run out, the remaining places are copied literally: "%s of %s" with one insert "A" gives "A of
// %s".
std::string FormatText(std::string text, std::initializer_list<std::string> inserts)
{
    std::string out;
    auto next = inserts.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's' && next != inserts.end()) {
            out += *next++;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace KELvo::PromptEditing
