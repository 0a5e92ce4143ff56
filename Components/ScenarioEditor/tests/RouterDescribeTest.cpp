// The router's rule and condition texts from the module's string table, in both languages.
#include "Components/ScenarioEditor/FlowStep/RoutingTexts.h"
#include "Platform/EventLog/MessageTable.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace KELvo::AA;
namespace Log = Platform::EventLog;

// Builds routing conditions and rules in memory and compares the text that Describe writes with
// literal English and Russian strings. The small builders fill a condition through Data() and hand
// it back as a base pointer, so one table can mix the kinds, and Text runs Describe with the
// module's string table. The display language is a setting of the whole module rather than an
// argument. A test therefore has to choose it before asking for a text, and the fixture puts it
// back afterwards.
CRoutingDateTimeInterval_One Interval(std::int16_t start, std::int16_t end, std::uint16_t days)
{
    CRoutingDateTimeInterval_One one;
    one.start = start;
    one.end = end;
    one.days = days;
    return one;
}

// Condition appears in no parameter, so the caller has to name it, as in
// Numbers<CCalledIDCondition>. It must be a kind whose Data() is a list that takes CCallerID
// entries.
template <class Condition>
std::unique_ptr<CRoutingCondition> Numbers(std::initializer_list<const char16_t*> numbers)
{
    auto c = std::make_unique<Condition>();
    for (const char16_t* n : numbers) c->Data().push_back(CCallerID{n, 3});
    return c;
}

std::unique_ptr<CRoutingCondition> Times(std::initializer_list<CRoutingDateTimeInterval_One> intervals)
{
    auto c = std::make_unique<CDateTimeIntervalCondition>();
    for (const auto& one : intervals) c->Data().push_back(one);
    return c;
}

std::unique_ptr<CRoutingCondition> Lines(std::initializer_list<const char16_t*> names)
{
    auto c = std::make_unique<CAddressIDCondition>();
    for (const char16_t* n : names) c->Data().push_back(CAddressID{n});
    return c;
}

std::unique_ptr<CRoutingCondition> Dates(int count)
{
    auto c = std::make_unique<CDateIntervalsCondition>();
    // Default-made intervals are enough here, since the expected text carries just their count.
    c->Data().resize(static_cast<std::size_t>(count));
    return c;
}

std::unique_ptr<CRoutingCondition> CallTypes(std::uint32_t mask)
{
    auto c = std::make_unique<CCallTypeCondition>();
    // The mask goes in raw, so a case can pass bits that have no text, such as 32.
    c->Data().mask = mask;
    return c;
}

std::u16string Text(const CRoutingCondition& c)
{
    // Starts non-empty to show whether Describe replaces the text. CallTypes(0) expects an empty
    // string, which would fail if Describe appended or left the argument alone.
    std::u16string text = u"stale";
    c.Describe(text, ModuleRoutingTexts());
    return text;
}

class RouterDescribe : public ::testing::Test {
protected:
    // Without this reset the language picked last would carry over into the tests that run next in
    // the same process.
    void TearDown() override { Log::SetModuleLanguage(Log::ThisModule(), 0); }
};

TEST_F(RouterDescribe, EveryKindInEnglishAndRussian)
{
    // 540 is 9 * 60, nine o'clock, and 1050 is 17 * 60 + 30, half past five in the afternoon.
    // Taking both from FormatMinuteOfDay keeps the cases free of the exact time format, which
    // RouterTimes looks at.
    const std::u16string nine = FormatMinuteOfDay(540);
    const std::u16string half = FormatMinuteOfDay(1050);
    struct Case {
        // A factory, so the condition is built when its turn comes in the loop.
        std::function<std::unique_ptr<CRoutingCondition>()> make;
        std::u16string english;
        std::u16string russian;
    };
    // Day bits count from Sunday at bit 0: 0x22 is bits 1 and 5, Mon and Fri, and 0x41 is bits 0
    // and 6, Sun and Sat. With all seven set (0x7f) the day names are left out, and minutes 0 to
    // 1439 read as the entire day. Further intervals are just counted, so three give the first one
    // and "2 more".
    const Case cases[] = {
        {[] { return Times({}); }, u"Empty interval", u"Пустой интервал"},
        {[] { return Times({Interval(540, 1050, 0x180)}); }, u"Empty interval", u"Пустой интервал"},  // bits 7, 8 only
        {[] { return Times({Interval(0, 1439, 0x7f)}); }, u"Date/time: entire day long", u"Дата/время: весь день"},
        {[] { return Times({Interval(540, 1050, 0x22)}); }, u"Date/time: Mon,Fri," + nine + u" - " + half,
         u"Дата/время: Пн,Пт," + nine + u" - " + half},
        {[] { return Times({Interval(0, 1439, 0x41), Interval(1, 2, 1), Interval(3, 4, 1)}); },
         u"Date/time: Sun,Sat,entire day long and 2 more interval(s)",
         u"Дата/время: Вс,Сб,весь день и ещё интервалов: 2"},
        {[] { return Numbers<CCallerIDCondition>({}); }, u"List is empty", u"Список пуст"},
        {[] { return Numbers<CCallerIDCondition>({u"12*"}); }, u"Caller ID = 12*", u"Номер звонящего = 12*"},
        {[] { return Numbers<CCalledIDCondition>({u"100", u"200"}); }, u"Called ID = 100, ...",
         u"Вызываемый номер = 100, ..."},
        {[] { return Numbers<CRedirectionIDCondition>({u"7"}); }, u"Redirection ID = 7", u"Номер переадресации = 7"},
        {[] { return Numbers<CRedirectingIDCondition>({u"8", u"9", u"0"}); }, u"Redirecting ID = 8, ...",
         u"Переадресовавший номер = 8, ..."},
        {[] { return Numbers<CConnectedIDCondition>({u"+7 495"}); }, u"Connected ID = +7 495",
         u"Подключённый номер = +7 495"},
        {[] { return Lines({}); }, u"List is empty", u"Список пуст"},
        {[] { return Lines({u"Line 1", u"Line 2"}); }, u"Address name = Line 1, ...", u"Имя адреса = Line 1, ..."},
        {[] { return std::make_unique<CFaxToneCondition>(); }, u"fax tone is detected", u"обнаружен сигнал факса"},
        {[] { return Dates(0); }, u"Empty interval", u"Пустой интервал"},
        {[] { return Dates(3); }, u"3 date interval(s)", u"интервалов дат: 3"},
        {[] { return CallTypes(0); }, u"", u""},
        {[] { return CallTypes(32); }, u"", u""},
        {[] { return CallTypes(1 | 32 | 128); }, u"Consultative call,Outgoing", u"Консультативный вызов,Исходящий"},
        {[] { return CallTypes(0xff); },
         u"Consultative call,Blind transfer,Conference,Internal,External,Incoming,Outgoing",
         u"Консультативный вызов,Слепой перевод,Конференция,Внутренний,Внешний,Входящий,Исходящий"},
    };
    for (const Case& c : cases) {
        // One object is described in both languages, so its text has to come from the string table
        // at the time of the call and not from an earlier answer.
        const auto condition = c.make();
        Log::SetModuleLanguage(Log::ThisModule(), Log::LANG_ENGLISH_US);
        EXPECT_EQ(Text(*condition), c.english);
        Log::SetModuleLanguage(Log::ThisModule(), Log::LANG_RUSSIAN);
        EXPECT_EQ(Text(*condition), c.russian);
    }
}

TEST_F(RouterDescribe, RulesJoinTheirConditions)
{
    CRoutingRule rule;
    std::u16string text;
    Log::SetModuleLanguage(Log::ThisModule(), Log::LANG_ENGLISH_US);
    rule.Describe(text, ModuleRoutingTexts());
    EXPECT_EQ(text, u"Unconfigured rule");
    // The rule takes ownership of the condition. Conditions are joined in the order they were
    // added.
    rule.AddCondition(Numbers<CCallerIDCondition>({u"12*"}));
    rule.Describe(text, ModuleRoutingTexts());
    EXPECT_EQ(text, u"If Caller ID = 12*");
    rule.AddCondition(CallTypes(kCallInternal));
    rule.AddCondition(std::make_unique<CFaxToneCondition>());
    rule.Describe(text, ModuleRoutingTexts());
    EXPECT_EQ(text, u"If Caller ID = 12* and Internal and fax tone is detected");
    Log::SetModuleLanguage(Log::ThisModule(), Log::LANG_RUSSIAN);
    rule.Describe(text, ModuleRoutingTexts());
    EXPECT_EQ(text, u"Если Номер звонящего = 12* и Внутренний и обнаружен сигнал факса");
    // Clear drops the conditions but not the module's language, so the text for an unconfigured
    // rule now comes in Russian.
    rule.Clear();
    rule.Describe(text, ModuleRoutingTexts());
    EXPECT_EQ(text, u"Правило не настроено");
}

TEST(RouterTimes, ShownToTheMinute)
{
    // Midnight, a minute below ten (545 is 9 * 60 + 5) and the last minute of the day.
    for (int minute : {0, 545, 1439}) {
        const std::u16string text = FormatMinuteOfDay(minute);
        // The minutes as two digits: 545 gives "05" and 1439 gives "59". The casts are needed
        // because adding to u'0' yields an int, which the braces would refuse to narrow.
        const std::u16string mm = minute % 60 < 10 ? u"0" + std::u16string(1, char16_t(u'0' + minute % 60))
                                                   : std::u16string{char16_t(u'0' + minute % 60 / 10),
                                                                    char16_t(u'0' + minute % 60 % 10)};
        EXPECT_NE(text.find(mm), std::u16string::npos) << minute;
        EXPECT_EQ(std::count(text.begin(), text.end(), u':'), 1) << minute;  // hours and minutes, no seconds
    }
}

} // namespace
