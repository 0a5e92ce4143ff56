// The version note reader: the notes the build gives the suite's programs and modules, and
// hand-made trees and ELF files that each break one rule.
#include "Components/ModuleCensus/VersionResource.h"
#include "Components/ModuleCensus/tests/VersionTree.h"
#include "Testing/RunProgram.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace CensusTest;
using KELvo::Census::VersionResource;
using KELvo::Census::VersionText;

std::filesystem::path BuiltFile(const std::string& name)
{
    const char* build = std::getenv("KELVO_BUILD_DIR");
    return std::filesystem::path(build ? build : ".") / "bin" / name;
}

std::vector<std::string> Values(const VersionResource& version, const std::string& name)
{
    std::vector<std::u16string> values;
    version.stringValues(name, values);
    std::vector<std::string> texts;
    for (const auto& v : values)
        texts.push_back(VersionText(v));
    return texts;
}

// A program and a module the build gave their notes, through the build's own helpers.
TEST(VersionNoteTest, TheBuildGivesProgramsAndModulesTheirNote)
{
    struct Built {
        std::string file, name, description;
    };
    for (const Built& built : {Built{"ModuleCensus", "ModuleCensus", "ModuleCensus"},
                               Built{"libCensusNoteModule.so", "CensusNoteModule", "Note module of the census tests"}}) {
        SCOPED_TRACE(built.file);
        const auto path = BuiltFile(built.file);
        const auto notes = Testing::RunProgram("readelf", {"-n", path.string()});
        ASSERT_EQ(notes.exitCode, 0) << notes.err;
        EXPECT_NE(notes.out.find("Displaying notes found in: .note.kelvo.version"), std::string::npos) << notes.out;
        EXPECT_NE(notes.out.find("KELVO "), std::string::npos);
        EXPECT_NE(notes.out.find("NT_VERSION (version)"), std::string::npos) << "type 1";

        VersionResource version;
        ASSERT_TRUE(version.load(path.string()));
        const auto& fixed = version.fixedInfo();
        EXPECT_EQ(fixed.signature, 0xFEEF04BDu);
        EXPECT_EQ(fixed.fileVersionMS, 0x00040000u);
        EXPECT_EQ(fixed.fileVersionLS, 0x027C0000u) << "4.0.636.0";
        EXPECT_EQ(fixed.productVersionMS, fixed.fileVersionMS);
        EXPECT_EQ(fixed.productVersionLS, fixed.fileVersionLS);
        using V = std::vector<std::string>;
        EXPECT_EQ(Values(version, "CompanyName"), V{"VORQUEN"});
        EXPECT_EQ(Values(version, "ProductName"), V{"Kelvo Communications Suite"});
        EXPECT_EQ(Values(version, "FileDescription"), V{built.description});
        EXPECT_EQ(Values(version, "FileVersion"), V{"4.0.636.0"});
        EXPECT_EQ(Values(version, "ProductVersion"), V{"4.0.636.0"});
        EXPECT_EQ(Values(version, "InternalName"), V{built.name});
        EXPECT_EQ(Values(version, "LegalCopyright"), V{"Copyright \u00A9 VORQUEN"});
    }
}

struct TreeCase {
    const char* what;
    Node tree;
    bool loads;
    const char* name;
    std::vector<std::u16string> values; // as returned, NULs included
};

Node Broken(Node tree, void (*change)(Node&))
{
    change(tree);
    return tree;
}

const std::vector<std::vector<std::pair<std::u16string, std::u16string>>> kOneTable{
    {{u"CompanyName", u"VORQUEN"}, {u"ProductName", u"Kelvo Communications Suite"}}};

std::vector<TreeCase> TreeCases()
{
    return {
        {"a sound tree", Tree(kOneTable), true, "CompanyName", {std::u16string(u"VORQUEN\0", 8)}},
        {"children that do not tile their parent reject the whole",
         Broken(Tree(kOneTable), [](Node& t) { t.children[1].length = std::uint16_t(Encode(t.children[1]).size() - 4); }), false, "CompanyName", {}},
        {"a value followed by stray bytes", Broken(Tree(kOneTable), [](Node& t) { t.value.resize(56); t.valueLength = 52; }),
         false, "CompanyName", {}},
        {"a key found in another letter case", Tree(kOneTable), true, "companyNAME", {std::u16string(u"VORQUEN\0", 8)}},
        {"two tables give two values in order",
         Tree({{{u"ProductName", u"first"}}, {{u"CompanyName", u""}, {u"ProductName", u"second"}}}), true, "ProductName",
         {std::u16string(u"first\0", 6), std::u16string(u"second\0", 7)}},
        {"a value of wValueLength characters with its NUL",
         Broken(Tree(kOneTable), [](Node& t) { t.children[0].children[0].children[0].value = Text(std::u16string(u"AB\0CD", 5)); }), true,
         "CompanyName", {std::u16string(u"AB\0CD\0", 6)}},
        {"a value of raw bytes is not a string",
         Broken(Tree(kOneTable), [](Node& t) { t.children[0].children[0].children[0].type = 0; }), true, "CompanyName",
         {}},
        {"fixed information of 51 bytes", Tree(kOneTable, Fixed(0x40000, 0x27C0000, 51)), false, "CompanyName", {}},
        {"a wrong signature", Tree(kOneTable, Fixed(0x40000, 0x27C0000, 52, 0xFEEF04BE)), false, "CompanyName", {}},
        {"a key without NUL", Broken(Tree(kOneTable), [](Node& t) { t = MakeNode(u"VS_VERSION_INFO", 0, {}); t.keyNul = false; }),
         false, "CompanyName", {}},
        {"wType 2", Broken(Tree(kOneTable), [](Node& t) { t.type = 2; }), false, "CompanyName", {}},
        {"a string table that fails leaves every value out",
         Broken(Tree({{{u"ProductName", u"first"}}, {{u"ProductName", u"second"}}}),
                [](Node& t) { t.children[0].children[1].type = 2; }),
         true, "ProductName", {}},
        {"a name no table holds", Tree(kOneTable), true, "FileDescription", {}},
        {"a name that is only a prefix of a key", Tree(kOneTable), true, "Company", {}},
    };
}

TEST(VersionResourceTest, TreesAreCheckedInMemoryAndInsideElfFiles)
{
    Testing::TempDirectory dir;
    for (const TreeCase& c : TreeCases()) {
        SCOPED_TRACE(c.what);
        const Bytes tree = Encode(c.tree);
        const auto file = dir.Path() / "module.so";
        WriteFile(file, Elf(tree));
        VersionResource inMemory, inFile;
        ASSERT_EQ(inMemory.loadTree(tree.data(), tree.size()), c.loads);
        ASSERT_EQ(inFile.load(file.string()), c.loads);
        for (const VersionResource* version : {&inMemory, &inFile}) {
            std::vector<std::u16string> values{u"stale"};
            version->stringValues(c.name, values);
            EXPECT_EQ(values, c.values);
        }
        if (c.loads)
            EXPECT_EQ(inFile.fixedInfo().fileVersionLS, 0x027C0000u);
    }
}

TEST(VersionResourceTest, EveryElfShapeIsReadAndABrokenOneRefused)
{
    const Bytes tree = Encode(Tree(kOneTable));
    struct Case {
        const char* what;
        Bytes file;
        bool loads;
    };
    auto shape = [](bool wide, bool big, bool section, bool segment) {
        ElfShape s;
        s.wide = wide, s.bigEndian = big, s.section = section, s.segment = segment;
        return s;
    };
    ElfShape past = shape(true, false, true, false);
    past.sectionShrink = 8;
    ElfShape foreign = shape(true, false, true, true);
    foreign.owner = "KELVX";
    const Bytes whole = Elf(tree);
    Bytes cut = whole;
    cut.resize(cut.size() - 10);
    const Case cases[] = {
        {"64 bits, little-endian", Elf(tree, shape(true, false, true, false)), true},
        {"32 bits, big-endian", Elf(tree, shape(false, true, true, false)), true},
        {"32 bits, little-endian", Elf(tree, shape(false, false, true, false)), true},
        {"64 bits, big-endian", Elf(tree, shape(true, true, true, false)), true},
        {"only a PT_NOTE segment", Elf(tree, shape(true, false, false, true)), true},
        {"only a PT_NOTE segment, 32-bit big-endian", Elf(tree, shape(false, true, false, true)), true},
        {"a note past its section", Elf(tree, past), false},
        {"a note of another owner", Elf(tree, foreign), false},
        {"section headers past the file's end", cut, false},
        {"not ELF", Bytes{'M', 'Z', 0x90, 0, 3, 0, 0, 0}, false},
        {"an ELF header cut short", Bytes(whole.begin(), whole.begin() + 30), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VersionResource version;
        EXPECT_EQ(version.loadImage(c.file.data(), c.file.size()), c.loads);
        if (c.loads)
            EXPECT_EQ(version.fixedInfo().fileVersionMS, 0x00040000u);
    }
    VersionResource version;
    EXPECT_FALSE(version.load("/nonexistent/module.so"));
    Testing::TempDirectory dir;
    WriteFile(dir.Path() / "empty.so", {});
    EXPECT_FALSE(version.load((dir.Path() / "empty.so").string()));
}

} // namespace
