// The download helper: URLs taken apart, and the limits every transfer keeps (protocols,
// size, the abort test), shown on local files.
#include "Platform/Http/Download.h"

#include "Platform/Com/ErrorInfo.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace Platform::Http {
namespace {

// The cases fix the corners of the parse: "HTTPS" comes back as "https", an absent port stays
// empty rather than becoming 443, "?x=1" is left out of the path, and "%23" decodes to "#" within
// the path instead of starting a fragment.
TEST(DownloadTest, UrlsAreTakenApart)
{
    struct Case {
        const char* url;
        UrlParts parts;
    } cases[] = {
        {"http://example.test:8080/a%20b.xml?x=1", {"http", "example.test", "8080", "/a b.xml"}},
        {"HTTPS://example.test/p", {"https", "example.test", "", "/p"}},
        {"file:///tmp/x%23y.xml", {"file", "", "", "/tmp/x#y.xml"}},
    };
    for (const Case& c : cases) {
        UrlParts parts;
        // Stops at the first URL that fails to parse, since its parts would mean nothing to the
        // comparisons below.
        ASSERT_TRUE(ParseUrl(c.url, &parts)) << c.url;
        EXPECT_EQ(parts.scheme, c.parts.scheme) << c.url;
        EXPECT_EQ(parts.host, c.parts.host) << c.url;
        EXPECT_EQ(parts.port, c.parts.port) << c.url;
        EXPECT_EQ(parts.path, c.parts.path) << c.url;
    }
    UrlParts parts;
    EXPECT_FALSE(ParseUrl("no url at all", &parts));
}

TEST(DownloadTest, TransfersKeepTheirProtocolsSizeAndAbortTest)
{
    Testing::TempDirectory folder;
    const std::string path = (folder.Path() / "f.txt").string();
    // The temporary stream closes at the end of this statement, so all 50 bytes are in the file
    // before the transfer reads it.
    std::ofstream(path, std::ios::binary) << std::string(50, 'x');
    const std::string url = "file://" + path;
    TransferLimits files;
    files.protocols = "file";
    // Exactly the size of the file: a body of 50 bytes passes a limit of 50, and the limit of 49
    // below refuses it.
    files.maxBytes = 50;
    const TransferResult whole = Transfer(url, Method::Get, files);
    EXPECT_EQ(whole.body, std::string(50, 'x'));
    EXPECT_TRUE(whole.fileTime.has_value());

    const auto failure = [](const std::string& u, const TransferLimits& limits, const AbortTest& aborted = {}) {
        try {
            Transfer(u, Method::Get, limits, aborted);
            // Reached only when nothing was thrown, so a transfer that succeeds against
            // expectation shows up as S_OK in the comparison.
            return S_OK;
        } catch (const ComError& e) {
            return e.Error();
        }
    };
    TransferLimits small = files;
    small.maxBytes = 49;
    EXPECT_EQ(failure(url, small), kTransferTooLarge);
    EXPECT_EQ(failure(url, TransferLimits{}), E_ACCESSDENIED) << "file: is not among the default protocols";
    EXPECT_EQ(failure("file://" + path + ".absent", files), kTransferNotFound);
    // The same URL and limits succeeded above, so only the abort test can end this one.
    EXPECT_EQ(failure(url, files, [] { return true; }), E_ABORT);
}

} // namespace
} // namespace Platform::Http
