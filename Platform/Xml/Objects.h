// The objects of the model as the library itself sees them: every node object answers
// INodeAccess with the tree and the node it stands for, so that an argument can be told
// to be one of ours and reached.
#pragma once
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Xml/Parser.h"
#include "Platform/Xml/XmlDom.h"

#include <memory>
#include <vector>

namespace Platform::Xml {

struct NodeRef {
    std::shared_ptr<Tree> tree;
    xmlNodePtr node = nullptr;
};

struct INodeAccess : IUnknown {
    static constexpr GUID iid = MakeGuid("{5B8E2D41-7C0A-4F63-9E1B-3A6D0C4F8B27}");
    // The tree and node the object stands for now (a document's change with each load).
    virtual NodeRef Ref() = 0;
    // A document object takes the libxml2 document over as its new content and answers
    // true; any other node answers false and leaves it to the caller.
    virtual bool TakeDocument(xmlDocPtr doc) = 0;

protected:
    ~INodeAccess() = default;
};

// The node behind an object given as an argument; a ComError (E_INVALIDARG) when it is
// null or not a node of this library.
NodeRef RefOf(IUnknown* object);

// The object for a node: a document object for the document node, an element object for
// an element, a node object for the rest; null for no node or one the model does not show.
ComPtr<IXMLDOMNode> WrapNode(const std::shared_ptr<Tree>& tree, xmlNodePtr node);
ComPtr<IXMLDOMNodeList> MakeNodeList(std::shared_ptr<Tree> tree, std::vector<xmlNodePtr> nodes);
ComPtr<IXMLDOMNamedNodeMap> MakeAttributeMap(std::shared_ptr<Tree> tree, xmlNodePtr element);
ComPtr<IXMLDOMParseError> MakeParseError(ParseErrorInfo info);
// A document object over a tree that exists (the document node reached from its nodes).
ComPtr<IXMLDOMDocument2> MakeDocumentOver(std::shared_ptr<Tree> tree);
// A new empty document, aggregated when outer is given: the document classes' creator.
HRESULT CreateDocumentObject(IUnknown* outer, REFIID riid, void** ppv);

// The library's module, on which every object holds a server lock while it lives.
ServerLockSink& ModuleLocks();

// Helpers of the method bodies.
template <class T>
T* Out(T* p)
{
    if (!p) throw ComError(E_POINTER, "A result pointer is null");
    return p;
}
// Hands an object to an [out] interface parameter: S_OK, or S_FALSE for no object.
template <class I, class J>
HRESULT Give(const ComPtr<J>& object, I** out)
{
    if (!out) return S_OK; // the caller did not want it
    ComPtr<I> r;
    if (object) object.As(&r);
    *out = r.Detach();
    return *out ? S_OK : S_FALSE;
}
// A text argument: a string, or anything that converts to one.
std::string TextOf(const Variant& value);

} // namespace Platform::Xml
