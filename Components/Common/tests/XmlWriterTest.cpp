#include "Components/Common/PropertyMap/Xml.h"
#include "Platform/Com/Bstr.h"

#include <gtest/gtest.h>

#include <string>

using namespace KELvo;

namespace {

std::u16string Escape(std::u16string_view s)
{
    std::u16string out;
    XmlEscapeAppend(s.data(), s.size(), out);
    return out;
}

std::u16string Unescape(std::u16string_view s)
{
    std::u16string out;
    XmlUnescapeAppend(s.data(), s.size(), out);
    return out;
}

} // namespace

TEST(XmlEscape, Table)
{
    struct Case {
        std::u16string in, out;
    };
    const Case cases[] = {
        {u"", u""},
        {u"plain text", u"plain text"},
        {u"a<b>&\"c'", u"a&lt;b&gt;&amp;&quot;c&apos;"},
        {u"tab\there", u"tab&#x9;here"},
        {u"line\nfeed\rreturn", u"line\nfeed\rreturn"},
        {std::u16string(u"nul\0x\x1f", 6), u"nul&#x0;x&#x1f;"},
        {u"Ж\u00A0", u"Ж\u00A0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Escape(c.in), c.out);
}

TEST(XmlUnescape, Table)
{
    struct Case {
        std::u16string in, out;
    };
    const Case cases[] = {
        {u"&#x41;&#65;&lt;", u"AA<"},
        {u"&gt;&amp;&apos;&quot;", u">&'\""},
        {u"&#X41;", u"&#X41;"}, // only a lower-case x marks hexadecimal
        {u"&#x4a;&#x4A;", u"JJ"},
        {u"&foo; & alone", u"&foo; & alone"},
        {u"a & b &lt;", u"a & b &lt;"}, // the reference runs from the first & to the ;
        {u"&;&l;&#;&#x;", u"&;&l;&#;&#x;"},
        {u"&#0;&#x0;&#65536;", u"&#0;&#x0;&#65536;"},
        {u"&#65601;", u"A"}, // taken modulo 0x10000
        {u"&#6a;&#xg;", u"&#6a;&#xg;"},
        {u"&LT;", u"&LT;"},
        {u"x&amp;amp;", u"x&amp;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Unescape(c.in), c.out) << Platform::Utf16ToUtf8(c.in);
}

TEST(XmlEscape, RoundTripsEveryUnit)
{
    std::u16string all;
    for (unsigned c = 1; c < 0x10000; c += 7)
        all.push_back(static_cast<char16_t>(c));
    EXPECT_EQ(Unescape(Escape(all)), all);
}

TEST(XmlWriter, Elements)
{
    std::u16string out;
    CXmlWriter w(out);
    w.WriteDeclaration(u"1.0", u"UTF-16");
    w.OpenTag(u"rec");
    w.WriteAttribute(u"name", u"a\"b");
    w.WriteAttribute(u"part", u"xyz", 2);
    w.WriteAttribute(u"n", -17);
    w.EndStartTag();
    w.WriteEscaped(u"1<2");
    w.WriteText(u"<raw/>");
    w.OpenTag(u"e");
    w.EndEmptyTag();
    w.CloseTag(u"rec");
    EXPECT_EQ(out, u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><rec name=\"a&quot;b\" part=\"xy\" n=\"-17\">"
                   u"1&lt;2<raw/><e/></rec>");

    std::u16string bare;
    CXmlWriter(bare).WriteDeclaration(u"1.0");
    EXPECT_EQ(bare, u"<?xml version=\"1.0\"?>");
}
