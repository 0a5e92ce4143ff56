// XSLT: the output of a style sheet as text and as a document, style sheets that fail,
// and style sheets that try to reach the network or write files.
#include "Platform/Xml/tests/DomTestSupport.h"

#include "Testing/TempDirectory.h"

#include <filesystem>
#include <fstream>

namespace XmlTest {
namespace {

std::string Sheet(std::string_view output, std::string_view templates, std::string_view version = "1.0")
{
    return "<xsl:stylesheet version='" + std::string(version) +
           "' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>" + std::string(output) + std::string(templates) +
           "</xsl:stylesheet>";
}

TEST(Transform, OutputOfTheStyleSheetAsText)
{
    // In the second row the built-in rules lead from the root to the template for /p, and then
    // copy the text of p and i without the i tags, hence "tu". In the last row r holds three i
    // elements but p only two; the count of 2 shows that // does not reach outside the transformed
    // element.
    struct {
        const char* what;
        std::string sheet;
        const char* source;
        const char16_t* node; // the node transformed
        const char* output;
    } cases[] = {
        {"text", Sheet("<xsl:output method='text'/>",
                       "<xsl:template match='/'>Hello <xsl:value-of select='/p/@name'/>!</xsl:template>"),
         "<p name='World'/>", u"/", "Hello World!"},
        {"xml without declaration",
         Sheet("<xsl:output method='xml' omit-xml-declaration='yes'/>",
               "<xsl:template match='/p'><q n='{@name}'><xsl:apply-templates/></q></xsl:template>"),
         "<p name='W'>t<i>u</i></p>", u"/", "<q n=\"W\">tu</q>\n"},
        {"xml with declaration",
         Sheet("<xsl:output method='xml'/>", "<xsl:template match='/'><out/></xsl:template>"), "<p/>", u"/",
         "<?xml version=\"1.0\"?>\n<out/>\n"},
        // The output is text: whatever encoding the style sheet names, nothing is lost.
        {"named encoding", Sheet("<xsl:output method='text' encoding='ISO-8859-1'/>",
                                 "<xsl:template match='/'><xsl:value-of select='p'/></xsl:template>"),
         "<p>\xD0\xB6\xC3\xA9</p>", u"/", "\xD0\xB6\xC3\xA9"},
        // An element is transformed as the root of a document of its own.
        {"element", Sheet("<xsl:output method='text'/>",
                          "<xsl:template match='/'>[<xsl:value-of select='name(*)'/>:<xsl:value-of select='count(//i)'/>]"
                          "</xsl:template>"),
         "<r><i/><p><i/><i/></p></r>", u"/r/p", "[p:2]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sheet = Load(c.sheet);
        auto source = Load(c.source);
        Bstr out;
        // The style sheet is handed over as the node "/" of its document here; other tests in this
        // file pass the document pointer itself.
        ASSERT_EQ(Select(source, c.node)->transformNode(Select(sheet, u"/").Get(), &out), S_OK) << LastError();
        EXPECT_EQ(out.Utf8(), c.output);
    }
}

TEST(Transform, OutputIntoADocument)
{
    auto sheet = Load(Sheet("", "<xsl:template match='/list'><names><xsl:for-each select='item'>"
                                "<name><xsl:value-of select='@n'/></name></xsl:for-each></names></xsl:template>"));
    auto source = Load("<list><item n='a'/><item n='b'/></list>");
    ComPtr<IXMLDOMDocument2> target = Load("<old/>");
    // Held across the transformation, which replaces the target's content, to show that a node
    // taken earlier outlives its place in the tree.
    ComPtr<IXMLDOMNode> oldRoot = Select(target, u"/old");
    // The target travels as an IDispatch inside a Variant, so its type can only be checked at run
    // time; the refusals at the end of the test cover that.
    ASSERT_EQ(source->transformNodeToObject(sheet.Get(), Variant(static_cast<IDispatch*>(target.Get()))), S_OK)
        << LastError();
    EXPECT_EQ(Xml(target), "<names><name>a</name><name>b</name></names>\n");
    EXPECT_EQ(Xml(oldRoot), "<old/>") << "nodes of the replaced content stay usable";
    ComPtr<IXMLDOMNodeList> names;
    ASSERT_EQ(target->selectNodes(Bstr(u"//name"), names.Put()), S_OK);
    // The result must be a live tree that can be queried, not only text that serializes correctly.
    EXPECT_EQ(Names(names.Get()), "name name");
    // The source can be its own target.
    ASSERT_EQ(source->transformNodeToObject(sheet.Get(), Variant(static_cast<IDispatch*>(source.Get()))), S_OK);
    // The sheet reads the list while its result is meant for the same document, so this holds only
    // if the old content is kept until the output is complete.
    EXPECT_EQ(Xml(source), "<names><name>a</name><name>b</name></names>\n");
    // A target that is not a document is refused.
    EXPECT_EQ(source->transformNodeToObject(sheet.Get(), Variant(u"out.xml")), E_INVALIDARG);
    // This Variant does hold an object, but an element. Being an IDispatch is not enough, the
    // target has to be a document.
    EXPECT_EQ(source->transformNodeToObject(sheet.Get(), Variant(static_cast<IDispatch*>(Select(target, u"//name").Get()))),
              E_INVALIDARG);
}

// Every sheet here is well-formed XML, so loading it succeeds and the error appears only in
// transformNode. The first two are rejected as style sheets; the third is a valid one that stops
// itself while running, which gives a different description.
TEST(Transform, StyleSheetsThatFail)
{
    auto source = Load("<p/>");
    struct {
        const char* what;
        std::string sheet;
        const char* description;
    } cases[] = {
        {"not a style sheet", "<a/>", "not a valid XSLT style sheet"},
        {"a bad expression", Sheet("", "<xsl:template match='/'><xsl:value-of select='//['/></xsl:template>"),
         "not a valid XSLT style sheet"},
        {"a message that ends it", Sheet("", "<xsl:template match='/'><xsl:message terminate='yes'>stop here"
                                             "</xsl:message></xsl:template>"),
         "The transformation failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sheet = Load(c.sheet);
        Bstr out;
        EXPECT_EQ(source->transformNode(sheet.Get(), &out), E_FAIL);
        EXPECT_NE(LastError().find(c.description), std::string::npos) << LastError();
    }
    Bstr out;
    // A missing style sheet is a bad argument, reported apart from the E_FAIL of a sheet that does
    // not work.
    EXPECT_EQ(source->transformNode(nullptr, &out), E_INVALIDARG);
}

TEST(Transform, StyleSheetsReadLocalFilesOnlyAndWriteNothing)
{
    Testing::TempDirectory dir("kelvo-xslt");
    const std::string data = (dir.Path() / "data.xml").string();
    // The stream is a temporary, closed at the end of the statement, so the data is on disk before
    // a style sheet reads it.
    std::ofstream(data) << "<data>local</data>";
    const std::string written = (dir.Path() / "written.txt").string();
    auto source = Load("<p/>");
    // The brackets in the network case would still be printed if document() merely came back
    // empty, so expecting a failure rules out a silent "[]". The local case uses the same function
    // and must succeed, which shows that the refusal depends on the address and not on document()
    // itself.
    struct {
        const char* what;
        std::string sheet;
        const char* output; // null: the transformation fails
    } cases[] = {
        {"a local file", Sheet("<xsl:output method='text'/>",
                               "<xsl:template match='/'><xsl:value-of select=\"document('file://" + data +
                                   "')/data\"/></xsl:template>"),
         "local"},
        {"a network document", Sheet("<xsl:output method='text'/>",
                                     "<xsl:template match='/'>[<xsl:value-of select=\"document('http://127.0.0.1:9/"
                                     "data.xml')\"/>]</xsl:template>"),
         nullptr},
        {"a file written", Sheet("", "<xsl:template match='/'><xsl:document href='" + written +
                                         "' method='text'>secret</xsl:document></xsl:template>",
                                 "1.1"),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sheet = Load(c.sheet);
        Bstr out;
        HRESULT hr = source->transformNode(sheet.Get(), &out);
        if (c.output) {
            EXPECT_EQ(hr, S_OK) << LastError();
            EXPECT_EQ(out.Utf8(), c.output);
        } else {
            EXPECT_EQ(hr, E_FAIL);
        }
    }
    // Checked on the disk as well, since a transformation could report failure after it had
    // already created the file.
    EXPECT_FALSE(std::filesystem::exists(written));
}

} // namespace
} // namespace XmlTest
