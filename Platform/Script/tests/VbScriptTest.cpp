// The VBScript engine: the language's conversion, arithmetic, comparison and Null rules as a
// table written from the language's documented rules, procedures with ByRef and ByVal,
// arrays, error handling, objects of the object model, the engines calling each other, error
// records, and a stop from another thread.
#include "Platform/Script/tests/ScriptTestSite.h"

#include "Platform/Com/Enum.h"
#include "Platform/Com/Expando.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/TypeInfo.h"
#include "Platform/Com/tests/TestGreeter.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <thread>

namespace Platform::Script {
namespace {

// An engine of the language with the bag "Out" (and more items) and the code parsed.
struct Scripted {
    // The engine gets a plain pointer to this site, so the site is declared before it: members are
    // destroyed in reverse order, and the engine goes while the site still exists.
    TestSite site;
    ComPtr<IDispatchEx> out = MakeExpando();
    std::unique_ptr<ScriptEngine> engine;

    // Sets the engine up and parses the text but leaves running it to Start, so a test can still
    // add items, a type library or properties of Out in between. Setup results after the first are
    // not checked here; a syntax error reaches the test through site.Errors().
    Scripted(const char16_t* language, const std::u16string& code,
             std::vector<std::pair<std::u16string, ComPtr<IUnknown>>> more = {})
    {
        EXPECT_EQ(CreateScriptEngine(language, &engine), S_OK);
        // The object goes into the site's map before its name is announced, because GetItemObject
        // answers E_INVALIDARG for a name the map lacks.
        site.items[u"Out"] = ComPtr<IUnknown>(out.Get());
        engine->SetScriptSite(&site);
        engine->InitNew();
        engine->AddNamedItem(u"Out", SCRIPTITEM_ISVISIBLE);
        for (auto& [name, object] : more) {
            site.items[name] = object;
            engine->AddNamedItem(name, SCRIPTITEM_ISVISIBLE);
        }
        // The 3 is the cookie that comes back in error records, where the error record test looks
        // for it.
        engine->ParseScriptText(code, 3, 0, SCRIPTTEXT_ISVISIBLE | SCRIPTTEXT_ISPERSISTENT);
    }
    // Runs the parsed text on the calling thread. A script that loops forever keeps the call from
    // returning, so the stop test makes it on a thread of its own.
    void Start() { engine->SetScriptState(ScriptState::Started); }
    // Reads a property the script left on Out and turns it into text, so tests can compare numbers
    // and strings alike. A name the bag does not know gives the text of a default Variant, not a
    // failure; a value that has no text form gives "(?)".
    std::string Result(const char16_t* name = u"r")
    {
        Variant s;
        const Variant v = Member(out.Get(), name);
        if (FAILED(ChangeType(s, v, VT_BSTR))) return "(?)";
        return s.Str().Utf8();
    }
    // Serves mainly as the message of a failed expectation; with no errors it is an empty string.
    std::string FirstError()
    {
        const auto errors = site.Errors();
        return errors.empty() ? "" : errors[0].description.Utf8();
    }
};

// The value of an expression as "TypeName text", "Null", "Empty" or "error <number>".
std::string Evaluate(const std::u16string& expression)
{
    // The order of the branches matters. A failed assignment leaves r Empty, so Err.Number is
    // looked at first, or "a" + 5 would come out as "Empty" and not "error 13". Null is caught
    // before the last branch because CStr(Null) itself raises an error.
    Scripted s(u"VBScript", u"On Error Resume Next\nDim r\nr = " + expression +
                                u"\nIf Err.Number <> 0 Then\n Out.r = \"error \" & Err.Number\n"
                                u"ElseIf IsNull(r) Then\n Out.r = \"Null\"\nElseIf IsEmpty(r) Then\n Out.r = \"Empty\"\n"
                                u"Else\n Out.r = TypeName(r) & \" \" & CStr(r)\nEnd If\n");
    s.Start();
    // Errors of the expression stay in Err under On Error Resume Next. What reaches the site is a
    // text that did not parse or an engine failure, and the prefix keeps that apart from an
    // expected "error <number>".
    return s.site.Errors().empty() ? s.Result() : "script error: " + s.FirstError();
}

TEST(VbScriptTest, ConformsToTheLanguagesRules)
{
    struct Row {
        // Pasted after "r = ", so it has to be a single expression; a further = in it compares.
        const char16_t* expression;
        // The subtype is part of the answer, so widening is checked along with the value: 32767 +
        // 1 leaves Integer and becomes Long, 2147483647 + 1 goes on to Double, and True + 1 is
        // Integer 0 because True counts as -1.
        const char* expected;
    };
    // Positions in the byte rows count bytes from 1, so "c" in "abc" is at 5. LeftB("abc", 3)
    // holds 61 00 62 in hex, and its third byte gives 98. ChrW(322) is hex 142, whose low byte is
    // 66. In the row that expects "2 1 7", + binds tighter than &: ChrB(1) + "c" makes 1 + 2
    // bytes, and "ab" adds 4. In the date rows, month 14 of 2021 is February 2022, and the 60 days
    // are 31 of January plus 29 of the leap February.
    const Row rows[] = {
        // Variant coercions.
        {u"\"10\" + 5", "Double 15"},
        {u"\"10\" + \"5\"", "String 105"},
        {u"\"a\" + 5", "error 13"},
        {u"1 & 2", "String 12"},
        {u"True + 1", "Integer 0"},
        {u"CInt(2.5)", "Integer 2"},
        {u"CInt(3.5)", "Integer 4"},
        {u"CInt(40000)", "error 6"},
        {u"32767 + 1", "Long 32768"},
        {u"2147483647 + 1", "Double 2147483648"},
        {u"CStr(1 / 3)", "String 0.333333333333333"},
        // Subtypes.
        {u"TypeName(Empty) & VarType(Empty)", "String Empty0"},
        {u"TypeName(Null) & VarType(Null)", "String Null1"},
        {u"TypeName(1) & VarType(1)", "String Integer2"},
        {u"TypeName(100000) & VarType(100000)", "String Long3"},
        {u"TypeName(CSng(1.5)) & VarType(CSng(1.5))", "String Single4"},
        {u"TypeName(1.5) & VarType(1.5)", "String Double5"},
        {u"TypeName(CCur(1)) & VarType(CCur(1))", "String Currency6"},
        {u"TypeName(#1/2/2020#) & VarType(#1/2/2020#)", "String Date7"},
        {u"TypeName(\"\") & VarType(\"\")", "String String8"},
        {u"TypeName(Nothing) & VarType(Nothing)", "String Nothing9"},
        {u"TypeName(True) & VarType(True)", "String Boolean11"},
        {u"TypeName(CByte(1)) & VarType(CByte(1))", "String Byte17"},
        {u"TypeName(Array()) & VarType(Array())", "String Variant()8204"},
        // Integer division and Mod.
        {u"7 \\ 2", "Integer 3"},
        {u"-7 \\ 2", "Integer -3"},
        {u"CStr(5.5 \\ 2)", "String 3"},
        {u"-7 Mod 3", "Integer -1"},
        {u"CStr(7.5 Mod 2)", "String 0"},
        {u"1 / 0", "error 11"},
        {u"Int(-2.5)", "Double -3"},
        {u"Fix(-2.5)", "Double -2"},
        {u"Round(2.5)", "Double 2"},
        {u"2 ^ 3", "Double 8"},
        {u"-2 ^ 2", "Double -4"},
        // Strings and comparison modes.
        {u"\"abc\" = \"ABC\"", "Boolean False"},
        {u"StrComp(\"a\", \"A\")", "Long 1"},
        {u"StrComp(\"a\", \"A\", vbTextCompare)", "Long 0"},
        {u"InStr(1, \"ABC\", \"b\", 1)", "Long 2"},
        {u"InStr(\"ABC\", \"b\")", "Long 0"},
        {u"Replace(\"aAa\", \"a\", \"x\")", "String xAx"},
        {u"Replace(\"aAa\", \"a\", \"x\", 1, -1, vbTextCompare)", "String xxx"},
        {u"2 < 10", "Boolean True"},
        {u"\"2\" < \"10\"", "Boolean False"},
        {u"Empty = 0", "Boolean True"},
        {u"Empty = \"\"", "Boolean True"},
        {u"1 < \"a\"", "Boolean True"}, // a number is below a string
        {u"Space(100000000)", "error 7"},
        {u"CreateObject(\"No.Such.Class\")", "error 429"},
        {u"Mid(\"abcdef\", 2, 3) & Left(\"abc\", 2) & Right(\"abc\", 2)", "String bcdabbc"},
        {u"UCase(\"abc\") & LCase(\"DEF\") & Trim(\"  x  \") & Len(\"hello\")", "String ABCdefx5"},
        {u"Hex(255) & \" \" & Hex(-1)", "String FF FFFF"},
        {u"&H10 + &O10", "Integer 24"},
        // Null and Empty.
        {u"Null + 1", "Null"},
        {u"Len(Null)", "Null"},
        {u"Null & \"x\"", "String x"},
        {u"Empty + 1", "Integer 1"},
        {u"Null And False", "Boolean False"},
        {u"Null Or True", "Boolean True"},
        {u"Null And True", "Null"},
        // Arrays.
        {u"UBound(Split(\"a,b,,c\", \",\"))", "Long 3"},
        {u"Join(Array(1, \"b\", 3), \"-\")", "String 1-b-3"},
        {u"Array(1, 2)(5)", "error 9"},
        // Dates.
        {u"Year(DateSerial(2021, 14, 1)) & \"-\" & Month(DateSerial(2021, 14, 1))", "String 2022-2"},
        {u"DateDiff(\"d\", #1/1/2020#, #3/1/2020#)", "Long 60"},
        {u"Day(DateAdd(\"m\", 1, #1/31/2021#))", "Integer 28"},
        {u"Weekday(#1/1/2021#)", "Integer 6"},
        {u"DatePart(\"q\", #8/15/2021#) & DatePart(\"y\", #2/1/2021#) & DatePart(\"ww\", #1/9/2021#)", "String 3322"},
        {u"FormatDateTime(#1/2/2020 3:04:05 PM#, 1)", "String Thursday, January 02, 2020"},
        {u"FormatDateTime(#1/2/2020 3:04:05 PM#, 2) & \" \" & FormatDateTime(#1/2/2020 3:04:05 PM#, 4)",
         "String 1/2/2020 15:04"},
        {u"FormatNumber(1234.567) & \" \" & FormatNumber(-0.5, 1, 0, -1)", "String 1,234.57 (.5)"},
        {u"Join(Filter(Array(\"ab\", \"cd\", \"AB\"), \"b\"), \",\")", "String ab"},
        {u"FormatCurrency(1234.5)", "String $1,234.50"},
        {u"FormatCurrency(-1234.5)", "String ($1,234.50)"},
        {u"FormatCurrency(-0.6, 0, -1, 0)", "String -$1"},
        {u"FormatCurrency(-0.26, 1, 0, 0, 0)", "String -$.3"},
        {u"FormatCurrency(Null)", "error 13"},
        // Escape and Unescape.
        {u"Escape(\"a b&c/d.e@f*g_h+i-j\")", "String a%20b%26c/d.e@f*g_h+i-j"},
        {u"Escape(ChrW(233) & ChrW(8364))", "String %E9%u20AC"},
        {u"Unescape(\"a%20b%u20ACc\") = \"a b\" & ChrW(8364) & \"c\"", "Boolean True"},
        {u"Unescape(\"100% %zz %u12\")", "String 100% %zz %u12"},
        {u"Unescape(Escape(\"x=1;y=\" & ChrW(1046)))  = \"x=1;y=\" & ChrW(1046)", "Boolean True"},
        {u"Escape(Null)", "Null"},
        // Byte functions: a text as its UTF-16LE bytes.
        {u"LenB(\"abc\")", "Long 6"},
        {u"LenB(Null)", "Null"},
        {u"AscB(\"A\") & \" \" & AscB(ChrW(322))", "String 65 66"},
        {u"AscB(\"\")", "error 5"},
        {u"AscB(ChrB(200))", "Long 200"},
        {u"ChrB(256)", "error 5"},
        {u"LeftB(\"abc\", 4) & RightB(\"abc\", 2) & MidB(\"abcd\", 3, 4)", "String abcbc"},
        {u"MidB(\"abc\", 3)", "String bc"},
        {u"InStrB(\"abc\", \"c\") & \" \" & InStrB(3, \"abcb\", \"b\") & \" \" & InStrB(1, \"ABC\", \"b\", 1)",
         "String 5 3 3"},
        {u"InStrB(\"abc\", \"x\")", "Long 0"},
        // A byte string may hold an odd number of bytes: the last one is counted and kept.
        {u"LenB(ChrB(65)) & \" \" & Len(ChrB(65)) & \" \" & AscB(ChrB(65))", "String 1 0 65"},
        {u"LenB(LeftB(\"abc\", 3)) & \" \" & AscB(MidB(LeftB(\"abc\", 3), 3)) & \" \" & LenB(RightB(\"abc\", 3))",
         "String 3 98 3"},
        {u"LenB(ChrB(65) & ChrB(66)) & \" \" & LenB(ChrB(65) & \"\") & \" \" & LenB(\"ab\" & ChrB(1) + \"c\")",
         "String 2 1 7"},
        {u"ChrB(65) & ChrB(0) = \"A\"", "Boolean True"},
        {u"ChrB(97) & ChrB(0) & ChrB(98) & ChrB(0) = \"ab\"", "Boolean True"},
        {u"ChrB(65) = ChrB(66)", "Boolean False"},
        {u"ChrB(65) = \"\"", "Boolean False"},
        {u"StrComp(ChrB(65), ChrB(66)) & \" \" & StrComp(ChrB(97), ChrB(65), 1)", "String -1 0"},
        {u"InStrB(ChrB(1) & ChrB(2) & ChrB(3), ChrB(3)) & \" \" & InStrB(\"ab\", ChrB(98))", "String 3 3"},
    };
    // Each row gets a new engine through Evaluate, so neither Err nor a variable of one row can
    // colour the next. The expression is printed on failure, since the rows have no names.
    for (const Row& row : rows) EXPECT_EQ(Evaluate(row.expression), row.expected) << Bstr(row.expression).Utf8();
}

// The error cases depend on which procedure holds the handler. Fail has none of its own, so
// Err.Raise 5 leaves it at once, reached stays Empty, and the caller resumes after the call: "5
// True". SetThenFail writes its ByRef argument before raising, and that write has to survive in
// a(0): "set5". Deep recurses without end and must finish as the catchable error 28, not as a
// crash of the process.
TEST(VbScriptTest, StatementsProceduresArraysAndErrorHandling)
{
    struct Case {
        const char* name;
        // A whole program that leaves its answer in Out.r.
        std::u16string code;
        // Several outcomes are often joined into one text. In "loops", i goes 3, 13, 23, 33 and
        // back down to 30, while k runs through 10, 7, 4, 1, giving "30/10741". In "ByRef and
        // ByVal", two of the four calls count: parentheses around a lone argument, as in Inc (a),
        // pass a copy, so a ends at 3.
        std::string expected;
    };
    // The lock cases guard the memory behind a ByRef element. While Shrink holds a(2), both ReDim
    // and Erase fail with error 10, yet v = 1 still lands in the element. After the call the array
    // can grow again, with error 0, upper bound 4 and the 1 kept: "10 10 0 41". When S fails on
    // its second argument with error 9, the lock taken for a(0) must be given back, or the
    // following ReDim a(3) could not yield the 3 in "93".
    const Case cases[] = {
        {"ByRef and ByVal", u"Sub Inc(n)\n n = n + 1\nEnd Sub\nSub IncVal(ByVal n)\n n = n + 1\nEnd Sub\n"
                            u"a = 1: Inc a: Call Inc(a): Inc (a): IncVal a\nOut.r = a", "3"},
        {"functions recurse", u"Function Fact(n)\n If n <= 1 Then Fact = 1 Else Fact = n * Fact(n - 1)\nEnd Function\n"
                              u"Out.r = Fact(10)", "3628800"},
        {"If Null takes Else", u"If Null Then\n Out.r = \"then\"\nElse\n Out.r = \"else\"\nEnd If", "else"},
        {"Select Case", u"For Each v In Array(1, 5, 12, Null)\n Select Case v\n Case 1, 2: s = s & \"a\"\n"
                        u" Case 3 To 9: s = s & \"b\"\n Case Is > 10: s = s & \"c\"\n Case Else: s = s & \"d\"\n"
                        u" End Select\nNext\nOut.r = s", "abcd"},
        {"loops", u"i = 0\nDo While i < 3: i = i + 1: Loop\nDo: i = i + 10: Loop Until i > 30\n"
                  u"While i > 30: i = i - 1: Wend\nFor k = 10 To 1 Step -3: t = t & k: Next\nOut.r = i & \"/\" & t",
         "30/10741"},
        {"exit", u"For i = 1 To 10\n If i = 4 Then Exit For\nNext\nDo\n j = j + 1\n If j = 2 Then Exit Do\nLoop\n"
                 u"Out.r = i & j", "42"},
        {"ReDim Preserve", u"Dim a()\nReDim a(2)\na(2) = \"x\"\nReDim Preserve a(4)\nOut.r = UBound(a) & a(2) & "
                           u"IsEmpty(a(4))", "4xTrue"},
        {"past the bound", u"On Error Resume Next\nDim a(2)\na(3) = 1\nOut.r = Err.Number", "9"},
        {"resume next in a callee", u"On Error Resume Next\nDim reached\nSub Fail\n Err.Raise 5\n reached = True\nEnd Sub\n"
                                    u"Fail\nOut.r = Err.Number & \" \" & IsEmpty(reached)", "5 True"},
        {"Err after GoTo 0", u"On Error Resume Next\nx = 1 / 0\nn = Err.Number\nOn Error GoTo 0\n"
                             u"Out.r = n & \" \" & Err.Number", "11 0"},
        {"Err.Raise text", u"On Error Resume Next\nErr.Raise 1000, \"me\", \"mine\"\n"
                           u"Out.r = Err.Number & Err.Source & Err.Description\nErr.Clear\nOut.r = Out.r & Err.Number",
         "1000memine0"},
        {"Option Explicit", u"Option Explicit\nOn Error Resume Next\nDim a\nb = 1\nOut.r = Err.Number", "500"},
        {"With and Const", u"Const Greeting = \"hi\"\nWith Out\n .r = Greeting & \"!\"\nEnd With", "hi!"},
        {"too large an array", u"On Error Resume Next\nReDim a(10000000)\nOut.r = Err.Number", "7"},
        {"array elements ByRef", u"Sub Inc(n)\n n = n + 1\nEnd Sub\nSub IncVal(ByVal n)\n n = n + 1\nEnd Sub\n"
                                 u"Dim a(2, 1)\na(1, 1) = 5: b = Array(10, 20)\n"
                                 u"Inc a(1, 1): Call Inc(b(1)): Inc (b(0)): IncVal b(0)\nOut.r = a(1, 1) & \" \" & Join(b, \",\")",
         "6 10,21"},
        {"an element written before an error", u"On Error Resume Next\nSub SetThenFail(v)\n v = \"set\"\n Err.Raise 5\nEnd Sub\n"
                                               u"Dim a(0)\nSetThenFail a(0)\nOut.r = a(0) & Err.Number", "set5"},
        {"an element past the bound", u"On Error Resume Next\nSub Inc(n)\n n = n + 1\nEnd Sub\nDim a(1)\nInc a(2)\n"
                                      u"Out.r = Err.Number", "9"},
        {"no lock left by a call that fails in its arguments",
         u"On Error Resume Next\nSub S(x, y)\nEnd Sub\nReDim a(1)\nS a(0), a(5)\nReDim a(3)\n"
         u"Out.r = Err.Number & UBound(a)", "93"},
        {"the array is locked during the call",
         u"On Error Resume Next\nDim r\nReDim a(3)\nSub Shrink(v)\n On Error Resume Next\n ReDim a(0)\n"
         u" r = r & Err.Number: Err.Clear\n Erase a\n r = r & \" \" & Err.Number: Err.Clear\n v = 1\nEnd Sub\nShrink a(2)\nReDim Preserve a(4)\n"
         u"Out.r = r & \" \" & Err.Number & \" \" & UBound(a) & a(2)", "10 10 0 41"},
        {"depth", u"On Error Resume Next\nFunction Deep(n)\n Deep = Deep(n + 1)\nEnd Function\nDeep 1\n"
                  u"Out.r = Err.Number", "28"},
    };
    for (const Case& c : cases) {
        Scripted s(u"VBScript", c.code);
        s.Start();
        // Checked apart from the result, because an error that ends the script early would
        // otherwise show up merely as a wrong or missing text.
        EXPECT_TRUE(s.site.Errors().empty()) << c.name << ": " << s.FirstError();
        EXPECT_EQ(s.Result(), c.expected) << c.name;
    }
}

// A collection as the object model's collections are reached late-bound: _NewEnum gives an
// IEnumVARIANT over its items.
class CCollection final : public ComObject<CCollection, IDispatch> {
public:
    explicit CCollection(std::vector<Variant> items) : items_(std::move(items)) {}
    // No type information is offered, in agreement with GetTypeInfo below, so a caller has to
    // manage with Invoke alone.
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // No name is known here: For Each asks for the enumerator by its reserved id and needs no
    // lookup.
    HRESULT GetIDsOfNames(REFIID, const char16_t* const*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, Variant* result, EXCEPINFO*, UINT*) override
    {
        // Each call makes a new enumerator, so two loops over one collection do not share a
        // position. The caller must pass a place for the result.
        if (id != DISPID_NEWENUM) return DISP_E_MEMBERNOTFOUND;
        *result = Variant(static_cast<IUnknown*>(MakeEnumVariant(items_).Get()));
        return S_OK;
    }

private:
    std::vector<Variant> items_;
};

// TypeName of an object reads its type information: the class an object names through
// IProvideClassInfo wins over the interface IDispatch describes.
class CNamed final : public ComObject<CNamed, IDispatch, IProvideClassInfo> {
public:
    // An empty name switches its source off: without interfaceName there is no type information
    // from IDispatch, without className none from IProvideClassInfo. The four combinations can
    // thus be built from one class.
    CNamed(std::u16string interfaceName, std::u16string className)
        : interfaceName_(std::move(interfaceName)), className_(std::move(className))
    {
    }
    // Agrees with GetTypeInfo: a count of 1 promises that information is there, 0 that asking for
    // it fails.
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = interfaceName_.empty() ? 0 : 1;
        return S_OK;
    }
    // The out pointer is cleared first, so a refused call leaves null there and not a stale value.
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        *info = nullptr;
        return interfaceName_.empty() ? E_NOTIMPL : MakeTypeInfo(TKIND_DISPATCH, GUID_NULL, interfaceName_, 0, {}, info);
    }
    // The interface is implemented even when className is empty, so finding IProvideClassInfo is
    // not enough: the engine has to take the failure of this call as a sign to go on to the
    // interface name.
    HRESULT GetClassInfo(ITypeInfo** info) override
    {
        *info = nullptr;
        return className_.empty() ? E_NOTIMPL : MakeTypeInfo(TKIND_COCLASS, GUID_NULL, className_, 0, {}, info);
    }
    HRESULT GetIDsOfNames(REFIID, const char16_t* const*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, Variant*, EXCEPINFO*, UINT*) override
    {
        // TypeName and VarType need no member of the object, so a call that does arrive here is
        // refused.
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    std::u16string interfaceName_, className_;
};

// Both has two names and the class "Phone" wins; OnlyDispatch falls back to its interface name
// "Greeting"; Neither, and the bag Out, end at the general "Object". The closing 9 is VT_DISPATCH:
// the type name does not change the subtype.
TEST(VbScriptTest, TypeNameOfAnObjectIsTheNameItsTypeInformationGives)
{
    // The cast to IDispatch picks one base on the way to IUnknown; CNamed has two interfaces that
    // derive from it, and a direct conversion would be ambiguous.
    const auto item = [](const char16_t* name, const char16_t* interfaceName, const char16_t* className) {
        return std::pair<std::u16string, ComPtr<IUnknown>>(
            name, ComPtr<IUnknown>(static_cast<IDispatch*>(CNamed::Make(interfaceName, className).Get())));
    };
    Scripted s(u"VBScript", u"Out.r = TypeName(Both) & \",\" & TypeName(OnlyDispatch) & \",\" & TypeName(Neither) & "
                            u"\",\" & TypeName(Out) & \",\" & VarType(Both)",
               {item(u"Both", u"IPhone", u"Phone"), item(u"OnlyDispatch", u"Greeting", u""), item(u"Neither", u"", u"")});
    s.Start();
    EXPECT_TRUE(s.site.Errors().empty()) << s.FirstError();
    EXPECT_EQ(s.Result(), "Phone,Greeting,Object,Object,9");
}

// The script writes NAME and greet in a case of its own choosing, and the names still have to be
// found.
TEST(VbScriptTest, ObjectsAreCalledLateBoundWithNamesInAnyCase)
{
    auto greeter = ComTest::CGreeter::Make();
    ComPtr<IUnknown> object(static_cast<ComTest::ICounter*>(greeter.Get()));
    ComPtr<IDispatchEx> bag = MakeExpando();
    SafeArray list(VT_VARIANT, 3);
    // Holds 1, 2 and 3, which the script's For Each over Out.list adds up to 6.
    for (LONG i = 0; i < 3; ++i) list.Put({i}, Variant(std::int32_t{i + 1}));
    Scripted s(u"VBScript",
               u"greeter.NAME = \"Bob\"\n"
               u"Out.r = greeter.greet(2) & \"|\" & greeter & \"|\" & greeter.Add(2, 0.5)\n"
               u"a = 5: b = 7: greeter.Swap a, b: Out.swapped = a & \",\" & b\n"
               u"Bag.made = 3: Out.bag = Bag.made + 1\n"
               u"For Each x In Out.list: total = total + x: Next: Out.total = total\n"
               u"Out.back = Array(\"p\", \"q\")\n"
               u"For Each x In Things: names = names & x: Next: Out.names = names",
               {{u"greeter", object}, {u"Bag", ComPtr<IUnknown>(bag.Get())},
                {u"Things", ComPtr<IUnknown>(static_cast<IDispatch*>(
                                CCollection::Make(std::vector<Variant>{Variant(u"a"), Variant(u"b")}).Get()))}});
    DISPID id = 0;
    // fdexNameEnsure creates the member when the bag lacks it; a plain lookup would fail, as
    // nothing has set "list" yet.
    s.out->GetDispID(Bstr(u"list"), fdexNameEnsure, &id);
    // The Variant takes the array over by move, so the list must be filled before this and not
    // used after it.
    Variant argument = Variant::FromArray(std::move(list));
    // A property put passes its value as a named argument with this reserved id, which is why both
    // counts below are 1. The params hold plain pointers to these locals, which must live until
    // InvokeEx returns.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params;
    params.rgvarg = &argument;
    params.rgdispidNamedArgs = &named;
    params.cArgs = params.cNamedArgs = 1;
    // Done before Start because the script reads Out.list while it runs.
    s.out->InvokeEx(id, 1024, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    s.Start();
    EXPECT_TRUE(s.site.Errors().empty()) << s.FirstError();
    // Three ways of reaching the object: a method whose argument 2 repeats the greeting, the
    // default value when the object itself is joined to text, and a sum of an integer and a
    // fraction.
    EXPECT_EQ(s.Result(), "Hello, Bob!Hello, Bob!|Hello, Bob|2.5");
    EXPECT_EQ(s.Result(u"swapped"), "7,5"); // ByRef arguments of a method
    EXPECT_EQ(s.Result(u"bag"), "4");
    EXPECT_EQ(s.Result(u"total"), "6");
    EXPECT_EQ(s.Result(u"names"), "ab"); // For Each through _NewEnum
    const Variant back = Member(s.out.Get(), u"back");
    // Asserted, as the next line reads through the array pointer. An array built by the script has
    // to reach the host as an array, not as an object.
    ASSERT_TRUE(back.IsArray());
    EXPECT_EQ(back.Array()->Elements()[1], Variant(u"q"));
}

// Greet and Name are used without an object in front, and ToneLoud and DefaultName are not
// declared in the script, so the names have to come from the item and the library added below.
TEST(VbScriptTest, GlobalMembersTypeLibraryConstantsAndAClone)
{
    auto greeter = ComTest::CGreeter::Make();
    Scripted s(u"VBScript", u"Name = \"Ann\"\nn = n + 1\nOut.r = Greet(1) & \"/\" & ToneLoud & \"/\" & DefaultName & \"/\" & n");
    // The text was already parsed by the constructor, so names of this item can be bound no
    // earlier than the run.
    s.site.items[u"Kelvo"] = ComPtr<IUnknown>(static_cast<ComTest::ICounter*>(greeter.Get()));
    ASSERT_EQ(s.engine->AddNamedItem(u"Kelvo", SCRIPTITEM_ISVISIBLE | SCRIPTITEM_GLOBALMEMBERS), S_OK);
    ASSERT_EQ(s.engine->AddTypeLib(MakeGuid("{6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C10}"), 2, 1), S_OK);
    std::unique_ptr<ScriptEngine> copy;
    // Taken before Start, so the copy is made of a program that has not run and n has no value
    // yet.
    ASSERT_EQ(s.engine->Clone(&copy), S_OK);
    s.Start();
    EXPECT_TRUE(s.site.Errors().empty()) << s.FirstError();
    EXPECT_EQ(s.Result(), "Hello, Ann!/16/world/1");
    // The clone runs the same program in globals of its own: n starts empty again.
    TestSite site;
    ComPtr<IDispatchEx> out = MakeExpando();
    site.items[u"Out"] = ComPtr<IUnknown>(out.Get());
    site.items[u"Kelvo"] = ComPtr<IUnknown>(static_cast<ComTest::ICounter*>(greeter.Get()));
    // The clone needs a site of its own but no second parse. Out is announced again and Kelvo is
    // not, so Greet resolves here only if the clone has carried the global item over.
    copy->SetScriptSite(&site);
    copy->AddNamedItem(u"Out", SCRIPTITEM_ISVISIBLE);
    ASSERT_EQ(copy->SetScriptState(ScriptState::Started), S_OK);
    EXPECT_TRUE(site.Errors().empty());
    // The original has run by now and left its n at 1; globals shared with it would end this text
    // in 2.
    EXPECT_EQ(Member(out.Get(), u"r"), Variant(u"Hello, Ann!/16/world/1"));
}

// Calls cross the engines in both directions through IDispatch alone. Each later engine uses an
// earlier one, and reverse destruction order takes the callers down first.
TEST(VbScriptTest, EachEngineCallsTheOthersFunctionsThroughItsGlobalObject)
{
    Scripted vb(u"VBScript", u"Function Twice(x)\n Twice = 2 * x\nEnd Function\nDim Shared\nShared = 5");
    // Needed before the global object is used: Shared gets its 5 when the script runs. The JScript
    // side then computes 2 * 21 + 5 = 47.
    vb.Start();
    ComPtr<IDispatch> vbGlobal;
    ASSERT_EQ(vb.engine->GetScriptDispatch(&vbGlobal), S_OK);
    Scripted js(u"JScript", u"function thrice(x) { return 3 * x; } Out.r = Vb.Twice(21) + Vb.Shared;",
                {{u"Vb", ComPtr<IUnknown>(vbGlobal.Get())}});
    js.Start();
    EXPECT_TRUE(js.site.Errors().empty()) << js.FirstError();
    EXPECT_EQ(js.Result(), "47");
    ComPtr<IDispatch> jsGlobal;
    ASSERT_EQ(js.engine->GetScriptDispatch(&jsGlobal), S_OK);
    // The opposite direction: a function written in JScript is called from VBScript and gives 3 *
    // 4 = 12.
    Scripted vb2(u"VBScript", u"Out.r = Js.thrice(4)", {{u"Js", ComPtr<IUnknown>(jsGlobal.Get())}});
    vb2.Start();
    EXPECT_TRUE(vb2.site.Errors().empty()) << vb2.FirstError();
    EXPECT_EQ(vb2.Result(), "12");
}

TEST(VbScriptTest, ErrorRecordsCarryTheLanguagesNumberTextLineColumnAndSourceLine)
{
    struct Case {
        std::u16string code;
        // The language's error number in the low 16 bits under 0x800A: 0x000B is 11, the same
        // division by zero that Err.Number reports as 11.
        HRESULT code_;
        // Left empty where the wording is not compared.
        std::string description;
        // Counted from 0, so an error in the second line of a text has 1.
        ULONG line;
        // Counted from 0 as well. "y = (2 + " has nine characters, so the missing expression is at
        // 9, just past the end; the open string is reported at its quote, 4; the division at the
        // start of its statement, 2, after the two blanks. A negative column means that the place
        // is not compared.
        LONG column;
        std::string sourceLine;
    };
    const Case cases[] = {
        {u"x = 1\ny = (2 + \n", static_cast<HRESULT>(0x800A03FF), "Expected expression", 1, 9, "y = (2 + "},
        {u"If x Then\nx = 1\n", static_cast<HRESULT>(0x800A03F6), "Expected 'End'", 2, 0, ""},
        {u"s = \"open\n", static_cast<HRESULT>(0x800A0409), "Unterminated string constant", 0, 4, "s = \"open"},
        {u"x = 1\n  y = 1 / 0", static_cast<HRESULT>(0x800A000B), "Division by zero", 1, 2, "  y = 1 / 0"},
        {u"Class C\nEnd Class", static_cast<HRESULT>(0x800A03EA), "Syntax error", 0, 0, "Class C"},
        // Nesting deeper than the parser takes is refused, not a crash.
        {u"x = " + std::u16string(5000, u'(') + u"1", static_cast<HRESULT>(0x800A03EA), "Syntax error", 0, -1, "*"},
        {u"Execute \"x = 1\"", static_cast<HRESULT>(0x800A0005), "", 0, 0, "Execute \"x = 1\""},
    };
    for (const Case& c : cases) {
        Scripted s(u"VBScript", c.code);
        // Called for texts that failed to parse too: the count of one below also demands that
        // starting such an engine adds no second record.
        s.Start();
        const auto errors = s.site.Errors();
        ASSERT_EQ(errors.size(), 1u) << c.sourceLine;
        EXPECT_EQ(errors[0].code, c.code_) << c.sourceLine;
        if (!c.description.empty()) EXPECT_EQ(errors[0].description.Utf8(), c.description);
        EXPECT_EQ(errors[0].line, c.line) << c.sourceLine;
        // Leaves out the source line and cookie checks too, so the "*" of the nesting case is just
        // a label for messages.
        if (c.column < 0) continue; // somewhere along the line
        EXPECT_EQ(errors[0].position, c.column) << c.sourceLine;
        EXPECT_EQ(errors[0].sourceLine.Utf8(), c.sourceLine);
        EXPECT_EQ(errors[0].cookie, 3u);
    }
}

// The second script raises an error on each turn and resumes after it. A stop treated as one more
// such error would be swallowed and the loop would go on, so it has to get past the handler.
TEST(VbScriptTest, AnotherThreadStopsALoopEvenUnderOnErrorResumeNext)
{
    for (const char16_t* code : {u"Out.started = 1\nDo : Loop", u"On Error Resume Next\nOut.started = 1\nDo\n x = 1 / 0\nLoop"}) {
        Scripted s(u"VBScript", code);
        std::thread runner([&] { s.Start(); });
        // Waits until the script has set Out.started, so that the stop meets a running loop and
        // not an engine that is yet to start.
        ASSERT_TRUE(Testing::Eventually([&] { return s.Result(u"started") == "1"; }));
        s.engine->InterruptScriptThread({Bstr(u"Host"), Bstr(u"Stop event fired."), 1});
        // Joined before the errors are read, so the script has ended and its record is in place;
        // the thread also uses s, which goes at the end of this turn.
        runner.join();
        const auto errors = s.site.Errors();
        ASSERT_EQ(errors.size(), 1u);
        // The host's own number from the call above, passed through without the 0x800A prefix of
        // language errors.
        EXPECT_EQ(errors[0].code, 1);
        EXPECT_EQ(errors[0].description.Utf8(), "Stop event fired.");
    }
}

} // namespace
} // namespace Platform::Script
