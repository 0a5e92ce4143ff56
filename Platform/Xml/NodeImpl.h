// The members every node object shares (IXMLDOMNode), for an object whose interface Itf
// derives from it. The object says which tree and node it stands for through Ref; every
// member runs under that tree's mutex, within the object model's method boundary.
#pragma once
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Xml/Objects.h"
#include "Platform/Xml/Transform.h"
#include "Platform/Xml/XPath.h"

#include <mutex>

namespace Platform::Xml {

// Members that need more than one tree or that hand over a whole document; they lock for
// themselves.
HRESULT TransformNodeOf(const NodeRef& self, IXMLDOMNode* stylesheet, Bstr* output);
HRESULT TransformNodeToObjectOf(const NodeRef& self, IXMLDOMNode* stylesheet, const Variant& output);
// The members with some logic of their own.
ComPtr<IXMLDOMNode> SiblingOf(const NodeRef& self, bool next);
void InsertBeforeOf(const NodeRef& self, IXMLDOMNode* newChild, const Variant& refChild);
void ReplaceChildOf(const NodeRef& self, IXMLDOMNode* newChild, IXMLDOMNode* oldChild);
Variant TypedValueOf(xmlNodePtr node);

template <class Itf>
class NodeImpl : public DispatchImpl<Itf> {
public:
    // Called before the mutex is held, since the reference is what names the tree to lock; an
    // implementation therefore cannot rely on that mutex. The result is a copy, so its shared
    // pointer keeps the tree alive for the whole call.
    virtual NodeRef Ref() = 0;

    HRESULT get_nodeName(Bstr* name) override
    {
        return Call([&](NodeRef& r) { *Out(name) = NodeName(r.node); return S_OK; });
    }
    HRESULT get_nodeValue(Variant* value) override
    {
        return Call([&](NodeRef& r) {
            *Out(value) = HasValue(r.node) ? Variant(NodeText(r.node)) : Variant::Null();
            // Null with S_FALSE means that this kind of node has no value, as for an element. An
            // empty text node still gives an empty string with S_OK.
            return HasValue(r.node) ? S_OK : S_FALSE;
        });
    }
    HRESULT put_nodeValue(const Variant& value) override
    {
        return Call([&](NodeRef& r) {
            // put_text has no such test, so an element refuses a nodeValue but accepts a text.
            if (!HasValue(r.node)) throw ComError(E_FAIL, "A node of this type has no value to set");
            // TextOf runs before SetText is entered, so a value that cannot be converted leaves
            // the tree as it was.
            SetText(*r.tree, r.node, TextOf(value));
            return S_OK;
        });
    }
    HRESULT get_nodeType(DOMNodeType* type) override
    {
        return Call([&](NodeRef& r) { *Out(type) = static_cast<DOMNodeType>(NodeType(r.node)); return S_OK; });
    }
    HRESULT get_parentNode(IXMLDOMNode** parent) override
    {
        return Call([&](NodeRef& r) {
            // libxml2 keeps the owning element in an attribute's parent field, but in the DOM an
            // attribute has no parent, so the field is passed over for attributes.
            xmlNodePtr p = r.node->type == XML_ATTRIBUTE_NODE ? nullptr : r.node->parent;
            return Give(WrapNode(r.tree, p && IsDomNode(p) ? p : nullptr), Out(parent));
        });
    }
    HRESULT get_childNodes(IXMLDOMNodeList** children) override
    {
        // The list holds the children as they are now; a child appended later does not show up in
        // it.
        return Call([&](NodeRef& r) { return Give(MakeNodeList(r.tree, Children(r.node)), Out(children)); });
    }
    HRESULT get_firstChild(IXMLDOMNode** child) override
    {
        return Call([&](NodeRef& r) {
            // Going through Children rather than the raw child pointer skips libxml2 structures
            // that are not DOM nodes, such as the declarations below a document type.
            auto c = Children(r.node);
            return Give(WrapNode(r.tree, c.empty() ? nullptr : c.front()), Out(child));
        });
    }
    HRESULT get_lastChild(IXMLDOMNode** child) override
    {
        return Call([&](NodeRef& r) {
            auto c = Children(r.node);
            return Give(WrapNode(r.tree, c.empty() ? nullptr : c.back()), Out(child));
        });
    }
    HRESULT get_previousSibling(IXMLDOMNode** sibling) override
    {
        return Call([&](NodeRef& r) { return Give(SiblingOf(r, false), Out(sibling)); });
    }
    HRESULT get_nextSibling(IXMLDOMNode** sibling) override
    {
        return Call([&](NodeRef& r) { return Give(SiblingOf(r, true), Out(sibling)); });
    }
    HRESULT get_attributes(IXMLDOMNamedNodeMap** attributes) override
    {
        return Call([&](NodeRef& r) {
            ComPtr<IXMLDOMNamedNodeMap> map;
            // For other kinds of node the map stays null, which tells "cannot have attributes"
            // from an element whose map is merely empty.
            if (r.node->type == XML_ELEMENT_NODE) map = MakeAttributeMap(r.tree, r.node);
            return Give(map, Out(attributes));
        });
    }
    HRESULT insertBefore(IXMLDOMNode* newChild, const Variant& refChild, IXMLDOMNode** inserted) override
    {
        return Call([&](NodeRef& r) {
            InsertBeforeOf(r, newChild, refChild);
            // The caller gets back the object it passed in, not a new wrapper. InsertBeforeOf has
            // by then thrown for a null or foreign node.
            return Give(ComPtr<IXMLDOMNode>(newChild), inserted);
        });
    }
    HRESULT replaceChild(IXMLDOMNode* newChild, IXMLDOMNode* oldChild, IXMLDOMNode** replaced) override
    {
        return Call([&](NodeRef& r) {
            ReplaceChildOf(r, newChild, oldChild);
            return Give(ComPtr<IXMLDOMNode>(oldChild), replaced);
        });
    }
    HRESULT removeChild(IXMLDOMNode* child, IXMLDOMNode** removed) override
    {
        return Call([&](NodeRef& r) {
            NodeRef c = RefOf(child);
            // The mutex held here guards this tree alone, so a node of another tree must be turned
            // away before RemoveChild touches its links.
            if (c.tree != r.tree) throw ComError(E_INVALIDARG, "The node is not a child of this node");
            RemoveChild(*r.tree, r.node, c.node);
            return Give(ComPtr<IXMLDOMNode>(child), removed);
        });
    }
    HRESULT appendChild(IXMLDOMNode* newChild, IXMLDOMNode** appended) override
    {
        return Call([&](NodeRef& r) {
            // An empty Variant leaves InsertBeforeOf without a reference node, which is the way to
            // ask for the end of the child list.
            InsertBeforeOf(r, newChild, Variant());
            return Give(ComPtr<IXMLDOMNode>(newChild), appended);
        });
    }
    HRESULT hasChildNodes(VARIANT_BOOL* has) override
    {
        return Call([&](NodeRef& r) {
            bool any = !Children(r.node).empty();
            *Out(has) = any ? VARIANT_TRUE : VARIANT_FALSE;
            // Both codes count as success, so a native caller that tests with SUCCEEDED has to
            // read the flag to learn the answer.
            return any ? S_OK : S_FALSE;
        });
    }
    HRESULT get_text(Bstr* text) override
    {
        return Call([&](NodeRef& r) { *Out(text) = NodeText(r.node); return S_OK; });
    }
    HRESULT put_text(const Bstr& text) override
    {
        return Call([&](NodeRef& r) { SetText(*r.tree, r.node, ToUtf8(text)); return S_OK; });
    }
    HRESULT get_nodeTypedValue(Variant* value) override
    {
        return Call([&](NodeRef& r) { *Out(value) = TypedValueOf(r.node); return S_OK; });
    }
    HRESULT get_xml(Bstr* xml) override
    {
        return Call([&](NodeRef& r) { *Out(xml) = NodeXml(*r.tree, r.node); return S_OK; });
    }
    HRESULT transformNode(IXMLDOMNode* stylesheet, Bstr* output) override
    {
        // Call is not used because it would lock this tree first and the style sheet's tree
        // second. Two threads that transform A with B and B with A could then wait for each other;
        // TransformNodeOf takes both mutexes together instead.
        return ComBoundary([&] { return TransformNodeOf(Ref(), stylesheet, output); });
    }
    HRESULT selectNodes(const Bstr& queryString, IXMLDOMNodeList** nodes) override
    {
        return Call([&](NodeRef& r) {
            // The query is evaluated with this node as its context, and the matches are frozen in
            // a list that later edits do not change.
            return Give(MakeNodeList(r.tree, SelectNodes(*r.tree, r.node, ToUtf8(queryString))), Out(nodes));
        });
    }
    HRESULT selectSingleNode(const Bstr& queryString, IXMLDOMNode** node) override
    {
        return Call([&](NodeRef& r) {
            // The whole query is evaluated and the first match kept: with five matches, four are
            // dropped. No match gives a null node.
            auto found = SelectNodes(*r.tree, r.node, ToUtf8(queryString));
            return Give(WrapNode(r.tree, found.empty() ? nullptr : found.front()), Out(node));
        });
    }
    HRESULT transformNodeToObject(IXMLDOMNode* stylesheet, const Variant& outputObject) override
    {
        // Runs without the tree's mutex for the same reason as transformNode; the function called
        // also hands a finished document to a third object.
        return ComBoundary([&] { return TransformNodeToObjectOf(Ref(), stylesheet, outputObject); });
    }

protected:
    // Runs body(NodeRef&) under the tree's mutex, within the method boundary.
    template <class F>
    HRESULT Call(F&& body)
    {
        // The body may throw ComError freely, as the lambda runs inside the boundary that stands
        // between C++ exceptions and the COM caller. New members should go through here too, so
        // that they neither leak exceptions nor touch the tree unlocked.
        return ComBoundary([&]() -> HRESULT {
            NodeRef r = Ref();
            // The lock is declared after r and so is released before it. If r holds the last
            // reference to the tree, the mutex is unlocked before the tree that owns it goes away.
            std::lock_guard lock(r.tree->Mutex());
            return body(r);
        });
    }
};

} // namespace Platform::Xml
