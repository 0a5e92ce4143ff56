/*
 * Evaluates XPath expressions against a tree and parses the text that declares prefixes for them.
 * SelectNodes copies the prefix list from the tree's shared settings, registers it in a context
 * made for that one call and returns the matching nodes in document order.
 * ParseSelectionNamespaces produces pairs of prefix and URI in the form that SelectNodes
 * registers. Both throw a ComError for input they cannot use.
 */
#include "Platform/Xml/XPath.h"

#include "Platform/Com/ErrorInfo.h"

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cctype>
#include <memory>

namespace Platform::Xml {

namespace {

void OnXPathError(void* data, xmlErrorPtr e)
{
    auto* first = static_cast<std::string*>(data);
    // Keeps the first message only; SelectNodes adds it to the exception text.
    if (first->empty() && e && e->message) {
        *first = e->message;
        while (!first->empty() && first->back() == '\n') first->pop_back();
    }
}

struct ContextDeleter {
    void operator()(xmlXPathContextPtr p) const { xmlXPathFreeContext(p); }
};
struct ObjectDeleter {
    void operator()(xmlXPathObjectPtr p) const { xmlXPathFreeObject(p); }
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

std::vector<xmlNodePtr> SelectNodes(Tree& tree, xmlNodePtr context, std::string_view expression)
{
    std::vector<std::pair<std::string, std::string>> namespaces;
    {
        // The list is copied so that the settings' mutex is not held during the evaluation.
        std::lock_guard lock(tree.Settings()->mutex);
        namespaces = tree.Settings()->namespaces;
    }
    std::unique_ptr<xmlXPathContext, ContextDeleter> ctx(xmlXPathNewContext(tree.Doc()));
    if (!ctx) throw std::bad_alloc();
    std::string error;
    ctx->error = OnXPathError;
    ctx->userData = &error;
    // A relative expression starts at this node; one beginning with "/" starts at the root.
    ctx->node = context;
    // XPath 1.0 takes a name without a prefix to be in no namespace, so an empty prefix cannot be
    // registered. Elements in a default namespace are reached through a prefix bound to the same
    // URI.
    for (const auto& [prefix, uri] : namespaces)
        if (!prefix.empty())
            xmlXPathRegisterNs(ctx.get(), reinterpret_cast<const xmlChar*>(prefix.c_str()),
                               reinterpret_cast<const xmlChar*>(uri.c_str()));
    std::string expr(expression);
    std::unique_ptr<xmlXPathObject, ObjectDeleter> result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr.c_str()), ctx.get()));
    if (!result)
        throw ComError(E_FAIL, "The XPath expression '" + expr + "' is not valid" + (error.empty() ? "" : ": " + error));
    // A valid expression can still yield a number, string or boolean, as count(//a) does.
    if (result->type != XPATH_NODESET)
        throw ComError(E_FAIL, "The XPath expression '" + expr + "' does not select nodes");
    std::vector<xmlNodePtr> nodes;
    // An expression that matches nothing gives an empty vector, not an error.
    if (xmlNodeSetPtr set = result->nodesetval) {
        // A node set has no promised order, so it is sorted into document order first.
        xmlXPathNodeSetSort(set);
        for (int i = 0; i < set->nodeNr; ++i)
            if (set->nodeTab[i] && IsDomNode(set->nodeTab[i])) nodes.push_back(set->nodeTab[i]);
    }
    return nodes;
}

// Reads "xmlns:a='u1' xmlns='u2'" as the pairs (a, u1) and (empty, u2), in the order written.
// Blank text gives an empty list.
std::vector<std::pair<std::string, std::string>> ParseSelectionNamespaces(std::string_view text)
{
    std::vector<std::pair<std::string, std::string>> r;
    // It throws on every call, so the code after each check can rely on the check having passed.
    auto bad = [&]() -> void {
        throw ComError(E_INVALIDARG, "The selection namespaces '" + std::string(text) +
                                         "' are not declarations of the form xmlns:prefix='uri'");
    };
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && IsBlank(text[i])) ++i;
        if (i == text.size()) break;
        // i is below the size here, so substr cannot throw, and a tail shorter than five
        // characters compares unequal.
        if (text.substr(i, 5) != "xmlns") bad();
        i += 5;
        std::string prefix;
        if (i < text.size() && text[i] == ':') {
            std::size_t start = ++i;
            while (i < text.size() && text[i] != '=' && !IsBlank(text[i])) ++i;
            prefix = std::string(text.substr(start, i - start));
            if (prefix.empty() ||
                xmlValidateNCName(reinterpret_cast<const xmlChar*>(prefix.c_str()), 0) != 0)
                bad();
        }
        // No blank may stand around the equals sign: "xmlns:a = 'u'" is refused here.
        if (i >= text.size() || text[i] != '=') bad();
        ++i;
        if (i >= text.size() || (text[i] != '\'' && text[i] != '"')) bad();
        char quote = text[i++];
        std::size_t end = text.find(quote, i);
        if (end == std::string_view::npos) bad();
        // The URI is taken as written, with no entities decoded, and may be empty.
        r.emplace_back(prefix, std::string(text.substr(i, end - i)));
        i = end + 1;
        // Declarations must be parted by a blank, so "xmlns:a='u'xmlns:b='v'" is refused.
        if (i < text.size() && !IsBlank(text[i])) bad();
    }
    return r;
}

} // namespace Platform::Xml
