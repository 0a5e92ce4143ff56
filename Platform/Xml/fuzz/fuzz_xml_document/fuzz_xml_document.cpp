// Documents from outside: whatever the text, loading it answers loaded or not with a
// reason, and a loaded document can be walked, selected from and written out again.
#include "Platform/Xml/Dom.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace Platform;
using namespace Platform::Xml;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ComPtr<IXMLDOMDocument2> doc = CreateDocument();
    VARIANT_BOOL loaded = VARIANT_FALSE;
    doc->loadXML(Bstr::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size)), &loaded);
    if (!loaded) {
        ComPtr<IXMLDOMParseError> error;
        Bstr reason;
        if (doc->get_parseError(error.Put()) == S_OK) error->get_reason(&reason);
        return 0;
    }
    Bstr xml, text;
    doc->get_xml(&xml);
    doc->get_text(&text);
    ComPtr<IXMLDOMNodeList> all;
    if (SUCCEEDED(doc->selectNodes(Bstr(u"//node() | //@*"), all.Put())) && all) {
        ComPtr<IXMLDOMNode> node;
        while (all->nextNode(node.Put()) == S_OK) {
            Bstr name, value;
            node->get_nodeName(&name);
            node->get_xml(&value);
        }
    }
    // What was written reads back.
    ComPtr<IXMLDOMDocument2> again = CreateDocument();
    VARIANT_BOOL reloaded = VARIANT_FALSE;
    again->loadXML(xml, &reloaded);
    if (!reloaded) __builtin_trap();
    return 0;
}
