// Loading and saving: parse errors with their reason and place, files and URLs, and what
// a document must never make the parser do (reach the network, read files through
// entities or document types).
#include "Platform/Xml/tests/DomTestSupport.h"

#include "Testing/TempDirectory.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace XmlTest {
namespace {

// Loads text and files, gathers the whole outcome in one value and compares it field by field.
// LoadText and LoadFile make the call and pass its result to Outcome, which reads the parse error
// object of the same document; that must happen before the next load, which replaces the error.
// Listener stands in for a web server, so that a test can prove that no connection was attempted.
// The file tests work in temporary directories of their own, and ReadFile gets saved bytes back
// for an exact comparison.
struct Loaded {
    HRESULT hr = S_OK;
    VARIANT_BOOL ok = VARIANT_FALSE;
    std::int32_t code = 0;
    std::string reason, srcText, url;
    std::int32_t line = 0, linepos = 0, filepos = 0;
};

// The error object is read after good loads too, since a good load must report code 0 there.
Loaded Outcome(const ComPtr<IXMLDOMDocument2>& doc, HRESULT hr, VARIANT_BOOL ok)
{
    Loaded r;
    r.hr = hr;
    r.ok = ok;
    ComPtr<IXMLDOMParseError> e;
    EXPECT_EQ(doc->get_parseError(e.Put()), S_OK);
    Bstr reason, src, url;
    e->get_errorCode(&r.code);
    e->get_reason(&reason);
    e->get_srcText(&src);
    e->get_url(&url);
    e->get_line(&r.line);
    e->get_linepos(&r.linepos);
    e->get_filepos(&r.filepos);
    r.reason = reason.Utf8();
    r.srcText = src.Utf8();
    r.url = url.Utf8();
    return r;
}

Loaded LoadText(const ComPtr<IXMLDOMDocument2>& doc, std::string_view text)
{
    // Starts as true so that a failed load has to write false itself; a flag left alone would be
    // noticed.
    VARIANT_BOOL ok = VARIANT_TRUE;
    HRESULT hr = doc->loadXML(Bstr::FromUtf8(text), &ok);
    return Outcome(doc, hr, ok);
}

Loaded LoadFile(const ComPtr<IXMLDOMDocument2>& doc, const std::string& source)
{
    VARIANT_BOOL ok = VARIANT_TRUE;
    HRESULT hr = doc->load(Variant::FromUtf8(source), &ok);
    return Outcome(doc, hr, ok);
}

std::string ReadFile(const std::filesystem::path& p)
{
    // Binary mode, since the comparison is about exact bytes, including those that are not UTF-8.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A listening socket on loopback: a fetch of its URL would leave a connection waiting.
class Listener {
public:
    // Leaves the port at 0, so the system picks a free one and parallel runs do not collide;
    // getsockname then tells which it was.
    Listener()
    {
        // Nonblocking, so that accept in Contacted returns at once when nobody has connected
        // instead of waiting.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // From here on the system completes connections by itself and queues them, so a fetch is
        // recorded even though nothing accepts it meanwhile.
        EXPECT_EQ(listen(fd_, 8), 0);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { close(fd_); }
    std::string Url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Takes one waiting connection off the queue and closes it, so each call reports one
    // connection. With an empty queue accept fails and the answer is false.
    bool Contacted() const
    {
        int c = accept(fd_, nullptr, nullptr);
        if (c >= 0) close(c);
        return c >= 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(ParseErrors, ReasonAndPlace)
{
    struct {
        const char* text;
        const char* reason; // a part of it
        std::int32_t line;
        const char* srcText;
    } cases[] = {
        {"<a>\n<b></c></a>", "Opening and ending tag mismatch", 2, "<b></c></a>"},
        {"<a>\n  <b x='1' x='2'/>\n</a>", "Attribute x redefined", 2, "  <b x='1' x='2'/>"},
        {"<p:a/>", "Namespace prefix p on a is not defined", 1, "<p:a/>"},
        {"<a>&undefined;</a>", "Entity 'undefined' not defined", 1, "<a>&undefined;</a>"},
        {"<a/><b/>", "Extra content at the end of the document", 1, "<a/><b/>"},
        {"", "Document is empty", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts from a document with content, so the last check of the loop shows that a failed
        // load also drops what was there before.
        auto doc = Load("<previous/>");
        Loaded r = LoadText(doc, c.text);
        // Text that does not parse is an ordinary outcome, not a failed call: the method returns
        // S_FALSE, and the failure code is in the parse error object.
        EXPECT_EQ(r.hr, S_FALSE);
        EXPECT_EQ(r.ok, VARIANT_FALSE);
        EXPECT_EQ(r.code, E_FAIL);
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
        EXPECT_EQ(r.line, c.line);
        EXPECT_EQ(r.srcText, c.srcText);
        EXPECT_EQ(Xml(doc), "") << "a document that did not load is empty";
    }
    // The place within the line (just after the end tag that does not match), and from the
    // start of the text, both counted in characters.
    auto doc = CreateDocument();
    Loaded r = LoadText(doc, "<a>\n<b>\xD0\xB6\xD0\xB6\xD0\xB6</c></a>");
    // The second line up to the end of the bad tag has 3 + 3 + 4 = 10 characters, and positions in
    // a line count from 1, which gives 11. Counted in UTF-8 bytes, with two for each Cyrillic
    // letter, it would be 14.
    EXPECT_EQ(r.linepos, 11);
    // Counts from 0: 4 characters for the first line with its line break, then the 10 before the
    // place.
    EXPECT_EQ(r.filepos, 4 + 10);
    // A good load clears the error.
    r = LoadText(doc, "<ok/>");
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.reason, "");
}

TEST(LoadFiles, LocalPathsAndFileUrlsOnly)
{
    Testing::TempDirectory dir("kelvo-xml");
    const std::string path = (dir.Path() / "doc.xml").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything loads it. The byte E9 is an e with acute accent in the declared encoding and
    // is not valid UTF-8 here.
    std::ofstream(path) << "<?xml version='1.0' encoding='ISO-8859-1'?>\n<r>caf\xE9</r>\n";
    Listener web;
    struct {
        std::string source;
        HRESULT hr;
        // For the missing file this is the HRESULT form of the system error for a file not found;
        // the cast is there because the literal does not fit a signed 32-bit integer.
        std::int32_t code;
        const char* reason;
    } cases[] = {
        {path, S_OK, 0, ""},
        {"file://" + path, S_OK, 0, ""},
        {(dir.Path() / "missing.xml").string(), S_FALSE, static_cast<std::int32_t>(0x80070002), "cannot be read"},
        {web.Url("/doc.xml"), S_FALSE, E_ACCESSDENIED, "Only local files can be loaded"},
        {"ftp://127.0.0.1/doc.xml", S_FALSE, E_ACCESSDENIED, "Only local files can be loaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        auto doc = CreateDocument();
        Loaded r = LoadFile(doc, c.source);
        EXPECT_EQ(r.hr, c.hr);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
        if (c.hr == S_OK) EXPECT_EQ(Text(doc), "caf\xC3\xA9") << "decoded from the declared encoding";
        else EXPECT_EQ(r.url, c.source);
    }
    // Asked after the loop, when the row with the listener's URL has run: the refusal came before
    // any connection was made.
    EXPECT_FALSE(web.Contacted());
    auto doc = CreateDocument();
    VARIANT_BOOL ok = VARIANT_FALSE;
    // A number names no source at all, so here the call itself fails instead of returning S_FALSE
    // with a parse error.
    EXPECT_EQ(doc->load(Variant(std::int32_t{1}), &ok), E_INVALIDARG);
}

TEST(LoadFiles, NothingOutsideTheTextIsRead)
{
    Testing::TempDirectory dir("kelvo-xml");
    const std::string secret = (dir.Path() / "secret.txt").string();
    // The file exists and can be read, so a parser that followed the reference would bring this
    // marker into the document.
    std::ofstream(secret) << "TOP-SECRET";
    const std::string dtd = (dir.Path() / "defaults.dtd").string();
    // Reading this file would leave traces in two ways: a default attribute on r that holds the
    // marker, and an entity that makes the last row load.
    std::ofstream(dtd) << "<!ATTLIST r leaked CDATA 'TOP-SECRET'>\n<!ENTITY leak 'TOP-SECRET'>\n";
    Listener web;
    struct {
        const char* what;
        std::string text;
        // A row that gives a reason must be refused; the others must load with the outside
        // reference left unread.
        const char* reason = ""; // of a document that does not load
    } cases[] = {
        {"external entity of a local file",
         "<!DOCTYPE r [<!ENTITY s SYSTEM 'file://" + secret + "'>]>\n<r>&s;</r>"},
        {"external entity by relative path", "<!DOCTYPE r [<!ENTITY s SYSTEM '" + secret + "'>]>\n<r>[&s;]</r>"},
        {"external entity on the network", "<!DOCTYPE r [<!ENTITY s SYSTEM '" + web.Url("/e") + "'>]>\n<r>&s;</r>"},
        {"external document type", "<!DOCTYPE r SYSTEM 'file://" + dtd + "'>\n<r/>"},
        {"external document type on the network", "<!DOCTYPE r SYSTEM '" + web.Url("/d.dtd") + "'>\n<r/>"},
        // Had the declarations been read, the entity would be known.
        {"parameter entity", "<!DOCTYPE r [<!ENTITY % p SYSTEM 'file://" + dtd + "'> %p;]>\n<r>&leak;</r>",
         "Entity 'leak' not defined"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = CreateDocument();
        Loaded r = LoadText(doc, c.text);
        EXPECT_EQ(r.hr, *c.reason ? S_FALSE : S_OK) << r.reason;
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
        // The marker is looked for in the markup, in the text and in the error reason, since a
        // parser message can quote what it has read.
        for (const std::string& seen : {Xml(doc), Text(doc), r.reason})
            EXPECT_EQ(seen.find("TOP-SECRET"), std::string::npos) << seen;
    }
    EXPECT_FALSE(web.Contacted());

    // Entities that expand into each other without end are refused.
    std::string bomb = "<!DOCTYPE r [<!ENTITY l0 'ha'>";
    // Each level is ten references to the level below, so l1 stands for 10 copies of the two
    // letters and l9 for 10 to the power of 9, about two billion characters from a text of under a
    // thousand.
    for (int i = 1; i <= 9; ++i) {
        bomb += "<!ENTITY l" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k) bomb += "&l" + std::to_string(i - 1) + ";";
        bomb += "'>";
    }
    // The declarations alone expand nothing; this single reference in the content sets it off.
    bomb += "]><r>&l9;</r>";
    auto doc = CreateDocument();
    Loaded r = LoadText(doc, bomb);
    EXPECT_EQ(r.hr, S_FALSE);
    EXPECT_EQ(Xml(doc), "");
}

TEST(Save, WritesTheDocumentInItsEncoding)
{
    Testing::TempDirectory dir("kelvo-xml");
    struct {
        const char* source;
        // The exact bytes of the file. Unlike get_xml, save writes an encoding into the
        // declaration: the one the source declared, or UTF-8 if it had none. In the second row the
        // two UTF-8 bytes of the accented letter become the single byte E9.
        const char* file;
    } cases[] = {
        {"<a x='1'><b>t</b></a>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a x=\"1\"><b>t</b></a>\n"},
        {"<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xC3\xA9</a>",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>caf\xE9</a>\n"},
        {"<!--c--><a>\xD0\xB6</a>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--c-->\n<a>\xD0\xB6</a>\n"},
    };
    // The rows share one path, so from the second row on save replaces an existing file.
    const auto path = dir.Path() / "out.xml";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        auto doc = Load(c.source);
        ASSERT_EQ(doc->save(Variant::FromUtf8(path.string())), S_OK) << LastError();
        EXPECT_EQ(ReadFile(path), c.file);
        auto again = CreateDocument();
        // Reads the file back through the parser, which checks that the declared encoding matches
        // the bytes written.
        EXPECT_EQ(LoadFile(again, path.string()).hr, S_OK);
        EXPECT_EQ(Text(again), Text(doc));
    }
    // Counts the directory entries: after three saves only out.xml may be there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "no file left behind";

    auto doc = Load("<a/>");
    Listener web;
    EXPECT_EQ(doc->save(Variant::FromUtf8(web.Url("/out.xml"))), E_ACCESSDENIED);
    // The parent directories do not exist, and save does not create them.
    EXPECT_EQ(doc->save(Variant::FromUtf8((dir.Path() / "no" / "such" / "dir.xml").string())), E_FAIL);
    EXPECT_EQ(doc->save(Variant(std::int32_t{3})), E_INVALIDARG);
    // The content is still that of the third row, the last good save.
    EXPECT_EQ(ReadFile(path), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--c-->\n<a>\xD0\xB6</a>\n")
        << "a failed save leaves the last file as it was";
    EXPECT_FALSE(web.Contacted());
}

} // namespace
} // namespace XmlTest
