// The checksum line of a report and the check: what a report may go through and still
// pass, and what makes it fail.
#include "Components/ModuleCensus/CensusError.h"
#include "Components/ModuleCensus/FolderWalker.h"
#include "Components/ModuleCensus/ReportHash.h"
#include "Components/ModuleCensus/ReportSink.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using KELvo::Census::CheckReport;

struct NoProgress : KELvo::Census::ProgressCounter {
    void step() override {}
    void hide() override {}
    void show() override {}
};

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Write(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A small report written the way the report writes one.
std::string Report(const fs::path& path)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    {
        KELvo::Census::ReportSink sink(file, nullptr, false);
        NoProgress progress;
        sink.print("%s\n", std::string(61, '=').c_str());
        sink.print("Vorquen modules list for folder\n\"%s\"\n", "/opt/x");
        sink.print("Computer name: %s\n\n", "HOST");
        sink.print("Folder: %s\n", "/opt/x");
        sink.print("%-40s 0123abcd 26/12/31       %s\n", "libkelvo.so", "12");
        sink.print("Total: %d file(s)\n\n", 1);
        KELvo::Census::WriteTrailer(sink, progress);
    }
    std::fclose(file);
    return Read(path);
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

std::string ChecksumDigits(const std::string& report)
{
    const std::size_t at = report.find("Checksum=") + 9;
    return report.substr(at, 16);
}

TEST(ReportHashTest, WhatAReportMayGoThroughAndWhatBreaksIt)
{
    Testing::TempDirectory dir;
    const std::string report = Report(dir.Path() / "report.log");
    const std::string digits = ChecksumDigits(report);
    ASSERT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << report;
    ASSERT_TRUE(report.ends_with("Checksum=" + digits + "\n" + std::string(61, '=') + "\n")) << report;
    std::string upper = digits;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(upper, digits) << "the case needs a letter among the digits";

    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> change;
        bool ok;
    };
    const Case cases[] = {
        {"the report as written", [](const std::string& r) { return r; }, true},
        {"CR LF line ends", [](const std::string& r) { return Replace(r, "\n", "\r\n"); }, true},
        {"LF again after CR LF", [](const std::string& r) { return Replace(Replace(r, "\n", "\r\n"), "\r\n", "\n"); },
         true},
        {"trailing blanks", [](const std::string& r) { return Replace(r, "file(s)\n", "file(s)   \t\n"); }, true},
        {"empty lines inserted", [](const std::string& r) { return Replace(r, "Folder:", "\n\n\nFolder:"); }, true},
        {"runs of blanks shortened", [](const std::string& r) { return Replace(r, "so    ", "so "); }, true},
        {"one visible character changed", [](const std::string& r) { return Replace(r, "0123abcd", "0123abce"); },
         false},
        {"lines after the checksum line",
         [](const std::string& r) { return r + "appended by hand\nChecksum=0000000000000000\n"; }, true},
        {"upper-case digits", [&](const std::string& r) { return Replace(r, digits, upper); }, true},
        {"15 digits", [&](const std::string& r) { return Replace(r, digits, digits.substr(0, 15)); }, false},
        {"a blank before the line end", [&](const std::string& r) { return Replace(r, digits + "\n", digits + " \n"); },
         false},
        {"a digit changed", [&](const std::string& r) {
             return Replace(r, "Checksum=" + digits, "Checksum=" + digits.substr(0, 15) + (digits[15] == '0' ? "1" : "0"));
         }, false},
        {"the checksum not at a line start", [](const std::string& r) { return Replace(r, "Checksum=", " Checksum="); },
         false},
        {"the first line losing some of its =",
         [](const std::string& r) { return r.substr(10); }, true},
        {"the first line gaining a letter", [](const std::string& r) { return "x" + r; }, false},
        {"an empty file", [](const std::string&) { return std::string(); }, false},
        {"no checksum line",
         [](const std::string& r) { return r.substr(0, r.find("Checksum=")); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path copy = dir.Path() / "copy.log";
        Write(copy, c.change(report));
        EXPECT_EQ(CheckReport(copy.string()), c.ok);
    }
}

TEST(ReportHashTest, AFileThatCannotBeOpenedEndsTheRun)
{
    try {
        CheckReport("/nonexistent/report.log");
        FAIL() << "no error";
    } catch (const KELvo::Census::CensusError& error) {
        EXPECT_STREQ(error.what(), "Can't open \"/nonexistent/report.log\": No such file or directory");
    }
}

// Lines of more than 999 characters are read in pieces: a "Checksum=" inside one is no
// checksum line, and the pieces are covered as the whole line was.
TEST(ReportHashTest, LongLinesAreCoveredInPieces)
{
    Testing::TempDirectory dir;
    const fs::path path = dir.Path() / "long.log";
    std::FILE* file = std::fopen(path.c_str(), "w");
    {
        KELvo::Census::ReportSink sink(file, nullptr, false);
        NoProgress progress;
        sink.print("%s\n", (std::string(999, 'a') + "Checksum=0000000000000000").c_str());
        KELvo::Census::WriteTrailer(sink, progress);
    }
    std::fclose(file);
    EXPECT_TRUE(CheckReport(path.string()));
}

} // namespace
