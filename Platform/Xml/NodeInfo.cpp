// What a node is and holds: names, kinds, values, text and markup.
#include "Platform/Xml/Tree.h"

#include "Platform/Xml/XmlDom.h"

namespace Platform::Xml {

namespace {

// Joins prefix and local name as they are written in markup: prefix "xs" and name "element" give
// "xs:element". A default namespace has no prefix and leaves just "element"; a null name counts as
// empty.
std::string QualifiedName(const xmlChar* name, xmlNsPtr ns)
{
    std::string n = name ? reinterpret_cast<const char*>(name) : "";
    if (ns && ns->prefix) return reinterpret_cast<const char*>(ns->prefix) + (":" + n);
    return n;
}

// libxml2 buffers hand back their text once.
std::string DumpNode(xmlDocPtr doc, xmlNodePtr node)
{
    xmlBufferPtr buf = xmlBufferCreate();
    if (!buf) throw std::bad_alloc();
    // Level 0 and format 0 keep libxml2 from indenting, which would add blanks to the content.
    xmlNodeDump(buf, doc, node, 0, 0);
    // The text is copied out because the buffer's memory goes with xmlBufferFree.
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<std::size_t>(xmlBufferLength(buf)));
    xmlBufferFree(buf);
    return out;
}

// Walks depth first and adds an element before its descendants, so the result is in document
// order. The starting node itself is not added. Names are compared with their prefix: "c" does not
// match "x:c", while "*" matches every element.
void CollectElements(xmlNodePtr node, std::string_view name, std::vector<xmlNodePtr>& out)
{
    for (xmlNodePtr c = node->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (name == "*" || QualifiedName(c->name, c->ns) == name) out.push_back(c);
        CollectElements(c, name, out);
    }
}

} // namespace

// Declarations below a document type are libxml2 structures of other shapes.
bool IsDomNode(xmlNodePtr node)
{
    // Reading the type is possible even for the odd shapes, as libxml2 puts that field at the same
    // place in them. Namespace declarations, which an XPath query can return, fall to the default
    // too.
    switch (node->type) {
    case XML_ELEMENT_NODE: case XML_ATTRIBUTE_NODE: case XML_TEXT_NODE: case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE: case XML_PI_NODE: case XML_COMMENT_NODE: case XML_DOCUMENT_NODE:
    case XML_DTD_NODE: case XML_DOCUMENT_FRAG_NODE:
        return true;
    default:
        return false;
    }
}

Bstr NodeName(xmlNodePtr node)
{
    switch (node->type) {
    case XML_ELEMENT_NODE: return Bstr::FromUtf8(QualifiedName(node->name, node->ns));
    // An attribute is really an xmlAttr; its name and ns fields lie where xmlNode has them, so the
    // cast pointer can be read here.
    case XML_ATTRIBUTE_NODE: return Bstr::FromUtf8(QualifiedName(node->name, node->ns));
    // libxml2 has internal names of its own for such nodes ("text" for this one), so the DOM names
    // are spelled out.
    case XML_TEXT_NODE: return Bstr(u"#text");
    case XML_CDATA_SECTION_NODE: return Bstr(u"#cdata-section");
    case XML_COMMENT_NODE: return Bstr(u"#comment");
    case XML_DOCUMENT_NODE: return Bstr(u"#document");
    case XML_DOCUMENT_FRAG_NODE: return Bstr(u"#document-fragment");
    default: return ToBstr(node->name);
    }
}

// The two numberings differ, so a cast would not do: libxml2 numbers a DTD node 14, while the
// DOM's document type is 10.
int NodeType(xmlNodePtr node)
{
    switch (node->type) {
    case XML_ELEMENT_NODE: return NODE_ELEMENT;
    case XML_ATTRIBUTE_NODE: return NODE_ATTRIBUTE;
    case XML_TEXT_NODE: return NODE_TEXT;
    case XML_CDATA_SECTION_NODE: return NODE_CDATA_SECTION;
    case XML_ENTITY_REF_NODE: return NODE_ENTITY_REFERENCE;
    case XML_PI_NODE: return NODE_PROCESSING_INSTRUCTION;
    case XML_COMMENT_NODE: return NODE_COMMENT;
    case XML_DOCUMENT_NODE: return NODE_DOCUMENT;
    case XML_DTD_NODE: return NODE_DOCUMENT_TYPE;
    case XML_DOCUMENT_FRAG_NODE: return NODE_DOCUMENT_FRAGMENT;
    default: return NODE_INVALID;
    }
}

// Decides for nodeValue whether there is something to read or set, and for TypedValueOf which
// nodes besides elements give text.
bool HasValue(xmlNodePtr node)
{
    switch (node->type) {
    case XML_ATTRIBUTE_NODE: case XML_TEXT_NODE: case XML_CDATA_SECTION_NODE: case XML_COMMENT_NODE:
    case XML_PI_NODE:
        return true;
    default:
        return false;
    }
}

Bstr NodeText(xmlNodePtr node)
{
    if (node->type == XML_DTD_NODE) return Bstr(u"");
    // For an element this joins the text of its descendants: <a>x<b>y</b></a> gives "xy". The
    // string is newly allocated and belongs to the caller, hence the xmlFree after the copy.
    xmlChar* text = xmlNodeGetContent(node);
    Bstr r = ToBstr(text);
    xmlFree(text);
    return r;
}

Bstr NodeXml(const Tree& tree, xmlNodePtr node)
{
    if (node->type == XML_DOCUMENT_NODE) {
        std::string out;
        // The declaration is written by hand and names no encoding, because the result is a string
        // in memory and not encoded bytes.
        if (tree.Declared()) {
            xmlDocPtr doc = reinterpret_cast<xmlDocPtr>(node);
            out = "<?xml version=\"";
            out += doc->version ? reinterpret_cast<const char*>(doc->version) : "1.0";
            out += "\"";
            // Two separate tests, because libxml2 uses negative values when the document does not
            // say; then nothing is written.
            if (doc->standalone == 1) out += " standalone=\"yes\"";
            if (doc->standalone == 0) out += " standalone=\"no\"";
            out += "?>\n";
        }
        for (xmlNodePtr c = node->children; c; c = c->next) out += DumpNode(tree.Doc(), c) + "\n";
        return Bstr::FromUtf8(out);
    }
    std::string out = DumpNode(tree.Doc(), node);
    // An attribute is written as it stands inside its element's tag, after a blank.
    if (node->type == XML_ATTRIBUTE_NODE && !out.empty() && out.front() == ' ') out.erase(0, 1);
    return Bstr::FromUtf8(out);
}

// An entity reference comes out childless: libxml2 links its child pointer to the entity's
// declaration, which IsDomNode filters out.
std::vector<xmlNodePtr> Children(xmlNodePtr node)
{
    std::vector<xmlNodePtr> r;
    if (node->type == XML_DTD_NODE) return r;
    for (xmlNodePtr c = node->children; c; c = c->next)
        if (IsDomNode(c)) r.push_back(c);
    return r;
}

xmlAttrPtr FindAttribute(xmlNodePtr element, std::string_view name)
{
    // The properties field exists in element nodes; in an attribute or document, which are other
    // structures, the same read would hit unrelated memory.
    if (element->type != XML_ELEMENT_NODE) return nullptr;
    for (xmlAttrPtr a = element->properties; a; a = a->next)
        if (QualifiedName(a->name, a->ns) == name) return a;
    return nullptr;
}

std::vector<xmlNodePtr> Attributes(xmlNodePtr element)
{
    std::vector<xmlNodePtr> r;
    if (element->type != XML_ELEMENT_NODE) return r;
    // Namespace declarations (xmlns) are kept by libxml2 in a separate list and so do not appear
    // among the attributes.
    for (xmlAttrPtr a = element->properties; a; a = a->next) r.push_back(reinterpret_cast<xmlNodePtr>(a));
    return r;
}

std::vector<xmlNodePtr> ElementsByTagName(xmlNodePtr node, std::string_view name)
{
    std::vector<xmlNodePtr> r;
    CollectElements(node, name, r);
    return r;
}

} // namespace Platform::Xml
