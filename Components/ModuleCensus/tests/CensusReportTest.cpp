// The report over fixture trees, with the time, the computer name and the clock given by
// the test: its exact text, the products from a package database the test writes, the
// file lines' placeholders and columns, and the progress line.
#include "Components/ModuleCensus/CensusReport.h"
#include "Components/ModuleCensus/tests/VersionTree.h"
#include "Testing/TempStateRoot.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace CensusTest;
namespace fs = std::filesystem;
using KELvo::Census::CensusOptions;
using KELvo::Census::CensusReport;
using KELvo::Census::CheckReport;
using KELvo::Census::ReportEnvironment;

constexpr std::time_t kNow = 1798758309;     // 2026-12-31 23:05:09 UTC
constexpr std::time_t kWritten = 1783152000; // 2026-07-04 08:00:00 UTC
const std::string kRule(61, '=');

// Everything the stream holds so far. The flush and the rewind are needed to turn from writing to
// reading. The loop reads up to the end of the file, so the stream stands there afterwards, and a
// test may go on writing and later read the whole again.
std::string Contents(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    return text;
}

// Pins the file time, which the report prints as 26/07/04. Any later write to the file would move
// it, so this must come last.
void SetWritten(const fs::path& path)
{
    const timespec times[2] = {{kWritten, 0}, {kWritten, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void Put(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    // The unnamed stream closes at the end of this statement, so no late write can change the time
    // set next.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    SetWritten(path);
}

void PutBytes(const fs::path& path, const Bytes& bytes)
{
    Put(path, std::string(bytes.begin(), bytes.end()));
}

// A module whose product version (5.1.2.3) differs from its file version (4.0.636.0).
Bytes Module(const std::u16string& company)
{
    // The file version's third number, 636, is 0x27C, the high word of the second argument.
    Bytes fixed = Fixed(0x00040000, 0x027C0000);
    const std::uint32_t product[2] = {0x00050001, 0x00020003};
    // The product numbers go in at bytes 16 and 20 of the fixed information, where the reader
    // takes them from, low byte first: 0x00050001 is stored as 01 00 05 00.
    for (int w = 0; w < 2; ++w)
        for (int k = 0; k < 4; ++k)
            fixed[16 + 4 * w + k] = static_cast<std::uint8_t>(product[w] >> (8 * k));
    return Elf(Encode(Tree({{{u"CompanyName", company}}}, fixed)));
}

// The checksum column for a file whose bytes are built by the test: the first 4 bytes of its
// digest as 8 lower-case digits. The buffer has room for these and the NUL.
std::string Hex4(const fs::path& path)
{
    std::array<std::uint8_t, 16> digest{};
    EXPECT_TRUE(KELvo::Census::FileDigest(path.string(), digest));
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
    return text;
}

std::string Size9(std::uintmax_t size)
{
    char text[16];
    std::snprintf(text, sizeof text, "%9u", static_cast<unsigned>(size));
    return text;
}

class CensusReportTest : public Testing::TempStateRootTest {
protected:
    // Time, computer name and clock are fixed, while products and digests come from the real
    // functions. The virtual clock stands still unless a test moves it, so the progress line is
    // not redrawn during a run.
    ReportEnvironment Environment(std::FILE* console)
    {
        ReportEnvironment env;
        env.now = [] { return kNow; };
        env.computerName = [] { return std::string("TESTHOST"); };
        env.products = KELvo::Census::InstalledProducts;
        env.clock = &clock;
        env.console = console;
        env.digest = KELvo::Census::FileDigest;
        return env;
    }

    // The report and what the console showed beside it.
    std::pair<std::string, std::string> Run(const CensusOptions& options)
    {
        // Two streams, so that the report can be compared without the progress texts.
        std::FILE* report = std::tmpfile();
        std::FILE* console = std::tmpfile();
        CensusReport(report, options, Environment(console)).write();
        std::pair<std::string, std::string> texts{Contents(report), Contents(console)};
        std::fclose(report);
        std::fclose(console);
        return texts;
    }

    // The report's lines with the checksum line cut off, for comparing; checks it passes.
    std::string WithoutChecksum(const std::string& report)
    {
        const fs::path copy = Root() / "copy.log";
        std::ofstream(copy, std::ios::binary) << report;
        EXPECT_TRUE(CheckReport(copy.string()));
        const std::size_t at = report.find("Checksum=");
        EXPECT_NE(at, std::string::npos);
        // The checksum line has 26 characters: 9 of "Checksum=", 16 digits and the line end.
        // Nothing but the closing rule may follow it.
        EXPECT_EQ(report.substr(at + 26), kRule + "\n");
        return report.substr(0, at);
    }

    Testing::VirtualClock clock;
};

// One folder with each kind of line: a module with a version note, a plain file, a name wider than
// its column and a link to nothing. The text file and the folder "nothing", which holds only
// another text file, leave no trace in the report.
TEST_F(CensusReportTest, AFolderReport)
{
    const fs::path scan = Root() / "scan";
    PutBytes(scan / "libkelvo.so", Module(u"VORQUEN"));
    Put(scan / "plain.dll", "plain");
    Put(scan / "a_module_name_that_is_longer_than_forty_characters.ocx", "x");
    // The link's target does not exist. It still gets a line and counts in the total of 4, with
    // dashes for the checksum and question marks for date and size.
    fs::create_symlink(scan / "missing", scan / "gone.dll");
    Put(scan / "readme.txt", "not listed");
    Put(scan / "sub" / "settings.ini", "[settings]\n");
    Put(scan / "nothing" / "notes.txt", "no block");
    CensusOptions options;
    options.scanRoot = scan.string();
    const auto [report, console] = Run(options);
    const std::string s = scan.string();
    EXPECT_EQ(WithoutChecksum(report),
              kRule + "\n"
              "Vorquen modules list for folder\n\"" + s + "\"\n"
              "Created (UTC): 2026/12/31  23:05:09\n"
              "Computer name: TESTHOST\n"
              "\n"
              "Folder: " + s + "\n"
              "a_module_name_that_is_longer_than_forty_characters.ocx 9dd4e461 26/07/04         1\n"
              "gone.dll                                 -------- ?" "?/?" "?/?" "? ?????????\n"
              "libkelvo.so                              " + Hex4(scan / "libkelvo.so") + " 26/07/04 " +
              Size9(fs::file_size(scan / "libkelvo.so")) + " (5.01.002.003) (4.00.636.000)\n"
              "plain.dll                                ac7938d4 26/07/04         5\n"
              "Total: 4 file(s)\n"
              "\n"
              "Folder: " + s + "/sub\n"
              "settings.ini                             98826662 26/07/04        11\n"
              "Total: 1 file(s)\n"
              "\n");
    // The report went to a file: the progress line stood alone on the console.
    const std::string shown = "Processed: 0 file(s)";
    std::string erased;
    // Each character is erased by a step back, a blank over it and another step back. The count
    // shown is still 0, since the clock did not move and the line was not redrawn.
    for (std::size_t i = 0; i < shown.size(); ++i)
        erased += "\b \b";
    EXPECT_EQ(console, shown + erased);
}

TEST_F(CensusReportTest, AFolderWithoutAcceptedFilesGivesTheHeaderAndTheTrailer)
{
    Put(Root() / "scan" / "readme.txt", "x");
    CensusOptions options;
    options.scanRoot = (Root() / "scan").string();
    const auto report = Run(options).first;
    // The text before the checksum ends with the header's blank line: there is no folder block and
    // no total.
    EXPECT_TRUE(WithoutChecksum(report).ends_with("Computer name: TESTHOST\n\n")) << report;
}

// A file of 4 GiB and more shows the low 32 bits of its size. Its checksum comes from a
// stand-in: reading 4 GiB is no unit test's business.
TEST_F(CensusReportTest, AFileOfFourGibibytesShowsTheLow32BitsOfItsSize)
{
    const fs::path big = Root() / "scan" / "big.dll";
    Put(big, "");
    // Of the size 2^32 + 7 the low 32 bits are 7. truncate extends the file without writing data
    // but changes its time, so SetWritten has to follow.
    ASSERT_EQ(::truncate(big.c_str(), (std::int64_t(1) << 32) + 7), 0);
    SetWritten(big);
    CensusOptions options;
    options.scanRoot = (Root() / "scan").string();
    std::FILE* report = std::tmpfile();
    std::FILE* console = std::tmpfile();
    auto env = Environment(console);
    env.digest = [](const std::string&, std::array<std::uint8_t, 16>& digest) {
        digest.fill(0xAB);
        return true;
    };
    CensusReport(report, options, env).write();
    const std::string text = Contents(report);
    std::fclose(report);
    std::fclose(console);
    EXPECT_NE(text.find("\nbig.dll                                  abababab "), std::string::npos) << text;
    EXPECT_NE(text.find(" 26/07/04         7\n"), std::string::npos) << text;
}

// The installed products come from the package database under the state root: two of the
// suite's packages (one without a folder of its own, left out) and a foreign one. The
// system section then lists the suite's modules of the library folders.
TEST_F(CensusReportTest, TheInstalledModulesReport)
{
    // Laid out as dpkg keeps its database: one status file for all packages, and for each a list
    // of its installed paths.
    const fs::path dpkg = Root() / "var/lib/dpkg";
    fs::create_directories(dpkg / "info");
    fs::create_directories(dpkg / "updates");
    std::ofstream(dpkg / "status") << "Package: kelvo-server\n"
                                      "Status: install ok installed\n"
                                      "Maintainer: VORQUEN <support@vorquen.example>\n"
                                      "Architecture: all\n"
                                      "Version: 4.0.636-1\n"
                                      "Description: the server\n"
                                      "\n"
                                      "Package: libfoo1\n"
                                      "Status: install ok installed\n"
                                      "Maintainer: Someone Else <else@example.org>\n"
                                      "Architecture: all\n"
                                      "Version: 1.2\n"
                                      "Description: foreign\n"
                                      "\n"
                                      "Package: vorquen-tools\n"
                                      "Status: install ok installed\n"
                                      "Maintainer: The Kelvo team <kelvo@vorquen.example>\n"
                                      "Architecture: all\n"
                                      "Version: 4.0.636-2\n"
                                      "Description: tools without a folder of their own\n"
                                      "\n";
    // The listed paths do not name the state root; the product folder expected further down has it
    // in front.
    std::ofstream(dpkg / "info" / "kelvo-server.list") << "/.\n/usr\n/usr/lib\n/usr/lib/kelvo\n/usr/lib/kelvo/bin\n"
                                                          "/usr/lib/kelvo/bin/ORB\n/usr/lib/kelvo/lib\n"
                                                          "/usr/lib/kelvo/lib/libcrew.so\n";
    std::ofstream(dpkg / "info" / "libfoo1.list") << "/.\n/usr\n/usr/lib\n/usr/lib/foo\n/usr/lib/foo/libfoo.so.1\n";
    std::ofstream(dpkg / "info" / "vorquen-tools.list") << "/.\n/usr\n/usr/bin\n/usr/bin/kelvo-tool\n";
    const fs::path lib = Root() / "usr/lib";
    PutBytes(lib / "kelvo/bin/ORB", Module(u"VORQUEN"));
    Put(lib / "kelvo/lib/libcrew.so", "no note");
    Put(lib / "foo/libfoo.so.1", "foreign");
    Put(Root() / "usr/bin/kelvo-tool", "#!/bin/sh\n");
    // Both modules carry a note and lie in the same library folder. The expected text lists the
    // one of Kelvo Communications and leaves out the one of Someone.
    PutBytes(lib / KELVO_MULTIARCH / "libkelvo-base.so.4", Module(u"Kelvo Communications"));
    PutBytes(lib / KELVO_MULTIARCH / "libother.so.2", Module(u"Someone"));

    const auto products = KELvo::Census::InstalledProducts();
    // Stops the test on a wrong count, as the next lines index the list.
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(products[0].name, "kelvo-server");
    EXPECT_EQ(products[0].version, "4.0.636-1");
    EXPECT_EQ(products[0].folder, (lib / "kelvo").string());

    // Without a scan root the report covers the installed products and then the library folder.
    const auto report = Run(CensusOptions{}).first;
    const std::string l = lib.string();
    const std::string orb = "ORB                                      " + Hex4(lib / "kelvo/bin/ORB") + " 26/07/04 " +
                            Size9(fs::file_size(lib / "kelvo/bin/ORB")) + " (5.01.002.003) (4.00.636.000)\n";
    const std::string base = "libkelvo-base.so.4                       " +
                             Hex4(lib / KELVO_MULTIARCH / "libkelvo-base.so.4") + " 26/07/04 " +
                             Size9(fs::file_size(lib / KELVO_MULTIARCH / "libkelvo-base.so.4")) +
                             " (5.01.002.003) (4.00.636.000)\n";
    // ORB is listed although its name has no extension, and libcrew.so, which has no note, has no
    // version columns. The foreign library and the tool in usr/bin do not appear. The product
    // version is the package's 4.0.636-1, not a number from the modules' notes.
    EXPECT_EQ(WithoutChecksum(report),
              kRule + "\n"
              "Vorquen installed modules list\n"
              "Created (UTC): 2026/12/31  23:05:09\n"
              "Computer name: TESTHOST\n"
              "\n" +
              std::string(61, '-') + "\n"
              "Product: kelvo-server\n"
              "Product version: 4.0.636-1\n"
              "Product folder: " + l + "/kelvo\n"
              "\n"
              "Folder: " + l + "/kelvo/bin\n" + orb +
              "Total: 1 file(s)\n"
              "\n"
              "Folder: " + l + "/kelvo/lib\n"
              "libcrew.so                               " + Hex4(lib / "kelvo/lib/libcrew.so") + " 26/07/04         7\n"
              "Total: 1 file(s)\n"
              "\n"
              "\n"
              "Folder: " + l + "/" KELVO_MULTIARCH "\n" + base +
              "Total: 1 file(s)\n"
              "\n");
}

// The expected text gathers all that the console has received since the start, so comparing it
// unchanged shows that nothing was written in between.
TEST_F(CensusReportTest, TheProgressLineIsRefreshedAtMostEvery100Milliseconds)
{
    std::FILE* console = std::tmpfile();
    KELvo::Census::ProgressLine line(console, clock);
    line.refresh();
    const std::string erase20 = [] {
        std::string e;
        for (int i = 0; i < 20; ++i)
            e += "\b \b";
        return e;
    }();
    std::string expected = "Processed: 0 file(s)";
    line.step();
    line.step();
    clock.advance(std::chrono::milliseconds(100));
    line.step(); // exactly 100 ms: not yet
    EXPECT_EQ(Contents(console), expected);
    // At 101 ms the line is redrawn, and the count of 4 includes the three steps that drew
    // nothing.
    clock.advance(std::chrono::milliseconds(1));
    line.step();
    expected += erase20 + "Processed: 4 file(s)";
    EXPECT_EQ(Contents(console), expected);
    // The interval runs from the last drawing, at 101 ms. The second step comes at 201 ms, exactly
    // 100 ms later, and draws nothing.
    clock.advance(std::chrono::milliseconds(50));
    line.step();
    clock.advance(std::chrono::milliseconds(50));
    line.step();
    EXPECT_EQ(Contents(console), expected);
    line.hide();
    // The second call must not erase again, or it would wipe 20 characters of whatever stands
    // there.
    line.hide();
    clock.advance(std::chrono::milliseconds(500));
    line.step(); // refreshed while hidden: nothing shows until show()
    expected += erase20;
    EXPECT_EQ(Contents(console), expected);
    // Draws the newest count, 7, which includes the step made while hidden.
    line.show();
    expected += "Processed: 7 file(s)";
    EXPECT_EQ(Contents(console), expected);
    EXPECT_EQ(line.count(), 7);
    std::fclose(console);
}

// With -o the report and the progress line share the console: the line is erased before
// every write of the report and shown again after every line. Such a capture carries the
// progress texts and fails the check.
TEST_F(CensusReportTest, WithStandardOutputTheProgressLineKeepsOffTheReportsLines)
{
    Put(Root() / "scan" / "plain.dll", "plain");
    CensusOptions options;
    options.scanRoot = (Root() / "scan").string();
    options.toStdout = true;
    std::FILE* console = std::tmpfile();
    CensusReport(console, options, Environment(console)).write();
    const std::string captured = Contents(console);
    std::fclose(console);
    const std::string p = "Processed: 0 file(s)";
    std::string h;
    for (std::size_t i = 0; i < p.size(); ++i)
        h += "\b \b";
    // The test does not work out the digits; it cuts the line from the capture and checks only its
    // place.
    const std::size_t at = captured.find("Checksum=");
    ASSERT_NE(at, std::string::npos);
    const std::string checksumLine = captured.substr(at, 26);
    const std::string s = (Root() / "scan").string();
    // The opening rule has no erasure before it, as no progress line is on the console yet.
    std::string expected = kRule + "\n" + p;
    // One entry for each write, not for each line: the title goes out together with the folder,
    // and the total with its blank line. The strings are spelled out as std::string because the
    // braced list needs a single element type.
    for (const std::string& line : {"Vorquen modules list for folder\n\"" + s + "\"\n", std::string("Created (UTC): 2026/12/31  23:05:09\n"),
                                    std::string("Computer name: TESTHOST\n"), std::string("\n"), "Folder: " + s + "\n",
                                    std::string("plain.dll                                ac7938d4 26/07/04         5\n"),
                                    std::string("Total: 1 file(s)\n\n")})
        expected += h + line + p;
    // No progress text stands between the checksum and the closing rule, since the checksum line
    // is written past the progress line. After the rule the line comes back once more and is then
    // erased.
    expected += h + checksumLine + kRule + "\n" + p + h;
    EXPECT_EQ(captured, expected);
    const fs::path file = Root() / "captured.log";
    std::ofstream(file, std::ios::binary) << captured;
    EXPECT_FALSE(CheckReport(file.string()));
}

} // namespace
