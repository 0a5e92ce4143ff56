// Reading a loaded document: its markup, what each kind of node says about itself, node
// lists and attribute maps, and the same members reached late-bound as scripts reach them.
#include "Platform/Xml/tests/DomTestSupport.h"

#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Enum.h"

namespace XmlTest {
namespace {

// Runs small literal documents through the reading side of the document model and compares the
// answers with literals, mostly as UTF-8. Where one rule has many inputs, a table holds them and a
// loop selects a node or calls a getter for each row, with SCOPED_TRACE naming the row that
// failed. Load, Select, Xml, Text and Names do the routine calls and unpack the strings. The tests
// share no state, but within a test the out pointers are reused, so the order of calls matters
// there. The last test goes through IDispatch instead of the typed interfaces.
TEST(DocumentXml, IsTheDeclarationAndEachTopLevelNodeOnALine)
{
    // Each row pairs a source with the markup expected back, so it also shows what is not
    // preserved: the character reference for 65 returns as a plain A, while a CDATA section keeps
    // its form and its raw characters.
    struct {
        const char* source;
        const char* xml;
    } cases[] = {
        {"<a x=\"1\"><b>t</b></a>", "<a x=\"1\"><b>t</b></a>\n"},
        // The declaration is kept without its encoding: the text is no longer encoded.
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a/>", "<?xml version=\"1.0\"?>\n<a/>\n"},
        {"<?xml version=\"1.0\" standalone=\"yes\"?><a/>", "<?xml version=\"1.0\" standalone=\"yes\"?>\n<a/>\n"},
        // Whitespace between elements is not content.
        {"<a>\n  <b/>\n  <c> x </c>\n</a>", "<a><b/><c> x </c></a>\n"},
        {"<!--before--><a/><?done now?>", "<!--before-->\n<a/>\n<?done now?>\n"},
        {"<a><![CDATA[<raw> & ]]>&amp;&lt;&#65;</a>", "<a><![CDATA[<raw> & ]]>&amp;&lt;A</a>\n"},
        {"<a t=\"&quot;q&quot; &amp; 'a'\">\xD0\xB6</a>", "<a t=\"&quot;q&quot; &amp; 'a'\">\xD0\xB6</a>\n"},
        {"<p:a xmlns:p=\"urn:p\"><p:b p:c=\"1\"/></p:a>", "<p:a xmlns:p=\"urn:p\"><p:b p:c=\"1\"/></p:a>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(Xml(Load(c.source)), c.xml);
    }
}

// One document holds a node of each kind in the table, and an XPath per row picks it. The entity
// reference is checked apart, by navigation, after the loop.
TEST(NodeMembers, EachKindOfNodeDescribesItself)
{
    // The text of r is put together from its descendants: x and y from c, cd from the CDATA
    // section and ent from the entity, which gives xycdent. The comment and the processing
    // instruction add nothing to it, though each has a text of its own when asked directly.
    auto doc = Load("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"ent\">]>"
                    "<r a=\"1\" p:b=\"two\" xmlns:p=\"urn:p\"><c>x<!--note-->y</c><![CDATA[cd]]><?pi data?>&e;</r>");
    // A null value demands VT_NULL, while a null xml only means that the markup is not compared
    // for that row.
    struct {
        const char16_t* path;
        const char* name;
        DOMNodeType type;
        const char* value; // null: the node has no value (VT_NULL)
        const char* text;
        const char* xml;
    } cases[] = {
        {u"/", "#document", NODE_DOCUMENT, nullptr, "xycdent", nullptr},
        {u"/r", "r", NODE_ELEMENT, nullptr, "xycdent", nullptr},
        {u"/r/@a", "a", NODE_ATTRIBUTE, "1", "1", "a=\"1\""},
        {u"/r/@p:b", "p:b", NODE_ATTRIBUTE, "two", "two", "p:b=\"two\""},
        {u"/r/c", "c", NODE_ELEMENT, nullptr, "xy", "<c>x<!--note-->y</c>"},
        {u"/r/c/text()[1]", "#text", NODE_TEXT, "x", "x", "x"},
        {u"/r/c/comment()", "#comment", NODE_COMMENT, "note", "note", "<!--note-->"},
        {u"/r/processing-instruction()", "pi", NODE_PROCESSING_INSTRUCTION, "data", "data", "<?pi data?>"},
        {u"/r/text()[last()]", "#cdata-section", NODE_CDATA_SECTION, "cd", "cd", "<![CDATA[cd]]>"},
    };
    // The prefix in the path of the p:b row is resolved from this property, not from the
    // declaration inside the document, so it has to be set before the loop.
    ASSERT_EQ(doc->setProperty(Bstr(u"SelectionNamespaces"), Variant(u"xmlns:p='urn:p'")), S_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.path));
        ComPtr<IXMLDOMNode> node = Select(doc, c.path);
        // An assertion rather than an expectation, because the calls below go through the pointer.
        // It ends the whole test, so later rows do not run after a miss.
        ASSERT_TRUE(node);
        Bstr name;
        ASSERT_EQ(node->get_nodeName(&name), S_OK);
        EXPECT_EQ(name.Utf8(), c.name);
        DOMNodeType type{};
        ASSERT_EQ(node->get_nodeType(&type), S_OK);
        EXPECT_EQ(type, c.type);
        Variant value;
        node->get_nodeValue(&value);
        if (c.value) EXPECT_EQ(value, Variant(Bstr::FromUtf8(c.value)));
        else EXPECT_TRUE(value.IsNull());
        EXPECT_EQ(Text(node), c.text);
        if (c.xml) { EXPECT_EQ(Xml(node), c.xml); }
    }
    // The entity reference stays a reference: declared in the document, it is not expanded
    // into the tree, only into the text.
    ComPtr<IXMLDOMNode> last;
    ComPtr<IXMLDOMElement> root;
    ASSERT_EQ(doc->get_documentElement(root.Put()), S_OK);
    // Reached as the last child of r, after c, the CDATA section and the processing instruction.
    ASSERT_EQ(root->get_lastChild(last.Put()), S_OK);
    DOMNodeType type{};
    last->get_nodeType(&type);
    EXPECT_EQ(type, NODE_ENTITY_REFERENCE);
    // The markup keeps the reference although the text of r, checked in the loop, contains its
    // expansion.
    EXPECT_EQ(Xml(last), "&e;");
}

// Everything is seen from b, the middle child, which has a neighbour on both sides. Its only child
// is x, so first and last child must give the same name.
TEST(NodeMembers, NavigationFollowsTheTree)
{
    auto doc = Load("<r><a/><b><x/></b><c/></r>");
    ComPtr<IXMLDOMNode> b = Select(doc, u"/r/b");
    struct {
        const char* what;
        // A pointer to a member function: the five getters have the same signature, so one loop
        // can call them all.
        HRESULT (IXMLDOMNode::*get)(IXMLDOMNode**);
        const char* name; // null: none
    } cases[] = {
        {"parent", &IXMLDOMNode::get_parentNode, "r"},
        {"first child", &IXMLDOMNode::get_firstChild, "x"},
        {"last child", &IXMLDOMNode::get_lastChild, "x"},
        {"previous", &IXMLDOMNode::get_previousSibling, "a"},
        {"next", &IXMLDOMNode::get_nextSibling, "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IXMLDOMNode> n;
        // The smart pointer is dereferenced first, then the getter of the row is called on the
        // interface it holds.
        ASSERT_EQ(((*b).*c.get)(n.Put()), S_OK);
        Bstr name;
        n->get_nodeName(&name);
        EXPECT_EQ(name.Utf8(), c.name);
    }
    // At the edges there is nothing, and S_FALSE says so.
    ComPtr<IXMLDOMNode> x = Select(doc, u"//x"), n;
    // x is a leaf without siblings, so both directions run out. The result is a success code, so
    // SUCCEEDED alone would not tell a caller that there is no node; the pointer or S_OK has to be
    // tested.
    EXPECT_EQ(x->get_firstChild(n.Put()), S_FALSE);
    EXPECT_FALSE(n);
    EXPECT_EQ(x->get_nextSibling(n.Put()), S_FALSE);
    EXPECT_EQ(Select(doc, u"/")->get_parentNode(n.Put()), S_FALSE);
    // The root's parent is the document.
    ComPtr<IXMLDOMNode> r = Select(doc, u"/r");
    ASSERT_EQ(r->get_parentNode(n.Put()), S_OK);
    // The conversion yields a pointer only if the parent object offers the document interface,
    // which an element would not.
    EXPECT_TRUE(n.As<IXMLDOMDocument>());
    VARIANT_BOOL has = VARIANT_FALSE;
    EXPECT_EQ(b->hasChildNodes(&has), S_OK);
    EXPECT_EQ(has, VARIANT_TRUE);
    // The answer is also in the return code: S_OK with children, S_FALSE without.
    EXPECT_EQ(x->hasChildNodes(&has), S_FALSE);
}

// Covers the three ways to read a list: by index, by the cursor of nextNode, and by length, which
// Names uses together with the index.
TEST(NodeLists, ItemsLengthAndIteration)
{
    auto doc = Load("<r><i n='1'/><i n='2'/><j/><i n='3'/></r>");
    ComPtr<IXMLDOMNodeList> list;
    ASSERT_EQ(doc->getElementsByTagName(Bstr(u"i"), list.Put()), S_OK);
    EXPECT_EQ(Names(list.Get()), "i i i");
    ComPtr<IXMLDOMNode> n;
    // Indexes start at 0, so with three items 3 is the first one past the end. Both it and -1 give
    // S_FALSE and no node, not an error.
    EXPECT_EQ(list->get_item(3, n.Put()), S_FALSE);
    EXPECT_FALSE(n);
    EXPECT_EQ(list->get_item(-1, n.Put()), S_FALSE);

    // Names has already read the items by index, and the first round still begins with item 1:
    // indexed reads leave the cursor alone. Each round reads to the end, asks once more, then
    // resets, so the string must hold the three items twice.
    std::string seen;
    for (int round = 0; round < 2; ++round) {
        while (list->nextNode(n.Put()) == S_OK) seen += Xml(n);
        EXPECT_EQ(list->nextNode(n.Put()), S_FALSE) << "the end stays the end";
        list->reset();
    }
    EXPECT_EQ(seen, "<i n=\"1\"/><i n=\"2\"/><i n=\"3\"/><i n=\"1\"/><i n=\"2\"/><i n=\"3\"/>");

    // The star matches elements of any name, the root included, in document order. The child list
    // of r below has the same elements without r itself.
    ASSERT_EQ(doc->getElementsByTagName(Bstr(u"*"), list.Put()), S_OK);
    EXPECT_EQ(Names(list.Get()), "r i i j i");
    ComPtr<IXMLDOMNode> r = Select(doc, u"/r");
    ASSERT_EQ(r->get_childNodes(list.Put()), S_OK);
    EXPECT_EQ(Names(list.Get()), "i i j i");
}

// One map is kept through the whole test, so what it reports after a removal shows whether it
// looks at the element or at a snapshot.
TEST(AttributeMaps, NamedAccessOnALiveView)
{
    auto doc = Load("<r a='1' b='2' xmlns:p='urn:p' p:c='3'/>");
    ComPtr<IXMLDOMNamedNodeMap> map;
    ASSERT_EQ(Select(doc, u"/r")->get_attributes(map.Put()), S_OK);
    std::int32_t n = 0;
    map->get_length(&n);
    // Counted are a, b and p:c; the namespace declaration on the element is not an attribute here.
    EXPECT_EQ(n, 3);
    struct {
        // Lookup takes the full name as written, prefix included, and respects case: c does not
        // find p:c, and A does not find a.
        const char16_t* name;
        const char* xml; // null: absent
    } cases[] = {{u"a", "a=\"1\""}, {u"p:c", "p:c=\"3\""}, {u"c", nullptr}, {u"A", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.name));
        ComPtr<IXMLDOMNode> attr;
        EXPECT_EQ(map->getNamedItem(Bstr(c.name), attr.Put()), c.xml ? S_OK : S_FALSE);
        if (c.xml) EXPECT_EQ(Xml(attr), c.xml);
        else EXPECT_FALSE(attr);
    }
    ComPtr<IXMLDOMNode> removed;
    // Removes through the map and hands the node out, so the caller can still read it. A second
    // removal of the same name finds nothing and says S_FALSE.
    ASSERT_EQ(map->removeNamedItem(Bstr(u"a"), removed.Put()), S_OK);
    EXPECT_EQ(Text(removed), "1") << "a removed attribute keeps its value";
    EXPECT_EQ(map->removeNamedItem(Bstr(u"a"), removed.Put()), S_FALSE);
    map->get_length(&n);
    // The map was not fetched again, so 2 shows that it follows the element.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(Xml(Select(doc, u"/r")), "<r xmlns:p=\"urn:p\" b=\"2\" p:c=\"3\"/>");
    ComPtr<IXMLDOMNode> attr = Select(doc, u"/r/@b");
    // The map pointer still holds the view of r before this call and must be empty after it.
    EXPECT_EQ(attr->get_attributes(map.Put()), S_FALSE) << "only elements have attributes";
    EXPECT_FALSE(map);
}

// The members as a script reaches them: by name, through IDispatch.
TEST(LateBound, ScriptsReachTheSameMembers)
{
    ComPtr<IXMLDOMDocument2> doc = CreateDocument();
    ComPtr<IDispatch> d = doc.As<IDispatch>();
    ASSERT_TRUE(d);
    Variant r;
    Variant no(false);
    // A property put passes the new value as the single argument and has no result, hence the
    // null.
    ASSERT_EQ(DispatchCall(d.Get(), u"async", DISPATCH_PROPERTYPUT, &no, 1, nullptr), S_OK);
    Variant text(u"<list><item id='a'>one</item><item id='b'>two</item></list>");
    ASSERT_EQ(DispatchCall(d.Get(), u"LoadXml", DISPATCH_METHOD, &text, 1, &r), S_OK) << "names in any case";
    // The success flag, an out parameter in the typed interface, arrives here as the return value
    // of the call.
    EXPECT_EQ(r, Variant(true));

    Variant query(u"//item");
    ASSERT_EQ(DispatchCall(d.Get(), u"selectNodes", DISPATCH_METHOD, &query, 1, &r), S_OK);
    ASSERT_EQ(r.Type(), VT_DISPATCH);
    // The list gets a pointer of its own because r is overwritten by the next call.
    ComPtr<IDispatch> list(r.Dispatch());
    ASSERT_EQ(DispatchCall(list.Get(), u"length", DISPATCH_PROPERTYGET, nullptr, 0, &r), S_OK);
    EXPECT_EQ(r, Variant(std::int32_t{2}));
    // list(1): the default member.
    Variant one(std::int32_t{1});
    // Both flags are passed because a script's list(1) may be a call or an indexed property read.
    // Index 1 is the second item, the one with id b.
    ASSERT_EQ(DispatchCall(list.Get(), DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &one, 1, &r), S_OK);
    ComPtr<IDispatch> second(r.Dispatch());
    Variant id(u"id");
    ASSERT_EQ(DispatchCall(second.Get(), u"getAttribute", DISPATCH_METHOD, &id, 1, &r), S_OK);
    EXPECT_EQ(r, Variant(u"b"));
    ASSERT_EQ(DispatchCall(second.Get(), u"text", DISPATCH_PROPERTYGET, nullptr, 0, &r), S_OK);
    EXPECT_EQ(r, Variant(u"two"));

    // For Each over the list.
    ASSERT_EQ(DispatchCall(list.Get(), DISPID_NEWENUM, DISPATCH_PROPERTYGET, nullptr, 0, &r), S_OK);
    ComPtr<IEnumVARIANT> items;
    // The enumerator comes back as a plain IUnknown and has to be asked for the interface that
    // steps through variants.
    ASSERT_EQ(r.Unknown()->QueryInterface(IID_IEnumVARIANT, items.PutVoid()), S_OK);
    std::string all;
    Variant item;
    // Asks for one item at a time, for which the fetched count may be null; the loop ends at the
    // first answer other than S_OK.
    while (items->Next(1, &item, nullptr) == S_OK) {
        ASSERT_EQ(DispatchCall(item.Dispatch(), u"xml", DISPATCH_PROPERTYGET, nullptr, 0, &r), S_OK);
        all += r.Str().Utf8();
    }
    EXPECT_EQ(all, "<item id=\"a\">one</item><item id=\"b\">two</item>");

    // A failure reaches the script with its description.
    Variant bad(u"//item[");
    EXCEPINFO excep;
    // Through IDispatch the return code only says that an exception was raised; the HRESULT of the
    // method itself and its text travel in the exception record.
    EXPECT_EQ(DispatchCall(d.Get(), u"selectNodes", DISPATCH_METHOD, &bad, 1, &r, &excep), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, E_FAIL);
    EXPECT_NE(excep.bstrDescription.Utf8().find("is not valid"), std::string::npos) << excep.bstrDescription.Utf8();
}

} // namespace
} // namespace XmlTest
