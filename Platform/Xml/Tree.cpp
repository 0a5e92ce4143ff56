/*
 * Carries out the edits on a libxml2 tree while keeping each node that leaves it alive until the
 * tree goes. Nodes that are created, removed or replaced pass through Adopt into one set, and the
 * destructor frees those that still have no parent. InsertChild and SetText join nodes through
 * Link, which sets the sibling pointers by hand. The edits check first and throw before they
 * change anything, and they take no lock, so the caller must hold the tree's mutex.
 */
#include "Platform/Xml/Tree.h"

#include "Platform/Com/ErrorInfo.h"

#include <libxml/parser.h>

namespace Platform::Xml {

namespace {

// Being noreturn, it lets the checks below stand without a return after each refusal.
[[noreturn]] void Refuse(HRESULT hr, std::string_view why) { throw ComError(hr, why); }

bool IsAncestorOrSelf(xmlNodePtr candidate, xmlNodePtr node)
{
    for (xmlNodePtr p = node; p; p = p->parent)
        if (p == candidate) return true;
    return false;
}

// Which kinds of node a parent of each kind takes as children.
bool CanHoldChild(xmlNodePtr parent, xmlNodePtr child)
{
    // Attributes, document types and fragments are in none of the lists, so they are refused as
    // children everywhere; a document also refuses text.
    switch (parent->type) {
    case XML_DOCUMENT_NODE:
        return child->type == XML_ELEMENT_NODE || child->type == XML_COMMENT_NODE || child->type == XML_PI_NODE;
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
        return child->type == XML_ELEMENT_NODE || child->type == XML_TEXT_NODE ||
               child->type == XML_CDATA_SECTION_NODE || child->type == XML_COMMENT_NODE ||
               child->type == XML_PI_NODE || child->type == XML_ENTITY_REF_NODE;
    case XML_ATTRIBUTE_NODE:
        return child->type == XML_TEXT_NODE || child->type == XML_ENTITY_REF_NODE;
    default:
        return false;
    }
}

void ValidateName(std::string_view name)
{
    std::string n(name);
    // xmlValidateQName answers 0 for a valid name, and its last argument forbids blanks around it.
    // "a:b" passes; "1a" and "a:b:c" do not.
    if (n.empty() || xmlValidateQName(reinterpret_cast<const xmlChar*>(n.c_str()), 0) != 0)
        Refuse(E_INVALIDARG, "'" + n + "' is not a valid XML name");
}

void RemoveChildren(Tree& tree, xmlNodePtr node)
{
    // Unlinking the first child moves node->children on to the next, which is what ends the loop.
    // The nodes are adopted, not freed, because objects may still point to them.
    while (xmlNodePtr child = node->children) {
        // An entity reference's children belong to its declaration and stay there.
        if (node->type == XML_ENTITY_REF_NODE) return;
        xmlUnlinkNode(child);
        tree.Adopt(child);
    }
}

// Appends or inserts without libxml2's merging of neighbouring text nodes, which would
// free a node an object may still hold.
void Link(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr before)
{
    // The child must be unlinked already, as its old neighbours are not touched here. Putting X
    // before B in A, B sets X.next to B, X.prev to A, A.next to X and B.prev to X; parent->last
    // changes only when appending.
    child->parent = parent;
    if (before) {
        child->next = before;
        child->prev = before->prev;
        if (before->prev) before->prev->next = child;
        else parent->children = child;
        before->prev = child;
    } else {
        child->next = nullptr;
        child->prev = parent->last;
        if (parent->last) parent->last->next = child;
        else parent->children = child;
        parent->last = child;
    }
}

} // namespace

Tree::Tree(xmlDocPtr doc, bool declared, std::shared_ptr<SelectionSettings> settings)
    : doc_(doc), declared_(declared), settings_(std::move(settings))
{
}

Tree::~Tree()
{
    // Only the roots of adopted subtrees are freed: a node linked again belongs to its
    // parent, and the roots are found before any is freed.
    std::vector<xmlNodePtr> roots;
    for (xmlNodePtr n : adopted_)
        if (!n->parent) roots.push_back(n);
    // An adopted node can lie inside another adopted subtree and is freed along with it, so
    // checking parents in this loop would read freed memory.
    for (xmlNodePtr n : roots) xmlFreeNode(n);
    // The document goes last, because xmlFreeNode looks in its dictionary to see which strings it
    // may free.
    xmlFreeDoc(doc_);
}

std::shared_ptr<Tree> Tree::MakeEmpty(std::shared_ptr<SelectionSettings> settings)
{
    xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (!doc) throw std::bad_alloc();
    return std::make_shared<Tree>(doc, false, std::move(settings));
}

// Adopting a node twice keeps one entry. Inserting a node does not take it out of the set; the
// destructor passes over it because it then has a parent.
void Tree::Adopt(xmlNodePtr node) { adopted_.insert(node); }

std::string ToUtf8(const Bstr& s) { return s.Utf8(); }

Bstr ToBstr(const xmlChar* s)
{
    return Bstr::FromUtf8(s ? reinterpret_cast<const char*>(s) : "");
}

void InsertChild(Tree& tree, xmlNodePtr parent, xmlNodePtr child, xmlNodePtr before)
{
    if (child->doc != tree.Doc()) Refuse(E_INVALIDARG, "The node belongs to another document");
    if (!CanHoldChild(parent, child))
        Refuse(E_FAIL, "A node of this type cannot be inserted here");
    // Linking a node below itself would close a loop that walks over parents or children never
    // leave.
    if (IsAncestorOrSelf(child, parent))
        Refuse(E_FAIL, "A node cannot be inserted below itself");
    if (before && before->parent != parent) Refuse(E_INVALIDARG, "The reference node is not a child of this node");
    // The child is already in its place, and going on would link it to itself.
    if (before == child) return;
    // The child itself is passed over, so the existing top level element can be moved among the
    // comments and instructions around it.
    if (parent->type == XML_DOCUMENT_NODE && child->type == XML_ELEMENT_NODE)
        for (xmlNodePtr c = parent->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE && c != child)
                Refuse(E_FAIL, "Only one top level element is allowed in an XML document");
    // Everything that can refuse comes before this, so a refused insertion leaves the child where
    // it was.
    xmlUnlinkNode(child);
    Link(parent, child, before);
    // The element may still refer to namespace declarations on its former ancestors; this points
    // it to matching ones in scope or adds new ones.
    if (child->type == XML_ELEMENT_NODE) xmlReconciliateNs(tree.Doc(), child);
}

void RemoveChild(Tree& tree, xmlNodePtr parent, xmlNodePtr child)
{
    // An attribute has its element as parent and would pass the first test, so its type is checked
    // too; RemoveAttribute is the way to take one out.
    if (child->parent != parent || child->type == XML_ATTRIBUTE_NODE || parent->type == XML_ENTITY_REF_NODE)
        Refuse(E_INVALIDARG, "The node is not a child of this node");
    xmlUnlinkNode(child);
    tree.Adopt(child);
}

void SetText(Tree& tree, xmlNodePtr node, std::string_view text)
{
    std::string t(text);
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: {
        RemoveChildren(tree, node);
        // Empty text leaves the node with no child at all, not with an empty text node.
        if (t.empty()) return;
        // The text is stored literally, so "a & b" needs no escaping by the caller.
        xmlNodePtr n = xmlNewDocText(tree.Doc(), reinterpret_cast<const xmlChar*>(t.c_str()));
        if (!n) throw std::bad_alloc();
        Link(node, n, nullptr);
        return;
    }
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        // These nodes hold their text themselves, so the node stays the same and objects pointing
        // to it see the new value.
        xmlNodeSetContent(node, reinterpret_cast<const xmlChar*>(t.c_str()));
        return;
    default:
        Refuse(E_FAIL, "The text of a node of this type cannot be set");
    }
}

void SetAttribute(Tree& tree, xmlNodePtr element, std::string_view name, std::string_view value)
{
    if (element->type != XML_ELEMENT_NODE) Refuse(E_FAIL, "Only an element has attributes");
    ValidateName(name);
    // An existing attribute keeps its node and gets a new text child, so objects that hold it show
    // the new value.
    if (xmlAttrPtr a = FindAttribute(element, name)) {
        SetText(tree, reinterpret_cast<xmlNodePtr>(a), value);
        return;
    }
    std::string n(name), v(value);
    if (!xmlNewProp(element, reinterpret_cast<const xmlChar*>(n.c_str()), reinterpret_cast<const xmlChar*>(v.c_str())))
        throw std::bad_alloc();
}

xmlNodePtr RemoveAttribute(Tree& tree, xmlNodePtr element, std::string_view name)
{
    if (element->type != XML_ELEMENT_NODE) Refuse(E_FAIL, "Only an element has attributes");
    xmlNodePtr a = reinterpret_cast<xmlNodePtr>(FindAttribute(element, name));
    if (!a) return nullptr;
    xmlUnlinkNode(a);
    // The attribute keeps its value after unlinking, and the returned pointer stays good as long
    // as the tree lives.
    tree.Adopt(a);
    return a;
}

xmlNodePtr CreateElement(Tree& tree, std::string_view name)
{
    ValidateName(name);
    std::string n(name);
    // The name is stored whole with no namespace attached, even when it has a prefix.
    xmlNodePtr e = xmlNewDocNode(tree.Doc(), nullptr, reinterpret_cast<const xmlChar*>(n.c_str()), nullptr);
    if (!e) throw std::bad_alloc();
    tree.Adopt(e);
    return e;
}

xmlNodePtr CreateText(Tree& tree, std::string_view text)
{
    std::string t(text);
    xmlNodePtr n = xmlNewDocText(tree.Doc(), reinterpret_cast<const xmlChar*>(t.c_str()));
    if (!n) throw std::bad_alloc();
    // The node has no parent yet, so without this nothing would free it if it were never inserted.
    tree.Adopt(n);
    return n;
}

} // namespace Platform::Xml
