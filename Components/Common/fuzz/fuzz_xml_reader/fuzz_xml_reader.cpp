// Drives the XML reader over arbitrary text the way its users do; any outcome other than
// a result or a ComError is a fault.
#include "Components/Common/PropertyMap/Xml.h"
#include "Platform/Com/ErrorInfo.h"
#include "Testing/FuzzStateRoot.h"
#include "Testing/FuzzText.h"

#include <cstdlib>

namespace {

using namespace KELvo;

void Walk(CXmlReader& reader, int flags)
{
    CXmlAttributes attrs;
    while (reader.ReadStartTag(attrs, flags)) {
        for (std::size_t i = 0; i < attrs.GetCount(); ++i) {
            const auto& a = attrs[i];
            std::u16string value;
            attrs.GetString(std::u16string_view(a.name, a.nameLength), value);
            attrs.GetLong(std::u16string_view(a.name, a.nameLength));
        }
        CXmlString content;
        reader.GetContent(attrs, content);
        // The content is a span of the input.
        if (content.ptr + content.length != reader.Position())
            std::abort();
        reader.ReadEndTag(attrs);
    }
    // Skip whatever follows, node by node, as a caller resynchronising would.
    for (int guard = 0; guard < 100000; ++guard) {
        const int kind = reader.PeekNodeType();
        if (kind == CXmlReader::NODE_END)
            return;
        const char16_t* before = reader.Position();
        reader.SkipNode(kind);
        if (reader.Position() == before)
            reader.ReadChar();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Testing::UseTemporaryStateRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int flags = data[0] & 0x0F;
    const std::u16string text = FuzzText(data + 1, size - 1);
    try {
        CXmlReader reader(text);
        Walk(reader, flags & ~CXmlReader::TAG_EXPECT_NAME);
    } catch (const Platform::ComError&) {
    }
    try {
        CXmlReader reader(text);
        CXmlAttributes attrs;
        reader.ReadStartTag(attrs, flags, u"rec");
    } catch (const Platform::ComError&) {
    }
    // Escaping is undone exactly by unescaping, except for NUL, which has no reference.
    if (text.find(u'\0') == std::u16string::npos) {
        std::u16string escaped, back;
        XmlEscapeAppend(text.data(), text.size(), escaped);
        XmlUnescapeAppend(escaped.data(), escaped.size(), back);
        if (back != text)
            std::abort();
    }
    return 0;
}
