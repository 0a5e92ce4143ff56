/*
 * Runs a style sheet over a document or a single element and gives the output as text or as a new
 * document. Both public functions go through Apply, which compiles a copy of the style sheet,
 * prepares the input, runs libxslt and hands the result to a callback. Prefs sets libxslt up once
 * for the process, with the loader and the security settings that later runs share. Apply takes no
 * lock, so the caller must already hold the mutexes of both trees.
 */
#include "Platform/Xml/Transform.h"

#include "Platform/Com/ErrorInfo.h"
#include "Platform/Xml/Parser.h"

#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

namespace Platform::Xml {

namespace {

// Stands in for libxslt's generic error output, which would otherwise go to the standard error
// stream.
void Silent(void*, const char*, ...) {}

// The first message of a transformation.
void OnTransformError(void* data, const char* format, ...)
{
    auto* first = static_cast<std::string*>(data);
    // Text already stored blocks later messages; a message made only of line ends is trimmed to
    // nothing, so the next one is taken instead.
    if (!first || !first->empty()) return;
    char buf[512];
    va_list args;
    va_start(args, format);
    // A message longer than 511 characters is cut, and the buffer is still terminated.
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    *first = buf;
    while (!first->empty() && first->back() == '\n') first->pop_back();
}

// Style sheets and the documents they load are read like every document, and only from
// local files. The dictionary of the style sheet is shared, as libxslt compares names by
// their interned pointers.
xmlDocPtr LoadLocalDocument(const xmlChar* uri, xmlDictPtr dict, int, void*, xsltLoadType)
{
    std::string path = uri ? LocalPath(reinterpret_cast<const char*>(uri)) : std::string();
    // A null document tells libxslt that the load failed; a URL of another scheme ends here too.
    if (path.empty()) return nullptr;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) return nullptr;
    if (dict) {
        // The new context comes with its own dictionary, which is released before the shared one
        // replaces it. The extra reference balances the one that xmlFreeParserCtxt drops.
        if (ctxt->dict) xmlDictFree(ctxt->dict);
        ctxt->dict = dict;
        xmlDictReference(dict);
    }
    xmlDocPtr doc = xmlCtxtReadFile(ctxt, path.c_str(), nullptr, kParseOptions);
    if (doc && !ctxt->wellFormed) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    xmlFreeParserCtxt(ctxt);
    return doc;
}

xsltSecurityPrefsPtr Prefs()
{
    // The initialiser of a static runs once even when threads race for it, and runs again on the
    // next call if it threw. libxml2 has to be ready before libxslt is.
    static xsltSecurityPrefsPtr prefs = [] {
        InitLibxml();
        xsltInit();
        xsltSetGenericErrorFunc(nullptr, Silent);
        xsltSetLoaderFunc(LoadLocalDocument);
        xsltSecurityPrefsPtr p = xsltNewSecurityPrefs();
        if (!p) throw std::bad_alloc();
        // Reading local files is not in the list, since imports, includes and document() need it;
        // which files they reach is decided in LoadLocalDocument.
        for (xsltSecurityOption o : {XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY, XSLT_SECPREF_READ_NETWORK,
                                     XSLT_SECPREF_WRITE_NETWORK})
            xsltSetSecurityPrefs(p, o, xsltSecurityForbid);
        // The defaults cover what is loaded while a style sheet is compiled, when no
        // transformation context exists yet.
        xsltSetDefaultSecurityPrefs(p);
        return p;
    }();
    return prefs;
}

// libxslt numbers the elements of a source document in their content field to sort
// them; the numbers would be stale after the next edit of the tree.
void ClearOrderNumbers(xmlNodePtr node)
{
    for (xmlNodePtr c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) {
            // The field holds a number cast to a pointer, not an allocated string, so it is
            // cleared without being freed.
            c->content = nullptr;
            ClearOrderNumbers(c);
        }
}

void Apply(Tree& source, xmlNodePtr node, Tree& stylesheet,
           const std::function<void(xsltStylesheetPtr, xmlDocPtr)>& take)
{
    xsltSecurityPrefsPtr prefs = Prefs();
    // The compiled style sheet takes its document over, changes it and frees it, so it gets a copy
    // and the caller's tree stays as it was.
    xmlDocPtr sheetDoc = xmlCopyDoc(stylesheet.Doc(), 1);
    if (!sheetDoc) throw std::bad_alloc();
    xsltStylesheetPtr sheet = xsltParseStylesheetDoc(sheetDoc);
    // Without a compiled sheet the copy still belongs to this function; once there is one,
    // sheetOwner frees both.
    if (!sheet) {
        xmlFreeDoc(sheetDoc);
        throw ComError(E_FAIL, "The style sheet is not a valid XSLT style sheet");
    }
    std::unique_ptr<xsltStylesheet, void (*)(xsltStylesheetPtr)> sheetOwner(sheet, xsltFreeStylesheet);
    if (sheet->errors) throw ComError(E_FAIL, "The style sheet is not a valid XSLT style sheet");

    xmlDocPtr input = nullptr;
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> copy(nullptr, xmlFreeDoc);
    if (node->type == XML_DOCUMENT_NODE) {
        input = reinterpret_cast<xmlDocPtr>(node);
    } else if (node->type == XML_ELEMENT_NODE) {
        // An element is copied into a document of its own and becomes its root, so "/" and the
        // ancestor axis in the style sheet do not reach the rest of the source. A document node is
        // used in place, without a copy.
        copy.reset(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
        if (!copy) throw std::bad_alloc();
        xmlNodePtr root = xmlDocCopyNode(node, copy.get(), 1);
        if (!root) throw std::bad_alloc();
        xmlDocSetRootElement(copy.get(), root);
        input = copy.get();
    } else {
        throw ComError(E_FAIL, "Only a document or an element can be transformed");
    }

    xsltTransformContextPtr ctxt = xsltNewTransformContext(sheet, input);
    if (!ctxt) throw std::bad_alloc();
    std::string message;
    xsltSetTransformErrorFunc(ctxt, &message, OnTransformError);
    xsltSetCtxtSecurityPrefs(prefs, ctxt);
    xmlDocPtr result = xsltApplyStylesheetUser(sheet, input, nullptr, nullptr, nullptr, ctxt);
    // A result alone does not mean success: xsl:message with terminate="yes" stops the run but can
    // leave a partial result. The state must be read before the context is freed.
    bool failed = !result || ctxt->state == XSLT_STATE_ERROR || ctxt->state == XSLT_STATE_STOPPED;
    xsltFreeTransformContext(ctxt);
    // Done before the failure check, so that a failed run leaves no numbers behind either. A
    // copied input is thrown away and needs no clearing.
    if (input == source.Doc()) ClearOrderNumbers(reinterpret_cast<xmlNodePtr>(input));
    if (failed) {
        if (result) xmlFreeDoc(result);
        throw ComError(E_FAIL, "The transformation failed" + (message.empty() ? std::string() : ": " + message));
    }
    // The callback becomes the owner of the result; the sheet is only lent and is freed when this
    // function returns.
    take(sheet, result);
}

} // namespace

Bstr TransformToText(Tree& source, xmlNodePtr node, Tree& stylesheet)
{
    std::string text;
    Apply(source, node, stylesheet, [&](xsltStylesheetPtr sheet, xmlDocPtr result) {
        std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> owner(result, xmlFreeDoc);
        // Written as UTF-8 whatever encoding the output names: the text is decoded here.
        xmlOutputBufferPtr out = xmlAllocOutputBuffer(nullptr);
        if (!out) throw std::bad_alloc();
        // Serialises by the sheet's xsl:output settings, which is why the callback is given the
        // sheet as well.
        xsltSaveResultTo(out, result, sheet);
        const xmlChar* content = xmlOutputBufferGetContent(out);
        // The content belongs to the buffer, so it is copied before the buffer is closed.
        text.assign(content ? reinterpret_cast<const char*>(content) : "", xmlOutputBufferGetSize(out));
        xmlOutputBufferClose(out);
    });
    return Bstr::FromUtf8(text);
}

xmlDocPtr TransformToDocument(Tree& source, xmlNodePtr node, Tree& stylesheet)
{
    xmlDocPtr doc = nullptr;
    // The result is passed on without being freed. It is not null here, since Apply throws when
    // there is none.
    Apply(source, node, stylesheet, [&](xsltStylesheetPtr, xmlDocPtr result) { doc = result; });
    return doc;
}

} // namespace Platform::Xml
