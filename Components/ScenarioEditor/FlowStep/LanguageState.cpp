/*
 * Keeps the fixed table that pairs language identifiers with name strings, and the flow step that
 * stores one chosen identifier. Callers walk the table by row or look a name up by identifier. The
 * step saves its identifier as a text archive and reads it back from one, so SaveData and LoadData
 * must agree on the order of values.
 */
#include "Components/ScenarioEditor/FlowStep/LanguageState.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/Common/StateArchive/StateValues.h"

#include <algorithm>
#include <vector>

namespace KELvo::FlowStep {

namespace {

struct LanguageRow {
    std::uint16_t language;
    unsigned nameId;
};

// Serbian shares Croatian's identifier: a lookup by identifier finds Croatian, the first.
constexpr LanguageRow kLanguages[] = {
    {1024, 22001},
    {1078, 22002},
    {1052, 22003},
    {1025, 22004},
    {1067, 22005},
    {1101, 22006},
    {1068, 22007},
    {1069, 22008},
    {1059, 22009},
    {1093, 22010},
    {1026, 22011},
    {1027, 22012},
    {1028, 22013},
    {1050, 22014},
    {1029, 22015},
    {1030, 22016},
    {1043, 22017},
    {1033, 22018},
    {1061, 22019},
    {1080, 22020},
    {1065, 22021},
    {1035, 22022},
    {1036, 22023},
    {1079, 22024},
    {1031, 22025},
    {1032, 22026},
    {1095, 22027},
    {1037, 22028},
    {1081, 22029},
    {1038, 22030},
    {1039, 22031},
    {1057, 22032},
    {1040, 22033},
    {1041, 22034},
    {1099, 22035},
    {1120, 22036},
    {1087, 22037},
    {1111, 22038},
    {1042, 22039},
    {1062, 22040},
    {1063, 22041},
    {1071, 22042},
    {1086, 22043},
    {1100, 22044},
    {1112, 22045},
    {1102, 22046},
    {1121, 22047},
    {1044, 22048},
    {1096, 22049},
    {1045, 22050},
    {1046, 22051},
    {1094, 22052},
    {1048, 22053},
    {1049, 22054},
    {1103, 22055},
    {1050, 22056},
    {1113, 22057},
    {1115, 22072},
    {1051, 22058},
    {1060, 22059},
    {1034, 22060},
    {1089, 22061},
    {1053, 22062},
    {1097, 22063},
    {1092, 22064},
    {1098, 22065},
    {1054, 22066},
    {1055, 22067},
    {1058, 22068},
    {1056, 22069},
    {1091, 22070},
    {1066, 22071}
};
// Name ids do not follow the row index: 22072 stands between 22057 and 22058. They have to be read
// from the row, never computed from its position.
static_assert(std::size(kLanguages) == 72);

} // namespace

std::size_t LanguageCount() { return std::size(kLanguages); }

std::uint16_t LanguageAt(std::size_t i) { return i < std::size(kLanguages) ? kLanguages[i].language : 0xFFFF; }

unsigned LanguageNameIdAt(std::size_t i) { return i < std::size(kLanguages) ? kLanguages[i].nameId : 0; }

unsigned LanguageNameId(std::uint16_t language)
{
    // A linear search that stops at the first match, so for 1050 it returns 22014 and never
    // reaches the row with 22056.
    for (const LanguageRow& row : kLanguages)
        if (row.language == language) return row.nameId;
    return 0;
}

CAALanguage::CAALanguage() = default;

Bstr CAALanguage::ServiceBlockMoniker() const { return Bstr(u"KELvo.ORB:!{9FE73192-7905-42c5-A64F-FDAEE903288C}"); }

// A negative n names the step itself and 0 its single exit; a higher number has no built-in name
// and gives an empty string.
Bstr CAALanguage::GetHardDisplayName(std::int32_t n)
{
    if (n < 0) return LoadModuleString(IDS_LANGUAGE_SWITCHER);
    if (n == 0) return LoadModuleString(IDS_ON_DEFAULT_LANGUAGE);
    return Bstr();
}

Bstr CAALanguage::SaveData()
{
    AA::SerializedVector<AA::CInput> values;
    // Language has to stay the first value written, because LoadData takes values[0] without
    // looking at its name.
    values.emplace_back(u"Language", language);
    CTextArchive archive;
    values.Serialize(archive);
    Bstr text;
    archive.GetText(&text);
    return text;
}

void CAALanguage::LoadData(const Bstr& data)
{
    CTextArchive archive(data.View());
    AA::SerializedVector<AA::CInput> values;
    // An archive without values leaves the vector empty, and the language then stays as it was,
    // 1033 on a new step.
    values.Deserialize(archive);
    // The first value by position; a text there keeps the language.
    if (!values.empty() && !values[0].IsString()) language = values[0].Value().I4();
}

} // namespace KELvo::FlowStep
