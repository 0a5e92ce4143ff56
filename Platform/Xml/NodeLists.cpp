// Node lists (a fixed set of nodes, as a selection or a look at the children found them),
// attribute maps (a live view of an element's attributes) and parse errors.
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"
#include "Platform/Xml/Objects.h"

#include <mutex>

namespace Platform::Xml {

namespace {

// The items as a For Each sees them.
HRESULT EnumerateNodes(const std::shared_ptr<Tree>& tree, const std::vector<xmlNodePtr>& nodes, IUnknown** items)
{
    std::vector<Variant> v;
    v.reserve(nodes.size());
    // The temporary smart pointer lives to the end of the statement, so the wrapper exists while
    // its Variant is built.
    for (xmlNodePtr n : nodes) v.emplace_back(static_cast<IDispatch*>(WrapNode(tree, n).Get()));
    // The enumerator owns this array, so adding or removing nodes during a For Each does not
    // change what the loop visits.
    return Give(ComPtr<IUnknown>(MakeEnumVariant(std::move(v))), Out(items));
}

// The nodes are plain pointers into the tree, so the list shares ownership of the tree for as long
// as it lives. The set is fixed at construction; the one thing that changes is the position of
// nextNode.
class CNodeList final
    : public ComObject<CNodeList, DispatchImpl<IXMLDOMNodeList>, Via<IDispatch, DispatchImpl<IXMLDOMNodeList>>> {
public:
    CNodeList(std::shared_ptr<Tree> tree, std::vector<xmlNodePtr> nodes)
        : tree_(std::move(tree)), nodes_(std::move(nodes)), lock_(ModuleLocks())
    {
    }

    HRESULT get_item(std::int32_t index, IXMLDOMNode** node) override
    {
        return Call([&] {
            // With three nodes, indexes 0 to 2 are in range; 3 and -1 give a null node rather than
            // an exception. The sign is tested before the cast to an unsigned type.
            bool in = index >= 0 && static_cast<std::size_t>(index) < nodes_.size();
            return Give(WrapNode(tree_, in ? nodes_[static_cast<std::size_t>(index)] : nullptr), Out(node));
        });
    }
    HRESULT get_length(std::int32_t* length) override
    {
        // No lock is needed, since the vector is const and its size cannot change.
        if (!length) return E_POINTER;
        *length = static_cast<std::int32_t>(nodes_.size());
        return S_OK;
    }
    HRESULT nextNode(IXMLDOMNode** node) override
    {
        return Call([&] {
            // The position stops at the end. With two nodes the calls use 0 and 1, and from then
            // on the position stays 2 and the node is null until reset.
            std::size_t at = next_ < nodes_.size() ? next_++ : next_;
            return Give(WrapNode(tree_, at < nodes_.size() ? nodes_[at] : nullptr), Out(node));
        });
    }
    HRESULT reset() override
    {
        return Call([&] {
            next_ = 0;
            return S_OK;
        });
    }
    HRESULT get__newEnum(IUnknown** items) override
    {
        // A For Each starts from the first node wherever nextNode stands, and does not move that
        // position.
        return Call([&] { return EnumerateNodes(tree_, nodes_, items); });
    }

private:
    template <class F>
    HRESULT Call(F&& body)
    {
        return ComBoundary([&]() -> HRESULT {
            // The list uses the tree's mutex rather than one of its own, as wrapping a node reads
            // the tree and other threads may be editing it through other objects.
            std::lock_guard lock(tree_->Mutex());
            return body();
        });
    }

    const std::shared_ptr<Tree> tree_;
    const std::vector<xmlNodePtr> nodes_;
    std::size_t next_ = 0; // under the tree's mutex
    ServerLock lock_;
};

// Holds the element and no copy of its attributes; each member looks them up afresh, so changes
// made through the element show at once. Indexes shift accordingly: with a, b and c, removing a
// makes b item 0.
class CAttributeMap final
    : public ComObject<CAttributeMap, DispatchImpl<IXMLDOMNamedNodeMap>, Via<IDispatch, DispatchImpl<IXMLDOMNamedNodeMap>>> {
public:
    CAttributeMap(std::shared_ptr<Tree> tree, xmlNodePtr element)
        : tree_(std::move(tree)), element_(element), lock_(ModuleLocks())
    {
    }

    HRESULT getNamedItem(const Bstr& name, IXMLDOMNode** node) override
    {
        return Call([&] {
            // A missing attribute is a null pointer, stays null through the cast and comes out of
            // WrapNode as a null node.
            xmlAttrPtr a = FindAttribute(element_, ToUtf8(name));
            return Give(WrapNode(tree_, reinterpret_cast<xmlNodePtr>(a)), Out(node));
        });
    }
    HRESULT removeNamedItem(const Bstr& name, IXMLDOMNode** removed) override
    {
        return Call([&] {
            // RemoveAttribute hands back the detached attribute, so the caller can still be given
            // a node for it.
            xmlNodePtr a = RemoveAttribute(*tree_, element_, ToUtf8(name));
            Give(WrapNode(tree_, a), removed);
            // The result of Give is dropped on purpose here: the return code tells whether an
            // attribute of that name was there.
            return a ? S_OK : S_FALSE;
        });
    }
    HRESULT get_item(std::int32_t index, IXMLDOMNode** node) override
    {
        return Call([&] {
            auto all = Attributes(element_);
            bool in = index >= 0 && static_cast<std::size_t>(index) < all.size();
            return Give(WrapNode(tree_, in ? all[static_cast<std::size_t>(index)] : nullptr), Out(node));
        });
    }
    HRESULT get_length(std::int32_t* length) override
    {
        // Unlike the length of a node list, this one walks the element's current attributes and so
        // needs the lock.
        return Call([&] {
            *Out(length) = static_cast<std::int32_t>(Attributes(element_).size());
            return S_OK;
        });
    }
    HRESULT nextNode(IXMLDOMNode** node) override
    {
        return Call([&] {
            auto all = Attributes(element_);
            // The position is a plain index, applied to the attributes as they stand at the time
            // of the call.
            std::size_t at = next_++;
            return Give(WrapNode(tree_, at < all.size() ? all[at] : nullptr), Out(node));
        });
    }
    HRESULT reset() override
    {
        return Call([&] {
            next_ = 0;
            return S_OK;
        });
    }
    HRESULT get__newEnum(IUnknown** items) override
    {
        // The enumerator is given a copy of the attributes, so a script may remove attributes
        // inside its loop although the map itself is live.
        return Call([&] { return EnumerateNodes(tree_, Attributes(element_), items); });
    }

private:
    template <class F>
    HRESULT Call(F&& body)
    {
        return ComBoundary([&]() -> HRESULT {
            std::lock_guard lock(tree_->Mutex());
            return body();
        });
    }

    const std::shared_ptr<Tree> tree_;
    const xmlNodePtr element_;
    std::size_t next_ = 0; // under the tree's mutex
    ServerLock lock_;
};

// Stands apart from the tree: it owns its copy of the error details, so it remains readable
// whatever later happens to the document.
class CParseError final
    : public ComObject<CParseError, DispatchImpl<IXMLDOMParseError>, Via<IDispatch, DispatchImpl<IXMLDOMParseError>>> {
public:
    explicit CParseError(ParseErrorInfo info) : info_(std::move(info)), lock_(ModuleLocks()) {}

    HRESULT get_errorCode(std::int32_t* code) override { return Put(code, info_.code); }
    HRESULT get_url(Bstr* url) override { return Put(url, Bstr(info_.url)); }
    HRESULT get_reason(Bstr* reason) override { return Put(reason, Bstr(info_.reason)); }
    HRESULT get_srcText(Bstr* text) override { return Put(text, Bstr(info_.srcText)); }
    HRESULT get_line(std::int32_t* line) override { return Put(line, static_cast<std::int32_t>(info_.line)); }
    HRESULT get_linepos(std::int32_t* column) override { return Put(column, static_cast<std::int32_t>(info_.linepos)); }
    HRESULT get_filepos(std::int32_t* offset) override { return Put(offset, static_cast<std::int32_t>(info_.filepos)); }

private:
    // Takes the value by copy and moves it out, so the stored details stay intact for the next
    // read. A null output pointer gives E_POINTER.
    template <class T, class V>
    static HRESULT Put(T* out, V value)
    {
        if (!out) return E_POINTER;
        *out = std::move(value);
        return S_OK;
    }

    // Const after construction, which is why the getters take no lock.
    const ParseErrorInfo info_;
    ServerLock lock_;
};

} // namespace

// Takes no lock and does not look at the nodes; the caller must hold the tree's mutex while
// collecting them, as the members in NodeImpl do.
ComPtr<IXMLDOMNodeList> MakeNodeList(std::shared_ptr<Tree> tree, std::vector<xmlNodePtr> nodes)
{
    return CNodeList::Make(std::move(tree), std::move(nodes));
}

// Meant for elements. For another kind of node the map would simply be empty, as Attributes and
// FindAttribute find nothing there.
ComPtr<IXMLDOMNamedNodeMap> MakeAttributeMap(std::shared_ptr<Tree> tree, xmlNodePtr element)
{
    return CAttributeMap::Make(std::move(tree), element);
}

ComPtr<IXMLDOMParseError> MakeParseError(ParseErrorInfo info) { return CParseError::Make(std::move(info)); }

} // namespace Platform::Xml
