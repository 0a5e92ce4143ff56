// Changing a document: creating, inserting, moving, replacing and removing nodes, text
// and attributes, and the edits a document cannot take.
#include "Platform/Xml/tests/DomTestSupport.h"

#include <functional>

namespace XmlTest {
namespace {

// Edits documents through the typed interfaces and judges each step by the markup of the whole
// document or of the node concerned. Elements are made by their document through NewElement and
// stay outside the tree until an insertion puts them in. The first test is one long sequence in
// which each step starts from the tree the last one left, so its steps cannot be reordered. The
// others are tables: one loads a fresh document per row, the other runs refused edits against
// shared documents and checks at the end that nothing changed.
ComPtr<IXMLDOMElement> NewElement(const ComPtr<IXMLDOMDocument2>& doc, const char16_t* name)
{
    ComPtr<IXMLDOMElement> e;
    EXPECT_EQ(doc->createElement(Bstr(name), e.Put()), S_OK);
    return e;
}

// Follows the same three elements, root, a and b, in and out of the tree, so that a pointer held
// by the caller is tested across each move.
TEST(Edits, BuildAndChangeADocument)
{
    ComPtr<IXMLDOMDocument2> doc = CreateDocument();
    EXPECT_EQ(Xml(doc), "");
    ComPtr<IXMLDOMElement> root = NewElement(doc, u"config"), a = NewElement(doc, u"a"), b = NewElement(doc, u"b");
    ASSERT_EQ(doc->appendChild(root.Get(), nullptr), S_OK);
    ASSERT_EQ(root->appendChild(b.Get(), nullptr), S_OK);
    ComPtr<IXMLDOMNode> inserted;
    // The reference child is passed as a variant, and the cast makes it one that holds an
    // interface. a is inserted after b was appended and still comes first.
    ASSERT_EQ(root->insertBefore(a.Get(), Variant(static_cast<IUnknown*>(b.Get())), inserted.Put()), S_OK);
    // The node handed back is the very object passed in, not a second wrapper for it.
    EXPECT_TRUE(IsSameObject(inserted.Get(), a.Get()));
    // Numbers are written as decimal text; an empty text is an empty attribute.
    ASSERT_EQ(a->setAttribute(Bstr(u"count"), Variant(std::int32_t{42})), S_OK);
    ASSERT_EQ(a->setAttribute(Bstr(u"name"), Variant(u"")), S_OK);
    // The string is taken as literal text, not parsed; the less-than sign and the ampersand are
    // escaped only when the markup is written.
    ASSERT_EQ(b->put_text(Bstr(u"1 < 2 & more")), S_OK);
    ComPtr<IXMLDOMNode> text;
    ASSERT_EQ(doc->createTextNode(Bstr(u"tail"), text.Put()), S_OK);
    ASSERT_EQ(b->appendChild(text.Get(), nullptr), S_OK);
    EXPECT_EQ(Xml(doc), "<config><a count=\"42\" name=\"\"/><b>1 &lt; 2 &amp; moretail</b></config>\n");
    // Two text nodes side by side stay two nodes.
    ComPtr<IXMLDOMNodeList> children;
    b->get_childNodes(children.Put());
    EXPECT_EQ(Names(children.Get()), "#text #text");

    // Setting an attribute again changes it; a node appended elsewhere moves.
    ASSERT_EQ(a->setAttribute(Bstr(u"count"), Variant(u"7")), S_OK);
    // a is still the first child of root at this point. Appending it to b takes it out of there,
    // with no removeChild needed, and its attributes go along.
    ASSERT_EQ(b->appendChild(a.Get(), nullptr), S_OK);
    EXPECT_EQ(Xml(doc), "<config><b>1 &lt; 2 &amp; moretail<a count=\"7\" name=\"\"/></b></config>\n");

    // Replace, then remove: the nodes taken out still work and can go back in.
    ComPtr<IXMLDOMElement> c = NewElement(doc, u"c");
    ComPtr<IXMLDOMNode> replaced, removed;
    // The new node comes first, the one to be replaced second, and the latter is handed back.
    ASSERT_EQ(b->replaceChild(c.Get(), a.Get(), replaced.Put()), S_OK);
    EXPECT_TRUE(IsSameObject(replaced.Get(), a.Get()));
    ASSERT_EQ(root->removeChild(b.Get(), removed.Put()), S_OK);
    EXPECT_EQ(Xml(doc), "<config/>\n");
    // b is out of the tree but keeps its own subtree, including the c that has just taken the
    // place of a.
    EXPECT_EQ(Xml(b), "<b>1 &lt; 2 &amp; moretail<c/></b>");
    Variant v;
    EXPECT_EQ(a->getAttribute(Bstr(u"count"), &v), S_OK);
    EXPECT_EQ(v, Variant(u"7"));
    ASSERT_EQ(a->removeAttribute(Bstr(u"count")), S_OK);
    EXPECT_EQ(a->removeAttribute(Bstr(u"count")), S_FALSE);
    // A missing attribute is reported as S_FALSE with a null variant, so v loses the 7 it held
    // before.
    EXPECT_EQ(a->getAttribute(Bstr(u"count"), &v), S_FALSE);
    EXPECT_TRUE(v.IsNull());
    ASSERT_EQ(root->appendChild(a.Get(), nullptr), S_OK);
    // Setting the text replaces the whole content of b: both text nodes and the element c are gone
    // from the markup below.
    ASSERT_EQ(b->put_text(Bstr(u"")), S_OK);
    ASSERT_EQ(root->appendChild(b.Get(), nullptr), S_OK);
    EXPECT_EQ(Xml(doc), "<config><a name=\"\"/><b/></config>\n");
    // The old text node, taken out by put_text, is still a node of its own.
    EXPECT_EQ(Text(text), "tail");

    // The document element can be replaced by another element.
    ComPtr<IXMLDOMElement> other = NewElement(doc, u"other");
    // Replacing is a single step, so the document never has two top-level elements, which
    // appendChild refuses. The null says that the old node is not wanted back.
    ASSERT_EQ(doc->replaceChild(other.Get(), root.Get(), nullptr), S_OK);
    EXPECT_EQ(Xml(doc), "<other/>\n");
}

// An attribute, a text and a comment accept a value; an element and the document do not.
TEST(Edits, ValuesOfNodesThatHoldOne)
{
    auto doc = Load("<r a='1'>text<!--c--></r>");
    struct {
        const char16_t* path;
        const char* xmlAfter;
    } cases[] = {
        {u"/r/@a", "<r a=\"new\">text<!--c--></r>"},
        {u"/r/text()", "<r a=\"1\">new<!--c--></r>"},
        {u"/r/comment()", "<r a=\"1\">text<!--new--></r>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.path));
        // Loaded anew for each row, so a change made by one row does not show up in the next.
        auto fresh = Load("<r a='1'>text<!--c--></r>");
        ASSERT_EQ(Select(fresh, c.path)->put_nodeValue(Variant(u"new")), S_OK);
        // Selected again from the root to show the changed node together with its untouched
        // neighbours.
        EXPECT_EQ(Xml(Select(fresh, u"/r")), c.xmlAfter);
    }
    EXPECT_EQ(Select(doc, u"/r")->put_nodeValue(Variant(u"x")), E_FAIL) << "an element has no value";
    EXPECT_EQ(Select(doc, u"/")->put_text(Bstr(u"x")), E_FAIL);
}

TEST(Edits, RefusedWithAClearError)
{
    auto doc = Load("<r><a><b/></a></r>");
    auto other = Load("<o/>");
    ComPtr<IXMLDOMNode> r = Select(doc, u"/r"), a = Select(doc, u"/r/a"), b = Select(doc, u"//b");
    // The document pointer is a temporary that is gone after this statement; the element must go
    // on working without it.
    ComPtr<IXMLDOMNode> attrOwner = Select(Load("<x y='1'/>"), u"/x");
    ComPtr<IXMLDOMElement> e;
    struct {
        const char* what;
        // The edits are stored as functions so that each runs inside the loop, right before its
        // error is read. They capture by reference the nodes above, which the rows share.
        std::function<HRESULT()> edit;
        HRESULT hr;
        const char* description;
    } cases[] = {
        {"a second document element", [&] { return doc->appendChild(NewElement(doc, u"s").Get(), nullptr); }, E_FAIL,
         "Only one top level element"},
        {"text at the top level", [&] {
             ComPtr<IXMLDOMNode> t;
             doc->createTextNode(Bstr(u"t"), t.Put());
             return doc->appendChild(t.Get(), nullptr);
         }, E_FAIL, "cannot be inserted here"},
        {"a node of another document", [&] { return r->appendChild(Select(other, u"/o").Get(), nullptr); }, E_INVALIDARG,
         "another document"},
        {"a node below itself", [&] { return b->appendChild(a.Get(), nullptr); }, E_FAIL, "below itself"},
        {"a document as a child", [&] { return r->appendChild(other.Get(), nullptr); }, E_INVALIDARG, "another document"},
        {"removing a grandchild", [&] { return r->removeChild(b.Get(), nullptr); }, E_INVALIDARG, "not a child"},
        {"a null child", [&] { return r->appendChild(nullptr, nullptr); }, E_INVALIDARG, "null"},
        {"an element name with a blank", [&] { return doc->createElement(Bstr(u"a b"), e.Put()); }, E_INVALIDARG,
         "not a valid XML name"},
        {"an empty element name", [&] { return doc->createElement(Bstr(u""), e.Put()); }, E_INVALIDARG,
         "not a valid XML name"},
        {"an attribute name starting with a digit", [&] {
             return attrOwner.As<IXMLDOMElement>()->setAttribute(Bstr(u"1y"), Variant(u"v"));
         }, E_INVALIDARG, "not a valid XML name"},
        {"a null attribute value", [&] {
             return attrOwner.As<IXMLDOMElement>()->setAttribute(Bstr(u"z"), Variant::Null());
         }, DISP_E_TYPEMISMATCH, "cannot be written as text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The edit has to run before LastError is called, because the description is kept per
        // thread and belongs to the last failure.
        EXPECT_EQ(c.edit(), c.hr);
        EXPECT_NE(LastError().find(c.description), std::string::npos) << LastError();
    }
    // Checked once after the loop, so it covers the rows together: a partial change by one of them
    // would show here.
    EXPECT_EQ(Xml(doc), "<r><a><b/></a></r>\n") << "refused edits change nothing";
    EXPECT_EQ(Xml(attrOwner), "<x y=\"1\"/>");
}

} // namespace
} // namespace XmlTest
