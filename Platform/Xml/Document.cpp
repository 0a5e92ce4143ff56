// The document object: loading, saving, creating nodes, selection properties.
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"
#include "Platform/Xml/Dom.h"
#include "Platform/Xml/NodeImpl.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace Platform::Xml {

namespace {

// Writes the file whole or not at all: a new file beside it, renamed over it.
void WriteFileAtomically(const std::string& path, const char* data, std::size_t size)
{
    // Process id and counter together keep two saves of the same path, in this process or another,
    // from sharing a temporary file.
    static std::atomic<unsigned> counter{0};
    std::string temp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    // O_EXCL refuses a name that already exists and O_NOFOLLOW a symbolic link. The file lies in
    // the target's own folder because rename can replace a file in one step only within one file
    // system.
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Throws and so never returns; callers clean up first. They also save errno beforehand,
    // because close and unlink may change it.
    auto fail = [&](int e) {
        throw ComError(e == EACCES || e == EPERM ? E_ACCESSDENIED : E_FAIL,
                       "The document cannot be written to " + path + ": " + std::strerror(e));
    };
    if (fd < 0) fail(errno);
    std::size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped. An
    // interrupted call is repeated; any other failure, or a write of nothing, removes the
    // temporary file and gives up.
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = errno;
            close(fd);
            unlink(temp.c_str());
            fail(e);
        }
        done += static_cast<std::size_t>(n);
    }
    // The order matters: the data must be on disk before rename gives it the final name, or a
    // crash could leave an empty or partial document there. Until the rename succeeds the old file
    // is untouched.
    if (fsync(fd) != 0 || close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        int e = errno;
        unlink(temp.c_str());
        fail(e);
    }
}

// Holds one tree at a time. Loading does not change that tree but puts another in its place, so
// nodes handed out earlier keep the tree they came from. The selection settings stay the same
// object through every load.
class CDocument final
    : public ComObject<CDocument, NodeImpl<IXMLDOMDocument2>, Via<IXMLDOMDocument, NodeImpl<IXMLDOMDocument2>>,
                       Via<IXMLDOMNode, NodeImpl<IXMLDOMDocument2>>, Via<IDispatch, NodeImpl<IXMLDOMDocument2>>,
                       INodeAccess> {
public:
    CDocument() : CDocument(Tree::MakeEmpty(std::make_shared<SelectionSettings>())) {}
    // settings_ is read from the tree before tree_ moves it away. This rests on settings_ being
    // declared before tree_, since members are initialised in order of declaration.
    explicit CDocument(std::shared_ptr<Tree> tree)
        : settings_(tree->Settings()), tree_(std::move(tree)), lock_(ModuleLocks())
    {
    }

    NodeRef Ref() override
    {
        // The copied pointer keeps the tree alive for the caller even if another thread loads a
        // new document meanwhile. libxml2 lays out a document's leading fields like a node's,
        // which is what allows the cast.
        std::lock_guard lock(mutex_);
        return {tree_, reinterpret_cast<xmlNodePtr>(tree_->Doc())};
    }
    // Takes ownership of doc in every case: if no tree can be built around it, it is freed here
    // before the exception goes on. On success the previous parse error is cleared, while the
    // selection settings carry over.
    bool TakeDocument(xmlDocPtr doc) override
    {
        std::shared_ptr<Tree> tree;
        try {
            tree = std::make_shared<Tree>(doc, false, settings_);
        } catch (...) {
            xmlFreeDoc(doc);
            throw;
        }
        Replace(std::move(tree), ParseErrorInfo{});
        return true;
    }

    HRESULT get_documentElement(IXMLDOMElement** element) override
    {
        return Call([&](NodeRef& r) { return Give(WrapNode(r.tree, xmlDocGetRootElement(r.tree->Doc())), Out(element)); });
    }
    HRESULT createElement(const Bstr& tagName, IXMLDOMElement** element) override
    {
        return Call([&](NodeRef& r) { return Give(WrapNode(r.tree, CreateElement(*r.tree, ToUtf8(tagName))), Out(element)); });
    }
    HRESULT createTextNode(const Bstr& data, IXMLDOMNode** text) override
    {
        return Call([&](NodeRef& r) { return Give(WrapNode(r.tree, CreateText(*r.tree, ToUtf8(data))), Out(text)); });
    }
    HRESULT getElementsByTagName(const Bstr& name, IXMLDOMNodeList** elements) override
    {
        return Call([&](NodeRef& r) {
            return Give(MakeNodeList(r.tree, ElementsByTagName(r.node, ToUtf8(name))), Out(elements));
        });
    }
    // The source is checked and parsed before the current tree is replaced, so an argument of the
    // wrong type leaves the document as it was. A parse failure is not an exception but an outcome
    // that Finish reports.
    HRESULT load(const Variant& xmlSource, VARIANT_BOOL* loaded) override
    {
        return ComBoundary([&] {
            Out(loaded);
            Variant source;
            if (FAILED(xmlSource.Dereference(&source)) || source.Type() != VT_BSTR)
                throw ComError(E_INVALIDARG, "The source must be a file path or a file URL");
            return Finish(ParseFile(source.Str(), settings_), loaded);
        });
    }
    HRESULT get_parseError(IXMLDOMParseError** error) override
    {
        return ComBoundary([&] {
            Out(error);
            ParseErrorInfo info;
            {
                // Only the copy is made under the lock; the error object is built from it
                // afterwards.
                std::lock_guard lock(mutex_);
                info = error_;
            }
            return Give(MakeParseError(std::move(info)), error);
        });
    }
    HRESULT get_async(VARIANT_BOOL* isAsync) override
    {
        if (!isAsync) return E_POINTER;
        *isAsync = async_ ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    // Loading is always synchronous; the setting is kept for callers that read it back.
    HRESULT put_async(VARIANT_BOOL isAsync) override
    {
        // Stored as a plain flag, so a value such as 1 reads back as VARIANT_TRUE, which is -1.
        async_ = isAsync != VARIANT_FALSE;
        return S_OK;
    }
    HRESULT loadXML(const Bstr& text, VARIANT_BOOL* loaded) override
    {
        return ComBoundary([&] {
            Out(loaded);
            return Finish(ParseText(text, settings_), loaded);
        });
    }
    HRESULT save(const Variant& destination) override
    {
        return ComBoundary([&] {
            Variant target;
            if (FAILED(destination.Dereference(&target)) || target.Type() != VT_BSTR)
                throw ComError(E_INVALIDARG, "The destination must be a file path or a file URL");
            std::string name = target.Str().Utf8();
            std::string path = LocalPath(name);
            if (path.empty()) throw ComError(E_ACCESSDENIED, "Only local files can be written: " + name);
            // Ref takes and releases mutex_ before the tree's mutex is locked on the next line,
            // which keeps the two from being held together. The reference also keeps this tree
            // alive if a load replaces it during the save.
            NodeRef r = Ref();
            std::lock_guard lock(r.tree->Mutex());
            xmlDocPtr doc = r.tree->Doc();
            // The document is written in the encoding it declares, or in UTF-8 when it names none.
            const char* encoding = doc->encoding ? reinterpret_cast<const char*>(doc->encoding) : "UTF-8";
            xmlChar* bytes = nullptr;
            int size = 0;
            // The whole text is built in memory first, so an encoding that cannot be written fails
            // before any file is created. The final 0 turns off formatting: no indentation is
            // added that would become part of the content.
            xmlDocDumpFormatMemoryEnc(doc, &bytes, &size, encoding, 0);
            if (!bytes) throw ComError(E_FAIL, std::string("The document cannot be written in the encoding ") + encoding);
            // Frees libxml2's buffer with its own function, also when writing the file throws.
            std::unique_ptr<xmlChar, void (*)(void*)> owner(bytes, xmlFree);
            WriteFileAtomically(path, reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
            return S_OK;
        });
    }
    HRESULT setProperty(const Bstr& name, const Variant& value) override
    {
        return ComBoundary([&] {
            std::string n = name.Utf8();
            std::string v = TextOf(value);
            if (n == "SelectionLanguage") {
                if (v != "XPath" && v != "XSLPattern")
                    throw ComError(E_INVALIDARG, "The selection language '" + v + "' is not known");
                std::lock_guard lock(settings_->mutex);
                settings_->language = Utf8ToUtf16(v);
            } else if (n == "SelectionNamespaces") {
                // Parsed before the lock is taken and before anything is stored, so a text that
                // cannot be parsed leaves the old namespaces in force. Text and parsed form then
                // change under one lock, so a reader holding it sees a matching pair.
                auto parsed = ParseSelectionNamespaces(v);
                std::lock_guard lock(settings_->mutex);
                settings_->namespacesText = Utf8ToUtf16(v);
                settings_->namespaces = std::move(parsed);
            } else {
                throw ComError(E_INVALIDARG, "The property '" + n + "' is not known");
            }
            return S_OK;
        });
    }
    HRESULT getProperty(const Bstr& name, Variant* value) override
    {
        return ComBoundary([&] {
            Out(value);
            std::string n = name.Utf8();
            std::lock_guard lock(settings_->mutex);
            // Names are compared exactly, including case. The namespaces come back as the text
            // that was set, not rebuilt from the parsed form.
            if (n == "SelectionLanguage") *value = Variant(Bstr(settings_->language));
            else if (n == "SelectionNamespaces") *value = Variant(Bstr(settings_->namespacesText));
            else throw ComError(E_INVALIDARG, "The property '" + n + "' is not known");
            return S_OK;
        });
    }

private:
    // A failed load leaves the document empty, with the reason in its parse error.
    HRESULT Finish(ParseOutcome outcome, VARIANT_BOOL* loaded)
    {
        // Must be read before the next line moves the tree out, after which the pointer would be
        // null in the success case too.
        bool ok = outcome.tree != nullptr;
        Replace(ok ? std::move(outcome.tree) : Tree::MakeEmpty(settings_), std::move(outcome.error));
        *loaded = ok ? VARIANT_TRUE : VARIANT_FALSE;
        // S_FALSE counts as success for SUCCEEDED, so a caller learns of a failed load from the
        // loaded flag or the exact result.
        return ok ? S_OK : S_FALSE;
    }
    void Replace(std::shared_ptr<Tree> tree, ParseErrorInfo error)
    {
        std::lock_guard lock(mutex_);
        // After the swap the parameter holds the old tree. The lock, a local, is released before
        // the parameter is destroyed, so freeing a large document does not happen under mutex_.
        std::swap(tree_, tree);
        error_ = std::move(error);
        // The old tree goes with the last object that still holds it.
    }

    // Shared with the trees this document makes, and guarded by its own mutex rather than by
    // mutex_.
    const std::shared_ptr<SelectionSettings> settings_;
    std::mutex mutex_; // guards tree_ and error_; never held while a tree's mutex is taken
    std::shared_ptr<Tree> tree_;
    ParseErrorInfo error_;
    // Read and written without mutex_, hence atomic. It starts as true, although loading does not
    // depend on it.
    std::atomic<bool> async_{true};
    ServerLock lock_;
};

} // namespace

// The document works on the given tree itself, not on a copy, and takes over that tree's selection
// settings.
ComPtr<IXMLDOMDocument2> MakeDocumentOver(std::shared_ptr<Tree> tree) { return CDocument::Make(std::move(tree)); }

HRESULT CreateDocumentObject(IUnknown* outer, REFIID riid, void** ppv)
{
    return CDocument::CreateInstance(outer, riid, ppv);
}

// Starts with an empty tree and fresh selection settings that no other document shares.
ComPtr<IXMLDOMDocument2> CreateDocument() { return CDocument::Make(); }

} // namespace Platform::Xml
