// Small helpers of the document model's tests: a document from text, a node by XPath, and
// the texts of a node as UTF-8.
#pragma once
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Xml/Dom.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace XmlTest {

using namespace Platform;
using namespace Platform::Xml;

inline ComPtr<IXMLDOMDocument2> Load(std::string_view text)
{
    ComPtr<IXMLDOMDocument2> doc = CreateDocument();
    VARIANT_BOOL loaded = VARIANT_FALSE;
    EXPECT_EQ(doc->loadXML(Bstr::FromUtf8(text), &loaded), S_OK) << text;
    EXPECT_EQ(loaded, VARIANT_TRUE) << text;
    return doc;
}

template <class N>
ComPtr<IXMLDOMNode> Select(const ComPtr<N>& from, std::u16string_view path)
{
    ComPtr<IXMLDOMNode> node;
    EXPECT_EQ(from->selectSingleNode(Bstr(path), node.Put()), S_OK) << Utf16ToUtf8(path);
    return node;
}

template <class N>
std::string Xml(const ComPtr<N>& node)
{
    Bstr s;
    EXPECT_EQ(node->get_xml(&s), S_OK);
    return s.Utf8();
}

template <class N>
std::string Text(const ComPtr<N>& node)
{
    Bstr s;
    EXPECT_EQ(node->get_text(&s), S_OK);
    return s.Utf8();
}

// The names of the nodes of a list, joined by blanks.
inline std::string Names(IXMLDOMNodeList* list)
{
    std::string r;
    std::int32_t n = 0;
    list->get_length(&n);
    for (std::int32_t i = 0; i < n; ++i) {
        ComPtr<IXMLDOMNode> node;
        list->get_item(i, node.Put());
        Bstr name;
        node->get_nodeName(&name);
        r += (i ? " " : "") + name.Utf8();
    }
    return r;
}

// The thread's error description after a failed call.
inline std::string LastError()
{
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK || !info) return {};
    Bstr d;
    info->GetDescription(&d);
    return d.Utf8();
}

} // namespace XmlTest
