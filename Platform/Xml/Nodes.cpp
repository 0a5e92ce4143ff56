// Node and element objects, and the node members with logic of their own.
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"
#include "Platform/Xml/NodeImpl.h"

#include <optional>

namespace Platform::Xml {

namespace {

// Serves the kinds that are neither element nor document, such as text, comments, attributes and
// processing instructions. INodeAccess is how RefOf gets from such an object back to its tree and
// node.
class CNode final : public ComObject<CNode, NodeImpl<IXMLDOMNode>, Via<IDispatch, NodeImpl<IXMLDOMNode>>, INodeAccess> {
public:
    CNode(std::shared_ptr<Tree> tree, xmlNodePtr node) : ref_{std::move(tree), node}, lock_(ModuleLocks()) {}
    NodeRef Ref() override { return ref_; }
    // A plain node cannot take over a document; false leaves the ownership with the caller.
    bool TakeDocument(xmlDocPtr) override { return false; }

private:
    const NodeRef ref_;
    ServerLock lock_;
};

class CElement final : public ComObject<CElement, NodeImpl<IXMLDOMElement>, Via<IXMLDOMNode, NodeImpl<IXMLDOMElement>>,
                                        Via<IDispatch, NodeImpl<IXMLDOMElement>>, INodeAccess> {
public:
    CElement(std::shared_ptr<Tree> tree, xmlNodePtr node) : ref_{std::move(tree), node}, lock_(ModuleLocks()) {}
    NodeRef Ref() override { return ref_; }
    bool TakeDocument(xmlDocPtr) override { return false; }

    // For an element the two names are the same. get_nodeName brings its own lock and boundary, so
    // no Call is needed here.
    HRESULT get_tagName(Bstr* name) override { return get_nodeName(name); }
    HRESULT getAttribute(const Bstr& name, Variant* value) override
    {
        return Call([&](NodeRef& r) {
            xmlAttrPtr a = FindAttribute(r.node, ToUtf8(name));
            *Out(value) = a ? Variant(NodeText(reinterpret_cast<xmlNodePtr>(a))) : Variant::Null();
            // A missing attribute gives Null with S_FALSE; one that is present but empty gives an
            // empty string with S_OK.
            return a ? S_OK : S_FALSE;
        });
    }
    HRESULT setAttribute(const Bstr& name, const Variant& value) override
    {
        return Call([&](NodeRef& r) {
            // Name and value are both converted before SetAttribute is entered, so a failed
            // conversion leaves the element unchanged.
            SetAttribute(*r.tree, r.node, ToUtf8(name), TextOf(value));
            return S_OK;
        });
    }
    HRESULT removeAttribute(const Bstr& name) override
    {
        return Call([&](NodeRef& r) { return RemoveAttribute(*r.tree, r.node, ToUtf8(name)) ? S_OK : S_FALSE; });
    }
    HRESULT getElementsByTagName(const Bstr& name, IXMLDOMNodeList** elements) override
    {
        return Call([&](NodeRef& r) {
            // The search covers descendants at any depth but not this element itself, and the list
            // does not follow later changes.
            return Give(MakeNodeList(r.tree, ElementsByTagName(r.node, ToUtf8(name))), Out(elements));
        });
    }

private:
    const NodeRef ref_;
    ServerLock lock_;
};

// Locks the trees of both nodes, once when they are the same.
class BothLocked {
public:
    BothLocked(Tree& a, Tree& b)
    {
        // The style sheet may live in the same document as the node, and then a single lock is
        // enough. For two trees scoped_lock acquires both without deadlock, whichever order other
        // threads name them in. The guards can be neither copied nor moved, so they are built in
        // place by emplace.
        if (&a == &b) one_.emplace(a.Mutex());
        else two_.emplace(a.Mutex(), b.Mutex());
    }

private:
    std::optional<std::lock_guard<std::recursive_mutex>> one_;
    std::optional<std::scoped_lock<std::recursive_mutex, std::recursive_mutex>> two_;
};

} // namespace

// Accepts objects of this library alone: another implementation of IXMLDOMNode does not answer to
// INodeAccess and has no libxml2 node to offer. The returned copy keeps the tree alive after the
// object itself is released.
NodeRef RefOf(IUnknown* object)
{
    if (!object) throw ComError(E_INVALIDARG, "The node is null");
    ComPtr<INodeAccess> access;
    if (FAILED(object->QueryInterface(INodeAccess::iid, access.PutVoid())))
        throw ComError(E_INVALIDARG, "The object is not a node of this document model");
    return access->Ref();
}

ComPtr<IXMLDOMNode> WrapNode(const std::shared_ptr<Tree>& tree, xmlNodePtr node)
{
    // A null node is an ordinary input that yields a null pointer, so callers can pass on the
    // result of a search without testing it.
    if (!node || !IsDomNode(node)) return nullptr;
    if (node->type == XML_DOCUMENT_NODE) return ComPtr<IXMLDOMNode>(MakeDocumentOver(tree));
    if (node->type == XML_ELEMENT_NODE) return CElement::Make(tree, node);
    // No table of existing wrappers is consulted, so two reads of the same child may give
    // different objects. Code that needs to know whether two objects mean the same node must
    // compare the nodes from RefOf, not the interface pointers.
    return CNode::Make(tree, node);
}

std::string TextOf(const Variant& value)
{
    Variant text;
    HRESULT hr = ChangeType(text, value, VT_BSTR);
    if (FAILED(hr)) throw ComError(hr, "The value cannot be written as text");
    return text.Str().Utf8();
}

ComPtr<IXMLDOMNode> SiblingOf(const NodeRef& self, bool next)
{
    // In libxml2 an attribute's next and prev lead to the element's other attributes, which are
    // not siblings in the DOM.
    if (self.node->type == XML_ATTRIBUTE_NODE) return nullptr;
    xmlNodePtr n = self.node;
    // Steps at least once, so the node itself is not returned, then goes on past structures that
    // are not DOM nodes.
    do n = next ? n->next : n->prev;
    while (n && !IsDomNode(n));
    return WrapNode(self.tree, n);
}

// Expects the tree's mutex to be held by the caller. Every check comes before InsertChild, so a
// rejected argument changes nothing.
void InsertBeforeOf(const NodeRef& self, IXMLDOMNode* newChild, const Variant& refChild)
{
    NodeRef child = RefOf(newChild);
    if (child.tree != self.tree) throw ComError(E_INVALIDARG, "The node belongs to another document");
    Variant ref;
    // Script callers may pass the reference node as a variable by reference, so the Variant is
    // resolved before its type is examined.
    if (FAILED(refChild.Dereference(&ref))) throw ComError(E_INVALIDARG, "The reference node is not valid");
    xmlNodePtr before = nullptr;
    if (ref.Type() == VT_DISPATCH || ref.Type() == VT_UNKNOWN) {
        // An object Variant that holds null counts like Empty or Null: there is no reference node
        // and the child goes last.
        if (IUnknown* p = ref.Unknown()) {
            NodeRef b = RefOf(p);
            if (b.tree != self.tree) throw ComError(E_INVALIDARG, "The reference node is not a child of this node");
            before = b.node;
        }
    } else if (!ref.IsEmpty() && !ref.IsNull()) {
        throw ComError(E_INVALIDARG, "The reference node is not a node");
    }
    InsertChild(*self.tree, self.node, child.node, before);
}

void ReplaceChildOf(const NodeRef& self, IXMLDOMNode* newChild, IXMLDOMNode* oldChild)
{
    NodeRef n = RefOf(newChild);
    NodeRef o = RefOf(oldChild);
    if (n.tree != self.tree) throw ComError(E_INVALIDARG, "The node belongs to another document");
    if (o.tree != self.tree || o.node->parent != self.node)
        throw ComError(E_INVALIDARG, "The node to replace is not a child of this node");
    // Replacing a node by itself is a success with nothing to do; going on would take the node out
    // just to insert it again.
    if (n.node == o.node) return;
    // The old child goes first, so a document's element can be replaced by another; when
    // the new one cannot go in its place, the old one is put back.
    xmlNodePtr before = o.node->next;
    // The next sibling had to be noted first, because unlinking a node clears its links. With
    // children a, b and c, replacing b notes c.
    RemoveChild(*self.tree, self.node, o.node);
    try {
        InsertChild(*self.tree, self.node, n.node, before);
    } catch (...) {
        // The old child returns to its former place: b goes in before c again, or last if nothing
        // followed it. The rethrow then reports why the new child was refused.
        InsertChild(*self.tree, self.node, o.node, before);
        throw;
    }
}

// Differs from nodeValue for elements, which give their text here and Null there. Documents,
// fragments, document types and entity references give Null.
Variant TypedValueOf(xmlNodePtr node)
{
    // Without a schema every value is text.
    if (HasValue(node) || node->type == XML_ELEMENT_NODE) return Variant(NodeText(node));
    return Variant::Null();
}

HRESULT TransformNodeOf(const NodeRef& self, IXMLDOMNode* stylesheet, Bstr* output)
{
    // The output pointer is dealt with first, before a style sheet is looked up or a possibly long
    // transformation is run.
    Out(output);
    NodeRef sheet = RefOf(stylesheet);
    // Declared after sheet, whose copy of the shared pointer keeps the style sheet's tree, and so
    // its mutex, alive until the lock is gone.
    BothLocked lock(*self.tree, *sheet.tree);
    *output = TransformToText(*self.tree, self.node, *sheet.tree);
    return S_OK;
}

HRESULT TransformNodeToObjectOf(const NodeRef& self, IXMLDOMNode* stylesheet, const Variant& output)
{
    Variant target;
    if (FAILED(output.Dereference(&target)) || (target.Type() != VT_DISPATCH && target.Type() != VT_UNKNOWN) ||
        !target.Unknown())
        throw ComError(E_INVALIDARG, "The output object must be a document");
    ComPtr<INodeAccess> document;
    // Passing this test shows merely that the target is a node of this model; whether it is a
    // document comes out when TakeDocument answers.
    if (FAILED(target.Unknown()->QueryInterface(INodeAccess::iid, document.PutVoid())))
        throw ComError(E_INVALIDARG, "The output object must be a document");
    NodeRef sheet = RefOf(stylesheet);
    xmlDocPtr result;
    {
        // The inner block ends both locks before TakeDocument is called, so this function holds no
        // tree's mutex while it calls into a third object that may need a lock of its own.
        BothLocked lock(*self.tree, *sheet.tree);
        result = TransformToDocument(*self.tree, self.node, *sheet.tree);
    }
    // On true the target owns the result. On false it is still ours and must be freed before the
    // exception leaves.
    if (!document->TakeDocument(result)) {
        xmlFreeDoc(result);
        throw ComError(E_INVALIDARG, "The output object must be a document");
    }
    return S_OK;
}

} // namespace Platform::Xml
