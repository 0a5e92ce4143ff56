// The .idl generator on malformed input: one clear "file:line: error:" message and
// a non-zero exit, never a traceback, and nothing half-written.
#include "Testing/RunProgram.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

struct GeneratorRun {
    int status = -1;
    std::string output;
};

class IdlGenerator : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(dir_.Path() / "src"); }

    // Generates from text saved as src/bad.idl; the output of the generator is both
    // of its streams.
    GeneratorRun Generate(const std::string& text)
    {
        const fs::path src = dir_.Path() / "src";
        {
            std::ofstream f(src / "bad.idl", std::ios::binary | std::ios::trunc);
            f << text;
        }
        const Testing::ProgramRun run = Testing::RunProgram(
            KELVO_PYTHON, {KELVO_IDL_GENERATOR, "--root", src.string(), "--out", (dir_.Path() / "out").string(),
                           (src / "bad.idl").string()});
        return {run.exitCode, run.out + run.err};
    }

    Testing::TempDirectory dir_{"kelvo-idl"};
};

constexpr const char* kIid = "[uuid(6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C10), object, dual]\n";

TEST_F(IdlGenerator, MalformedInputIsReportedWithFileAndLine)
{
    struct Case {
        const char* what;
        std::string text;
        int line;
        const char* message;
    };
    const std::string deep = "const long X = " + std::string(400, '(') + "1" + std::string(400, ')') + ";\n";
    const Case cases[] = {
        {"interface without uuid", "interface IFoo : IUnknown {\n HRESULT X();\n};\n", 1, "needs a uuid"},
        {"unclosed parameter list", std::string(kIid) + "interface IFoo : IDispatch {\n HRESULT X([in] long a\n};\n",
         4, "expected ')'"},
        {"malformed uuid", "\n[uuid(6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C1)]\ninterface IFoo : IUnknown {};\n", 2, "uuid"},
        {"unknown base", std::string(kIid) + "interface IFoo : IBar {\n};\n", 2, "unknown base interface 'IBar'"},
        {"unknown type", std::string(kIid) + "interface IFoo : IDispatch {\n HRESULT A([in] Nothing x);\n};\n", 3,
         "unknown type 'Nothing'"},
        {"two members with one DISPID",
         std::string(kIid) + "interface IFoo : IDispatch {\n [id(1)] HRESULT A();\n [id(1)] HRESULT B();\n};\n", 4,
         "id 1 of 'B' is already used by 'A'"},
        {"a property with two DISPIDs",
         std::string(kIid) + "interface IFoo : IDispatch {\n [id(3), propget] HRESULT A([out, retval] long* v);\n"
                             " [id(4), propput] HRESULT A([in] long v);\n};\n",
         4, "'A' has two ids"},
        {"a member declared twice (names ignore case)",
         std::string(kIid) + "interface IFoo : IDispatch {\n [id(1)] HRESULT Go();\n\n [id(1)] HRESULT go();\n};\n", 5,
         "declared twice"},
        {"retval not last",
         std::string(kIid) + "interface IFoo : IDispatch {\n HRESULT A([out, retval] long* a, [in] long b);\n};\n", 3,
         "must be the last one"},
        {"a C++ keyword as a name",
         std::string(kIid) + "interface IFoo : IDispatch {\n HRESULT A([in] long x,\n [in] long new);\n};\n", 4,
         "'new' is a C++ keyword"},
        {"missing import", "\n\nimport \"missing.idl\";\n", 3, "cannot find imported file 'missing.idl'"},
        {"division by zero", "const long X = 1/0;\n", 1, "division by zero"},
        {"expression nested too deeply", deep, 1, "nests too deeply"},
        {"not UTF-8", "\xff\xfe\x01garbage", 1, "cannot read the file"},
        {"unterminated comment", "const long X = 1;\n/* never closed\n", 2, "error:"},
        {"duplicate enumerator", "typedef enum E {\n A,\n A\n} E;\n", 3, "'A' is already defined"},
        {"an attribute without its value",
         "[uuid(6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C10), object, dual,\n helpstring()]\ninterface IFoo : IDispatch {};\n", 2,
         "the attribute 'helpstring' needs a value"},
        {"truncated file", std::string(kIid) + "interface IFoo : IDispatch {\n [id(1)] HRESULT A(", 3, "error:"},
        {"iid_is naming no parameter",
         std::string(kIid) + "interface IFoo : IDispatch {\n HRESULT A([in] REFIID riid,\n"
                             " [out, iid_is(iid)] void** p);\n};\n",
         4, "iid_is of 'p' must name an [in] REFIID parameter of 'A'"},
        {"iid_is naming a parameter that is no interface id",
         std::string(kIid) + "interface IFoo : IDispatch {\n HRESULT A([in] long riid, [out, iid_is(riid)] void** p);\n};\n",
         3, "must name an [in] REFIID parameter"},
        {"iid_is on what is no object pointer",
         std::string(kIid) + "interface IFoo : IDispatch {\n HRESULT A([in] REFIID riid, [out, iid_is(riid)] long* p);\n};\n",
         3, "iid_is needs an [out] (not [in, out]) IUnknown** or void** parameter"},
        {"iid_is on an [in, out] pointer",
         std::string(kIid) + "interface IFoo : IDispatch {\n HRESULT A([in] REFIID riid,\n"
                             " [in, out, iid_is(riid)] IUnknown** p);\n};\n",
         4, "iid_is needs an [out]"},
        {"size_is naming no integer parameter",
         std::string(kIid) + "interface IFoo : IDispatch {\n HRESULT Next([in] BSTR n,\n"
                             " [out, size_is(n)] IUnknown** items);\n};\n",
         4, "size_is of 'items' must name an [in] integer parameter of 'Next'"},
        {"iid_is without a name", std::string(kIid) + "interface IFoo : IDispatch {\n HRESULT A([in] REFIID riid,"
                                                      " [out, iid_is(1)] void** p);\n};\n",
         3, "needs the name of a parameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GeneratorRun r = Generate(c.text);
        EXPECT_EQ(r.status, 1) << r.output;
        const std::string prefix = (dir_.Path() / "src" / "bad.idl").string() + ":" + std::to_string(c.line) + ": error: ";
        EXPECT_EQ(r.output.rfind(prefix, 0), 0u) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Traceback"), std::string::npos) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
        EXPECT_FALSE(fs::exists(dir_.Path() / "out" / "bad.h"));
    }
}

TEST_F(IdlGenerator, WellFormedInputGeneratesAllThreeFiles)
{
    GeneratorRun r = Generate(std::string(kIid) +
                     "interface IFoo : IDispatch {\n [propget] HRESULT A([out, retval] long* v);\n"
                     " [propput] HRESULT A([in] long v);\n HRESULT B();\n};\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(r.output.empty()) << r.output;
    for (const char* f : {"bad.h", "bad.cpp", "bad_proxy.h"})
        EXPECT_TRUE(fs::exists(dir_.Path() / "out" / f)) << f;
    // The get and put of a property without an id share the one it is given.
    std::ifstream in(dir_.Path() / "out" / "bad.cpp");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("{u\"A\", 0x60020000, ::Platform::DispKind::PropGet"), std::string::npos) << text;
    EXPECT_NE(text.find("{u\"A\", 0x60020000, ::Platform::DispKind::PropPut"), std::string::npos) << text;
    EXPECT_NE(text.find("{u\"B\", 0x60020001, ::Platform::DispKind::Method"), std::string::npos) << text;
}

TEST_F(IdlGenerator, ALibraryMayShareAClassNameButNotAnotherLibrarys)
{
    const std::string library = "[uuid(6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C11), version(1.0)]\nlibrary Reporter {\n};\n";
    GeneratorRun r = Generate(library + kIid +
                              "interface IFoo : IDispatch {\n HRESULT B();\n};\n"
                              "[uuid(6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C12)]\ncoclass Reporter {\n"
                              " [default] interface IFoo;\n};\n");
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream in(dir_.Path() / "out" / "bad.h");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("LIBID_Reporter"), std::string::npos) << text;
    EXPECT_NE(text.find("CLSID_Reporter"), std::string::npos) << text;

    r = Generate(library + "[uuid(6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C13), version(1.0)]\nlibrary Reporter {\n};\n");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("'library Reporter' is already defined"), std::string::npos) << r.output;
}

TEST_F(IdlGenerator, AnObjectOfTheInterfaceACallerNamesIsLateBoundAsTextAndAnUnknown)
{
    GeneratorRun r = Generate(std::string(kIid) +
                     "interface IFoo : IDispatch {\n HRESULT Get2([in] REFIID iid, [out, retval, iid_is(iid)] void** ret);\n"
                     " HRESULT Find([in] BSTR name, [in] REFIID iid, [out, iid_is(iid)] IUnknown** found);\n};\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto read = [&](const char* name) {
        std::ifstream in(dir_.Path() / "out" / name);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string header = read("bad.h"), table = read("bad.cpp");
    EXPECT_NE(header.find("Get2(const ::Platform::IID& iid, void** ret) = 0;"), std::string::npos) << header;
    EXPECT_NE(header.find("Find(const ::Platform::Bstr& name, const ::Platform::IID& iid, ::Platform::IUnknown** found)"),
              std::string::npos)
        << header;
    EXPECT_NE(table.find("{u\"iid\", ::Platform::VT_BSTR, ::Platform::ParamIn, nullptr}"), std::string::npos) << table;
    EXPECT_NE(table.find("{u\"Get2\", 0x60020000, ::Platform::DispKind::Method, ::Platform::VT_UNKNOWN"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("{u\"found\", ::Platform::VT_UNKNOWN, ::Platform::ParamOut, nullptr}"), std::string::npos)
        << table;
}

} // namespace
