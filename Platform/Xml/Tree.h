// The libxml2 tree behind the objects of one document, and the edits the objects make on
// it.
//
// Node objects point straight into the tree, so no node of it may be freed while the
// tree lives: a node taken out of the tree (removed, replaced, or made by a create call
// and not yet inserted) is adopted by the tree and freed with it, and text nodes are
// linked without libxml2's merging of neighbours (which frees the node it merges).
// Every object holding a node holds the tree, and loading a document gives it a new
// tree, so the objects of the old one stay valid.
//
// A tree is used under its mutex (recursive, since one call may reach several nodes);
// no call holds two trees' mutexes except through std::scoped_lock.
#pragma once
#include "Platform/Com/Bstr.h"

#include <libxml/tree.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Platform::Xml {

// The selection settings of a document object, shared by the trees it loads (they outlive
// a load).
struct SelectionSettings {
    std::mutex mutex; // guards the members
    std::u16string language = u"XPath";
    std::u16string namespacesText;                            // as set
    std::vector<std::pair<std::string, std::string>> namespaces; // prefix, URI
};

class Tree {
public:
    // Takes the document over. `declared`: the source began with an XML declaration,
    // which the document's text then shows.
    Tree(xmlDocPtr doc, bool declared, std::shared_ptr<SelectionSettings> settings);
    ~Tree();
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    // A new tree holding an empty document.
    static std::shared_ptr<Tree> MakeEmpty(std::shared_ptr<SelectionSettings> settings);

    xmlDocPtr Doc() const { return doc_; }
    bool Declared() const { return declared_; }
    std::recursive_mutex& Mutex() { return mutex_; }
    const std::shared_ptr<SelectionSettings>& Settings() const { return settings_; }

    // Keeps a node that is not (or no longer) linked into the document; it is freed with
    // the tree unless it is linked again by then.
    void Adopt(xmlNodePtr node);

private:
    xmlDocPtr doc_;
    bool declared_;
    std::shared_ptr<SelectionSettings> settings_;
    std::recursive_mutex mutex_;
    std::unordered_set<xmlNodePtr> adopted_;
};

// Text between UTF-16 and libxml2's UTF-8.
std::string ToUtf8(const Bstr& s);
Bstr ToBstr(const xmlChar* s);

// What a node is and holds. Each runs under the tree's mutex.
// Whether the node is one the objects show (declarations below a document type are not).
bool IsDomNode(xmlNodePtr node);
Bstr NodeName(xmlNodePtr node);
int NodeType(xmlNodePtr node); // a DOMNodeType value
// Whether the node carries a value of its own (attribute, text, CDATA, comment,
// processing instruction).
bool HasValue(xmlNodePtr node);
// The text of the node and all its descendants.
Bstr NodeText(xmlNodePtr node);
// The node's markup; a document's is its declaration (when its source had one) and each
// top-level node, each followed by a line end.
Bstr NodeXml(const Tree& tree, xmlNodePtr node);
// The children as the list objects show them.
std::vector<xmlNodePtr> Children(xmlNodePtr node);
// The attribute of that qualified name ("prefix:name" for one in a namespace), or null.
xmlAttrPtr FindAttribute(xmlNodePtr element, std::string_view name);
// The element's attributes in document order.
std::vector<xmlNodePtr> Attributes(xmlNodePtr element);
// The elements below the node named so ("*": every one), in document order.
std::vector<xmlNodePtr> ElementsByTagName(xmlNodePtr node, std::string_view name);

// Edits; each throws a ComError for an edit the document cannot take.
// Links child into parent before `before` (null: at the end), taking it first from where
// it was. The child must belong to the tree's document.
void InsertChild(Tree& tree, xmlNodePtr parent, xmlNodePtr child, xmlNodePtr before);
// Unlinks the child of parent and hands it to the tree.
void RemoveChild(Tree& tree, xmlNodePtr parent, xmlNodePtr child);
// Sets the text of an element or attribute (replacing its children) or the value of a
// text, CDATA, comment or processing-instruction node.
void SetText(Tree& tree, xmlNodePtr node, std::string_view text);
void SetAttribute(Tree& tree, xmlNodePtr element, std::string_view name, std::string_view value);
// The removed attribute, or null when there was none.
xmlNodePtr RemoveAttribute(Tree& tree, xmlNodePtr element, std::string_view name);
// New nodes of the document, adopted by the tree until inserted.
xmlNodePtr CreateElement(Tree& tree, std::string_view name);
xmlNodePtr CreateText(Tree& tree, std::string_view text);

} // namespace Platform::Xml
