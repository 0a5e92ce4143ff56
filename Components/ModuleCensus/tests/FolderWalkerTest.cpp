// The folder walk: breadth-first, each folder once however it is reached, the filters of
// the product folders and of the system's library folders.
#include "Components/ModuleCensus/FolderWalker.h"
#include "Components/ModuleCensus/tests/VersionTree.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

using namespace CensusTest;
namespace fs = std::filesystem;
using KELvo::Census::FolderWalker;
using KELvo::Census::HasExtension;
using KELvo::Census::ProductFolderWalker;
using KELvo::Census::SystemWalker;

struct Counter : KELvo::Census::ProgressCounter {
    int steps = 0;
    void step() override { ++steps; }
    void hide() override {}
    void show() override {}
};

void Touch(const fs::path& path, const std::string& content = "x")
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
}

// Every block the walker hands out: "folder: name name ...".
std::vector<std::string> Walk(FolderWalker& walker)
{
    std::vector<std::string> blocks;
    std::string folder;
    std::vector<std::string> files;
    while (walker.nextFolder(folder, files)) {
        std::string block = folder + ":";
        for (const auto& f : files)
            block += " " + f;
        blocks.push_back(block);
        files.clear();
    }
    return blocks;
}

Bytes NoteOf(const std::u16string& company, const std::vector<std::u16string>& productNames)
{
    std::vector<std::vector<std::pair<std::u16string, std::u16string>>> tables;
    tables.push_back({{u"CompanyName", company}});
    for (const auto& p : productNames)
        tables.push_back({{u"ProductName", p}});
    return Elf(Encode(Tree(tables)));
}

class FolderWalkerTest : public Testing::TempStateRootTest {};

TEST_F(FolderWalkerTest, ModuleNamesAndProductFiles)
{
    struct Case {
        const char* name;
        bool accepted;
    };
    const Case cases[] = {
        {"dll", false},          {".dll", true},          {"X.DLL", true},         {"a.Exe", true},
        {"a.rll", true},         {"a.ocx", true},         {"a.sys", true},         {"a.tsp", true},
        {"libx.so", true},       {"libx.so.4", true},     {"libx.so.4.0.636", true}, {"libx.so.", false},
        {"libx.so.4a", false},   {"libx.sox", false},     {"a.ini", true},         {"a.H", true},
        {"a.kcs", true},         {"a.xml", true},         {"a.txt", false},        {"adll", false},
        {"script", false},       {"program", true},       {"noelf", false},
    };
    const fs::path folder = Root() / "product";
    for (const Case& c : cases)
        Touch(folder / c.name);
    // Programs: no dot, and the ELF magic.
    WriteFile(folder / "program", Elf(Encode(Tree({}))));
    Touch(folder / "noelf", "#!/bin/sh\n");
    ProductFolderWalker walker(folder.string(), nullptr);
    std::string found;
    std::vector<std::string> files;
    ASSERT_TRUE(walker.nextFolder(found, files));
    for (const Case& c : cases)
        EXPECT_EQ(std::find(files.begin(), files.end(), c.name) != files.end(), c.accepted) << c.name;
    EXPECT_TRUE(HasExtension(".dll", {"dll"}));
    EXPECT_FALSE(HasExtension("dll", {"dll"}));
}

TEST_F(FolderWalkerTest, BreadthFirstInNameOrderEachFolderOnce)
{
    const fs::path top = Root() / "top";
    Touch(top / "b" / "deep" / "z.dll");
    Touch(top / "b" / "m.dll");
    Touch(top / "a" / "n.dll");
    Touch(top / "y.dll");
    Touch(top / "x.dll");
    // Only files that are not accepted: no block, but its subfolder is walked.
    Touch(top / "c" / "readme.txt");
    Touch(top / "c" / "under" / "u.ini");
    // One folder reached through a link and by its path, and a loop of links.
    fs::create_directory_symlink(top / "a", top / "d-link-to-a");
    fs::create_directory_symlink(top, top / "b" / "deep" / "loop");
    Counter counter;
    ProductFolderWalker walker(top.string(), &counter);
    walker.addFolder(top.string() + "/");
    const std::string t = top.string();
    const std::vector<std::string> expected{
        t + ": x.dll y.dll", t + "/a: n.dll", t + "/b: m.dll", t + "/b/deep: z.dll", t + "/c/under: u.ini",
    };
    EXPECT_EQ(Walk(walker), expected);
    // Every entry counts, "." and ".." among them: top (. .. a b c d-link-to-a x.dll y.dll),
    // a (. .. n.dll), b (. .. deep m.dll), c (. .. readme.txt under), deep (. .. loop z.dll),
    // under (. .. u.ini); the link to a and the loop are taken already.
    EXPECT_EQ(counter.steps, 8 + 3 + 4 + 4 + 4 + 3);
}

TEST_F(FolderWalkerTest, AFolderThatCannotBeListedYieldsNothing)
{
    ProductFolderWalker walker((Root() / "missing").string(), nullptr);
    EXPECT_TRUE(Walk(walker).empty());
}

TEST_F(FolderWalkerTest, TheSystemWalkerTakesTheSuitesModulesOfBothLibraryFolders)
{
    const std::string multiarch = KELVO_MULTIARCH;
    ASSERT_FALSE(multiarch.empty());
    const fs::path lib = Root() / "usr/lib";
    fs::create_directories(lib / multiarch);
    fs::create_directories(lib / "aaa");
    WriteFile(lib / "aaa" / "libfirst.so", NoteOf(u"VORQUEN Kelvo", {}));
    WriteFile(lib / multiarch / "libours.so.4", NoteOf(u"", {u"something", u"a kelvo product"}));
    WriteFile(lib / multiarch / "libforeign.so", NoteOf(u"Someone", {u"Other"}));
    Touch(lib / multiarch / "libplain.so");
    WriteFile(lib / "kelvo.ini", NoteOf(u"Kelvo", {}));
    WriteFile(lib / "libtop.so", NoteOf(u"KELVO", {}));
    SystemWalker walker(nullptr, false);
    const std::string l = lib.string();
    // The multiarch folder comes right after usr/lib, before usr/lib/aaa, and is not taken
    // again as a subfolder of usr/lib.
    const std::vector<std::string> expected{l + ": libtop.so", l + "/" + multiarch + ": libours.so.4",
                                            l + "/aaa: libfirst.so"};
    EXPECT_EQ(Walk(walker), expected);
}

TEST_F(FolderWalkerTest, TheVersionTestTracesWhenDebugging)
{
    const fs::path lib = Root() / "usr/lib";
    fs::create_directories(lib);
    WriteFile(lib / "libours.so", NoteOf(u"Kelvo", {}));
    WriteFile(lib / "libforeign.so", NoteOf(u"Other", {}));
    Touch(lib / "libplain.so");
    testing::internal::CaptureStdout();
    SystemWalker walker(nullptr, true);
    Walk(walker);
    const std::string l = lib.string();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Opening VERSIONINFO for " + l + "/libforeign.so\nVERSIONINFO has been found\nReading CompanyName...\n"
              "Reading ProductName...\nExternal file\n"
              "Opening VERSIONINFO for " + l + "/libours.so\nVERSIONINFO has been found\nReading CompanyName...\n"
              "Reading ProductName...\nKelvo file\n"
              "Opening VERSIONINFO for " + l + "/libplain.so\nVerInfo not found\n");
}

} // namespace
