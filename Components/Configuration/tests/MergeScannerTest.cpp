// The script scanner: tokens, the line count and every lexical error with where it leaves the
// reading position.
#include "Components/Configuration/SettingsMerger/MergeContext.h"
#include "Components/Configuration/SettingsMerger/ScriptScanner.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace KELvo;

namespace {

using Tokens = std::vector<std::pair<int, std::u16string>>;

// Everything a scan leaves behind, copied out so that the checks can run after the scanner is
// gone.
struct ScanResult {
    Tokens tokens;
    MergeError error;
    std::size_t position = 0;
    bool atEnd = false;
};

// The caller supplies the context, so a test can set its current directory beforehand and read the
// error record afterwards.
ScanResult Scan(CMergeContext& context, const std::u16string& text)
{
    ScanResult result;
    CScriptScanner scanner(context);
    // Only a pointer is handed over, without a length, so the scanner must find the end by itself.
    // A NUL inside the string therefore ends the text: "a\0%" yields just the name a and never
    // reaches the percent sign.
    scanner.Attach(text.c_str());
    ScriptToken token;
    while (scanner.NextToken(token))
        result.tokens.emplace_back(token.Kind, token.Text);
    // The loop leaves only when NextToken returns false, which happens at the plain end of the
    // text as well as on a failure. The number tells the two apart: 301 is the normal end, 303 to
    // 309 are lexical errors.
    result.error = context.Error;
    result.position = scanner.Position();
    result.atEnd = scanner.AtEnd();
    return result;
}

struct ScanCase {
    const char* name;
    std::u16string text;
    Tokens tokens;
    int code;                // the error record's number after the last token
    std::size_t position;    // where the failure left the reading position
    int line = 1;
};

constexpr std::size_t kEnd = std::u16string::npos; // the end of the case's text

} // namespace

TEST(MergeScanner, TokensErrorsAndPositions)
{
    // Kinds 0 to 18 are the keywords in table order, 19 a decimal number, 20 a hexadecimal one
    // without its 0x, 21 a literal, 22 a name, 26 an identity, and the rest punctuation. Positions
    // count UTF-16 units from 0 and differ by error: an unknown escape goes back to the opening
    // quote (2 in x "ab\q"), a lone slash stops one past itself (3 in "a / b"), and a missing end
    // runs to the end of the text. A hexadecimal escape takes at most two digits, so \x41BC gives
    // ABC.
    const std::vector<ScanCase> cases = {
        {"identifier, equals, number", u"class1 = 5", {{22, u"class1"}, {25, u"="}, {19, u"5"}}, 301, kEnd},
        {"keyword spellings that are names", u"Class end_x objects End e9nd",
         {{22, u"Class"}, {22, u"end_x"}, {22, u"objects"}, {22, u"End"}, {22, u"e9nd"}}, 301, kEnd},
        {"every keyword in table order",
         u"removable persistent class property object string integer reference delete end include "
         u"forceremove const declid auto extendable persist_id sd required",
         {{0, u"removable"}, {1, u"persistent"}, {2, u"class"}, {3, u"property"}, {4, u"object"},
          {5, u"string"}, {6, u"integer"}, {7, u"reference"}, {8, u"delete"}, {9, u"end"},
          {10, u"include"}, {11, u"forceremove"}, {12, u"const"}, {13, u"declid"}, {14, u"auto"},
          {15, u"extendable"}, {16, u"persist_id"}, {17, u"sd"}, {18, u"required"}},
         301, kEnd},
        {"a keyword ends at punctuation", u"end{", {{9, u"end"}, {23, u"{"}}, 301, kEnd},
        {"punctuation", u"{}=:,()", {{23, u"{"}, {24, u"}"}, {25, u"="}, {27, u":"}, {28, u","}, {29, u"("}, {30, u")"}}, 301, kEnd},
        {"hexadecimal", u"0x1F", {{20, u"1F"}}, 301, kEnd},
        {"hexadecimal without digits", u"0xZ", {{20, u""}, {22, u"Z"}}, 301, kEnd},
        {"negative decimal", u"-12", {{19, u"-12"}}, 301, kEnd},
        {"minus apart from its digits", u"- 12", {}, 303, 0},
        {"adjacent literals are one value", u"\"a\" \t\n \"b\" x", {{21, u"ab"}, {22, u"x"}}, 301, kEnd, 2},
        {"a comment between literals ends the first", u"\"a\" /* c */ \"b\"", {{21, u"a"}, {21, u"b"}}, 301, kEnd},
        {"hexadecimal escape", u"\"\\x41BC\"", {{21, u"ABC"}}, 301, kEnd},
        {"hexadecimal escape stops at a non-digit", u"\"\\x4Z!\\xZ4\"", {{21, std::u16string(u"\x04!") + char16_t(0)}}, 301, kEnd},
        {"named escapes", u"\"\\\"\\'\\\\\\a\\b\\f\\n\\r\\t\\v\"", {{21, u"\"'\\\a\b\f\n\r\t\v"}}, 301, kEnd},
        {"unknown escape", u"x \"ab\\q\"", {{22, u"x"}}, 307, 2},
        {"hexadecimal escape at the end", u"\"\\x4", {}, 307, 0},
        {"unterminated literal", u"x \"abc", {{22, u"x"}}, 305, kEnd},
        {"line feeds inside a literal count", u"\"a\nb\" %", {{21, u"a\nb"}}, 303, 6, 2},
        {"importance is an import", u"importance", {}, 309, 6},
        {"import at the end", u"import  ", {}, 309, kEnd},
        {"import name without end", u"import \"a.kcs", {}, 309, kEnd},
        {"single-quoted name", u"'a b/c' x", {{22, u"a b/c"}, {22, u"x"}}, 301, kEnd},
        {"single quote without end", u"'abc", {}, 306, kEnd},
        {"identity value", u"id{7C1D-x}", {{26, u"{7C1D-x}"}}, 301, kEnd},
        {"id and a blank", u"id {ABC}", {{22, u"id"}, {23, u"{"}, {22, u"ABC"}, {24, u"}"}}, 301, kEnd},
        {"identity without end", u"id{7C1D", {}, 308, kEnd},
        {"Cyrillic letter", u"a \u0416", {{22, u"a"}}, 303, 2},
        {"form feed", u"\f", {}, 303, 0},
        {"percent", u"%", {}, 303, 0},
        {"lone slash", u"a / b", {{22, u"a"}}, 303, 3},
        {"comments", u"// one\n/* two\n */ a // end", {{22, u"a"}}, 301, kEnd, 3},
        {"block comment without end", u"a /* b", {{22, u"a"}}, 304, kEnd},
        {"error on line 3, LF", u"a\nb\n%", {{22, u"a"}, {22, u"b"}}, 303, 4, 3},
        {"error on line 3, CR LF", u"a\r\nb\r\n%", {{22, u"a"}, {22, u"b"}}, 303, 6, 3},
        {"the text ends at NUL", std::u16string(u"a\0%", 3), {{22, u"a"}}, 301, 1},
        {"empty text", u"", {}, 301, 0},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new context for each case keeps one case's error record out of the next.
        CMergeContext context;
        ScanResult r = Scan(context, c.text);
        EXPECT_EQ(r.tokens, c.tokens);
        EXPECT_EQ(r.error.Number, c.code);
        // Reaching the end of the text is reported through the same record as a real error, so
        // this source holds for every case. The spelling is compared as it stands.
        EXPECT_EQ(r.error.Source, u"Scaner Error");
        EXPECT_EQ(r.error.Line, c.line);
        // kEnd stands for a length that differs by case; for "id{7C1D" it becomes 7. The case with
        // the NUL gives its position outright, because it stops at 1 while the string's size is 3.
        std::size_t position = c.position == kEnd ? c.text.size() : c.position;
        EXPECT_EQ(r.position, position);
        // Error 301 implies the end, but an error can also run into it: "import" followed by
        // blanks fails with 309 and has still used up the text. An error before the end, such as
        // 303 at a percent sign, must leave AtEnd false.
        EXPECT_EQ(r.atEnd, c.code == 301 || c.position == kEnd);
    }
}

TEST(MergeScanner, ErrorTexts)
{
    // The texts provoke the numbers 301 and 303 to 309 in that order, each with a very short
    // input.
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {u"", u"End of buffer"},        {u"%", u"Wrong symbol"},
        {u"/*", u"Comments without end"}, {u"\"", u"Quotes without end"},
        {u"'", u"Single Quotes Without End"}, {u"\"\\q\"", u"Wrong Escape Sequence"},
        {u"id{", u"Wrong ID Value"},    {u"import", u"Wrong Import File Name"},
    };
    for (const auto& [text, description] : cases) {
        CMergeContext context;
        Scan(context, text);
        EXPECT_EQ(context.Error.Description, description);
    }
    CMergeContext context;
    CScriptScanner scanner(context);
    EXPECT_EQ(context.Error.Number, 300);
    EXPECT_EQ(context.Error.Description, u"No errors");
    EXPECT_EQ(context.Error.Line, 1);
}

TEST(MergeScanner, ImportsAppendFilesRelativeToTheCurrentDirectory)
{
    Testing::TempDirectory dir("kelvo-merge-import");
    std::filesystem::create_directories(dir.Path() / "parts");
    std::ofstream(dir.Path() / "parts" / "one.txt") << "first\nline";
    // A byte order mark and one little-endian UTF-16 letter. The explicit length keeps the zero
    // byte, which a plain C string would drop.
    std::ofstream(dir.Path() / "parts" / "two.txt", std::ios::binary) << "\xFF\xFE" << std::string("B\0", 2);

    CMergeContext context;
    context.SetCurrentDirectory(dir.Path());
    ScanResult r = Scan(context, u"x = import \"parts/one.txt\"\n import \"parts\\two.txt\" y");
    // An import delivers the file's content as a literal, and neighbouring literals join, so two
    // files become one token. Either slash works in the name. The outer parentheses keep the macro
    // from splitting the braces at their commas.
    EXPECT_EQ(r.tokens, (Tokens{{22, u"x"}, {25, u"="}, {21, u"first\nlineB"}, {22, u"y"}}));
    EXPECT_EQ(r.error.Number, 301);
    EXPECT_EQ(r.error.Line, 2); // the imported file's lines do not count
    EXPECT_EQ(context.CurrentDirectory(), dir.Path());
    EXPECT_EQ(context.Error.File, u"");

    CMergeContext missing;
    missing.SetCurrentDirectory(dir.Path());
    r = Scan(missing, u"x = import \"parts/none.txt\"");
    EXPECT_EQ(r.tokens, (Tokens{{22, u"x"}, {25, u"="}}));
    EXPECT_EQ(r.error.Number, 102);
    EXPECT_EQ(r.error.Source, u"File Error");
    // The record keeps the name as the script wrote it, without the current directory in front.
    EXPECT_EQ(r.error.File, u"parts/none.txt");
}
