// Selecting nodes with XPath from documents and from nodes, with the selection namespaces
// the callers declare.
#include "Platform/Xml/tests/DomTestSupport.h"

namespace XmlTest {
namespace {

// The ids run 1, 2, 3 and only the first book has a lang and a note, so each path below has its
// own answer. The note is bound to its namespace through the prefix x, which the queries never
// use.
const char* const kCatalog =
    "<catalog xmlns:x='urn:extra'>"
    "<book id='1' lang='en'><title>A</title><x:note>n1</x:note></book>"
    "<book id='2'><title>B</title></book>"
    "<magazine id='3'><title>C</title></magazine>"
    "</catalog>";

TEST(Selection, PathsFromTheDocumentAndFromANode)
{
    auto doc = Load(kCatalog);
    // The value mixes double and single quotes and puts two spaces between the declarations, and
    // is still accepted. What counts is the URI: e is bound to the one the catalog calls x, so
    // //e:note finds x:note, while o is bound to another and //o:note finds nothing.
    ASSERT_EQ(doc->setProperty(Bstr(u"SelectionNamespaces"), Variant(u"xmlns:e=\"urn:extra\"  xmlns:o='urn:other'")), S_OK);
    ComPtr<IXMLDOMNode> book2 = Select(doc, u"//book[@id='2']");
    struct {
        const char* from; // "doc" or "book2"
        const char16_t* path;
        const char* names;
    } cases[] = {
        {"doc", u"/catalog/book", "book book"},
        {"doc", u"//title", "title title title"},
        {"doc", u"//*[@id > 1]", "book magazine"},
        {"doc", u"//book[@lang]/@id", "id"},
        {"doc", u"//e:note", "x:note"},
        {"doc", u"//o:note", ""},
        {"doc", u"//missing", ""},
        {"doc", u"//magazine | //book", "book book magazine"},
        // A bare name selects children of the context node only.
        {"book2", u"title", "title"},
        {"book2", u"book", ""},
        {"book2", u"..", "catalog"},
        {"book2", u"following-sibling::*", "magazine"},
        {"book2", u"//title", "title title title"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.path));
        ComPtr<IXMLDOMNodeList> list;
        HRESULT hr = std::string(c.from) == "doc" ? doc->selectNodes(Bstr(c.path), list.Put())
                                                  : book2->selectNodes(Bstr(c.path), list.Put());
        // A path that matches nothing still succeeds with an empty list. For a single node the
        // same path gives S_FALSE and no node, as checked after the loop.
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(Names(list.Get()), c.names);
    }
    ComPtr<IXMLDOMNode> none;
    EXPECT_EQ(doc->selectSingleNode(Bstr(u"//missing"), none.Put()), S_FALSE);
    EXPECT_FALSE(none);
    EXPECT_EQ(Text(Select(doc, u"//book/title")), "A") << "the first in document order";
}

// Two kinds of failure are told apart by description: expressions that cannot be compiled or use
// an undeclared prefix, and sound XPath whose result is a number or a string.
TEST(Selection, ExpressionsThatSelectNothingSayWhy)
{
    auto doc = Load(kCatalog);
    struct {
        const char16_t* path;
        const char* description;
    } cases[] = {
        {u"//book[", "is not valid"},
        {u"", "is not valid"},
        {u"//undeclared:note", "is not valid"},
        {u"count(//book)", "does not select nodes"},
        {u"string(//title)", "does not select nodes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.path));
        ComPtr<IXMLDOMNodeList> list;
        EXPECT_EQ(doc->selectNodes(Bstr(c.path), list.Put()), E_FAIL);
        EXPECT_NE(LastError().find(c.description), std::string::npos) << LastError();
        ComPtr<IXMLDOMNode> node;
        EXPECT_EQ(doc->selectSingleNode(Bstr(c.path), node.Put()), E_FAIL);
    }
}

TEST(Selection, PropertiesAreCheckedAndOutliveALoad)
{
    ComPtr<IXMLDOMDocument2> doc = CreateDocument();
    struct {
        const char16_t* name;
        const char16_t* value;
        HRESULT hr;
    } cases[] = {
        {u"SelectionLanguage", u"XPath", S_OK},
        {u"SelectionLanguage", u"XSLPattern", S_OK},
        {u"SelectionLanguage", u"SQL", E_INVALIDARG},
        {u"SelectionNamespaces", u"", S_OK},
        {u"SelectionNamespaces", u"xmlns:a='urn:a' xmlns='urn:default'", S_OK},
        {u"SelectionNamespaces", u"xmlns:a='urn:a", E_INVALIDARG},
        {u"SelectionNamespaces", u"xmlns:1a='urn:a'", E_INVALIDARG},
        {u"SelectionNamespaces", u"a='urn:a'", E_INVALIDARG},
        {u"SelectionNamespaces", u"xmlns:a='urn:a'xmlns:b='urn:b'", E_INVALIDARG},
        {u"NoSuchProperty", u"x", E_INVALIDARG},
    };
    for (const auto& c : cases) {
        // The trace shows the value and not the property name.
        SCOPED_TRACE(Utf16ToUtf8(c.value));
        EXPECT_EQ(doc->setProperty(Bstr(c.name), Variant(c.value)), c.hr);
    }
    Variant v;
    // The fifth row holds the last namespaces accepted. Four malformed values for the same
    // property follow it, so reading it back shows that a refusal changes nothing.
    ASSERT_EQ(doc->getProperty(Bstr(u"SelectionNamespaces"), &v), S_OK);
    EXPECT_EQ(v, Variant(u"xmlns:a='urn:a' xmlns='urn:default'")) << "a refused value leaves the last good one";
    VARIANT_BOOL loaded;
    // The properties were set before any content was loaded. The document says q and the query
    // says a, both for urn:a, so the match proves that the declarations survived the load.
    ASSERT_EQ(doc->loadXML(Bstr(u"<r xmlns:q='urn:a'><q:i/></r>"), &loaded), S_OK);
    ComPtr<IXMLDOMNodeList> list;
    ASSERT_EQ(doc->selectNodes(Bstr(u"/r/a:i"), list.Put()), S_OK);
    EXPECT_EQ(Names(list.Get()), "q:i");
    EXPECT_EQ(doc->getProperty(Bstr(u"Other"), &v), E_INVALIDARG);
}

} // namespace
} // namespace XmlTest
