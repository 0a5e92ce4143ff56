/*
 * Checks the text formatter against a table of patterns, inserts and options, then the stored
 * texts of the standard result codes. The table cases call FormatText directly and need no message
 * tables. The system cases look texts up by code, so they also cover the choice of language and
 * the answer for an unknown code.
 */
#include "Platform/EventLog/Format.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Platform;
using namespace Platform::EventLog;

namespace {

// One row of the table. The name is shown when the row fails; expected is empty for rows whose hr
// is an error.
struct FormatCase {
    const char* name;
    std::string pattern;
    std::vector<Insert> inserts;
    FormatOptions options;
    HRESULT hr;
    std::string expected;
};

// Leaves a placeholder without an insert in the text, where the default is to fail with
// E_INVALIDARG.
FormatOptions Keep()
{
    FormatOptions o;
    o.keepMissingInserts = true;
    return o;
}

// Copies every placeholder with its form, even when inserts are given, while escapes such as %n
// are still carried out.
FormatOptions Ignore()
{
    FormatOptions o;
    o.ignoreInserts = true;
    return o;
}

TEST(FormatText, TableOfCases)
{
    // Ten inserts are needed to reach a two-digit number: "%10" gives the tenth, "j". In "%100"
    // the number ends after two digits, so the last 0 is plain text and the result is "j0".
    const std::vector<Insert> ten = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    // The same insert can give different results by size: 0xFFFFFFFF is -1 as a 32-bit !d! but
    // 4294967295 as !I64d!. Widths and precisions count characters, not bytes: "жук" is 6 bytes
    // but 3 characters, so a width of 4 adds one blank.
    const FormatCase cases[] = {
        {"plain inserts", "%1 and %2", {"x", "y"}, {}, S_OK, "x and y"},
        {"insert used twice, out of order", "%2-%1-%2", {"x", "y"}, {}, S_OK, "y-x-y"},
        {"stored line break kept", "Text\r\n", {}, {}, S_OK, "Text\r\n"},
        {"%0 ends without the line break", "No break%0\r\n", {}, {}, S_OK, "No break"},
        {"%0 ends in the middle", "a%0b", {}, {}, S_OK, "a"},
        {"%n is a line break", "one%ntwo", {}, {}, S_OK, "one\r\ntwo"},
        {"%r and %t", "a%rb%tc", {}, {}, S_OK, "a\rb\tc"},
        {"escaped percent, point, bang, blank", "100%% %. %! x% y", {}, {}, S_OK, "100% . ! x y"},
        {"trailing lone percent", "50%", {}, {}, S_OK, "50%"},
        {"two-digit insert", "%10", ten, {}, S_OK, "j"},
        {"inserts stop at two digits", "%100", ten, {}, S_OK, "j0"},
        {"decimal", "%1!d! items", {42}, {}, S_OK, "42 items"},
        {"decimal from text", "%1!d!", {"-17"}, {}, S_OK, "-17"},
        {"zero-padded hex", "0x%1!08X!", {0xBEEF}, {}, S_OK, "0x0000BEEF"},
        {"HRESULT as hex", "0x%1!08x!", {0x80004005u}, {}, S_OK, "0x80004005"},
        {"plain %d is 32 bits", "%1!d!", {0xFFFFFFFFu}, {}, S_OK, "-1"},
        {"I64 is 64 bits", "%1!I64d!", {0xFFFFFFFFu}, {}, S_OK, "4294967295"},
        {"two-digit zero padding", "%1!d!:%2!02d!", {9, 5}, {}, S_OK, "9:05"},
        {"right-aligned text", "[%1!5s!]", {"ab"}, {}, S_OK, "[   ab]"},
        {"left-aligned text", "[%1!-5s!]", {"ab"}, {}, S_OK, "[ab   ]"},
        {"widths count characters", "[%1!4s!]", {"жук"}, {}, S_OK, "[ жук]"},
        {"precision cuts characters", "%1!.2s!", {"абв"}, {}, S_OK, "аб"},
        {"number as text", "%1 / %1!s!", {7}, {}, S_OK, "7 / 7"},
        {"character", "%1!c!", {0x416}, {}, S_OK, "Ж"},
        {"inserts are not scanned again", "%1", {"%2 %0"}, {}, S_OK, "%2 %0"},
        {"missing insert fails", "%1 %3", {"a", "b"}, {}, E_INVALIDARG, ""},
        {"missing insert kept when asked", "%1 %3!d!", {"a", "b"}, Keep(), S_OK, "a %3!d!"},
        {"ignored inserts copied with their form", "%1!d! %2%n%%", {}, Ignore(), S_OK, "%1!d! %2\r\n%"},
        {"text given to a numeric form", "%1!d!", {"twelve"}, {}, E_INVALIDARG, ""},
        {"unknown conversion", "%1!q!", {1}, {}, E_INVALIDARG, ""},
        {"unclosed form", "%1!d", {1}, {}, E_INVALIDARG, ""},
        {"bang after an insert opens a form", "Hello %1!", {"you"}, {}, E_INVALIDARG, ""},
        {"absurd width", "%1!99999s!", {"a"}, {}, E_INVALIDARG, ""},
        {"invalid character code", "%1!c!", {0xD800}, {}, E_INVALIDARG, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with old content, so a failing row passes only if the formatter clears the
        // output.
        std::string out = "stale";
        EXPECT_EQ(FormatText(c.pattern, c.inserts, &out, c.options), c.hr);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(FormatText, NullOutput)
{
    EXPECT_EQ(FormatText("x", {}, nullptr), E_POINTER);
}

TEST(SystemMessages, StandardResultTexts)
{
    // The expected texts have no line break at the end, unlike the formatted message in the last
    // test, which keeps its own.
    struct {
        HRESULT hr;
        const char* text;
    } cases[] = {
        {E_FAIL, "Unspecified error"},
        {E_INVALIDARG, "The parameter is incorrect."},
        {E_ACCESSDENIED, "Access is denied."},
        {E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
        {E_NOTIMPL, "Not implemented"},
        {E_NOINTERFACE, "No such interface supported"},
        {E_UNEXPECTED, "Catastrophic failure"},
        {REGDB_E_CLASSNOTREG, "Class not registered"},
        {CO_E_CLASSSTRING, "Invalid class string"},
        {DISP_E_MEMBERNOTFOUND, "Member not found."},
        {DISP_E_BADINDEX, "Invalid index."},
        {RPC_S_SERVER_UNAVAILABLE, "The RPC server is unavailable."},
        {RPC_E_DISCONNECTED, "The object invoked has disconnected from its clients."},
        {HRESULT_FROM_WIN32(2), "The system cannot find the file specified."},
        {HRESULT_FROM_WIN32(1332), "No mapping between account names and security IDs was done."},
        {S_OK, "The operation completed successfully."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SystemMessageText(c.hr), c.text);
    }
    // A code without a text gives an empty string, which callers can tell from a real message.
    EXPECT_EQ(SystemMessageText(static_cast<HRESULT>(0x8004ABCDu)), "");
}

TEST(SystemMessages, FollowTheThreadLanguage)
{
    // The language of the system's texts is asked for at each lookup, so a changed environment
    // shows at once, without ResetLanguageChoices.
    setenv("LANG", "ru_RU.UTF-8", 1);
    EXPECT_EQ(SystemMessageText(E_ACCESSDENIED), "Отказано в доступе.");
    EXPECT_EQ(SystemMessageText(E_FAIL), "Неопознанная ошибка");
    // Also leaves the process in English for the tests that run after this one, such as the next,
    // which expects an English text.
    setenv("LANG", "C.UTF-8", 1);
    EXPECT_EQ(SystemMessageText(E_FAIL), "Unspecified error");
}

TEST(SystemMessages, MissingMessageFormatsWithInserts)
{
    std::string text;
    // The first insert holds only the digits; the "0x" in the result comes from the stored
    // message.
    std::vector<Insert> inserts = {"8004ABCD", "Orb"};
    ASSERT_EQ(FormatMessageText(SystemModule(), 317, inserts, &text), S_OK);
    EXPECT_EQ(text, "The system cannot find message text for message number 0x8004ABCD in the message file for Orb.\r\n");
}

} // namespace
