#include "Components/Common/PropertyMap/Xml.h"
#include "Components/Common/tests/ErrorOf.h"
#include "Platform/Com/ErrorInfo.h"

#include <gtest/gtest.h>

#include <string>

using namespace KELvo;

using PropertyMapTests::ErrorOf;

namespace {

std::string U8(std::u16string_view s) { return Platform::Utf16ToUtf8(s); }

} // namespace

TEST(XmlReader, PeekNodeTypes)
{
    struct Case {
        std::u16string text;
        int kind;
    };
    const Case cases[] = {
        {u"", CXmlReader::NODE_END},
        {u"<", CXmlReader::NODE_OTHER},
        {u"</a>", CXmlReader::NODE_END_TAG},
        {u"<a>", CXmlReader::NODE_START_TAG},
        {u"<_x/>", CXmlReader::NODE_START_TAG},
        {u"<!-- c -->", CXmlReader::NODE_COMMENT},
        {u"<!--", CXmlReader::NODE_OTHER}, // an opener needs a character after it
        {u"<?xml?>", CXmlReader::NODE_PI},
        {u"<![CDATA[x]]>", CXmlReader::NODE_CDATA},
        {u"<!DOCTYPE a>", CXmlReader::NODE_OTHER},
        {u"<1>", CXmlReader::NODE_OTHER},
        {u" \t\r\n", CXmlReader::NODE_SPACE},
        {u"text", CXmlReader::NODE_TEXT},
        {u"\u00A0", CXmlReader::NODE_TEXT}, // only the four XML blanks are white space
    };
    for (const Case& c : cases)
        EXPECT_EQ(CXmlReader(c.text).PeekNodeType(), c.kind) << U8(c.text);
}

TEST(XmlReader, StartTagWithAttributes)
{
    const std::u16string text = u"<?xml version=\"1.0\"?><!-- first -->\n<rec a=\"1\" b = 'x&amp;y' c=\"-42\">body</rec>";
    CXmlReader reader(text);
    CXmlAttributes attrs;
    ASSERT_TRUE(reader.ReadStartTag(attrs, CXmlReader::TAG_REQUIRED | CXmlReader::TAG_EXPECT_NAME, u"rec"));
    EXPECT_EQ(attrs.Name().View(), u"rec");
    EXPECT_TRUE(attrs.HasContent());
    ASSERT_EQ(attrs.GetCount(), 3u);
    CXmlString raw;
    ASSERT_TRUE(attrs.Find(u"b", raw));
    EXPECT_EQ(raw.View(), u"x&amp;y");
    std::u16string value;
    attrs.GetString(u"b", value);
    EXPECT_EQ(value, u"x&y");
    EXPECT_FALSE(attrs.FindString(u"B", value)); // names compare exactly
    EXPECT_EQ(attrs.GetLong(u"c"), -42);

    CXmlString content;
    reader.GetContent(attrs, content);
    EXPECT_EQ(content.View(), u"body");
    reader.ReadEndTag(attrs);
    EXPECT_EQ(reader.PeekNodeType(), CXmlReader::NODE_END);
}

TEST(XmlReader, GetLongReadsLikeAtol)
{
    const std::u16string text = u"<a x=\" 12abc\" y=\"abc\" z=\"99999999999\" w=\"-99999999999\" v=\"+7\"/>";
    CXmlReader reader(text);
    CXmlAttributes attrs;
    reader.ReadStartTag(attrs, CXmlReader::TAG_REQUIRED);
    EXPECT_EQ(attrs.GetLong(u"x"), 12);
    EXPECT_EQ(attrs.GetLong(u"y"), 0);
    EXPECT_EQ(attrs.GetLong(u"z"), 2147483647);
    EXPECT_EQ(attrs.GetLong(u"w"), -2147483647 - 1);
    EXPECT_EQ(attrs.GetLong(u"v"), 7);
    EXPECT_EQ(ErrorOf([&] { attrs.GetLong(u"missing"); }), "XML: attribute not found: 'missing'");
}

TEST(XmlReader, SelfClosingAndSeparateEndTagWithSkipContent)
{
    const std::u16string text = u"<a/><b x='1'><c><d/></c>text<!--x--></b >tail";
    CXmlReader reader(text);
    CXmlAttributes attrs;
    ASSERT_TRUE(reader.ReadStartTag(attrs, CXmlReader::TAG_SKIP_CONTENT));
    EXPECT_FALSE(attrs.HasContent());
    EXPECT_EQ(reader.PeekNodeType(), CXmlReader::NODE_START_TAG); // <b> is still unread
    ASSERT_TRUE(reader.ReadStartTag(attrs, CXmlReader::TAG_SKIP_CONTENT | CXmlReader::TAG_NO_ATTRIBUTES));
    EXPECT_EQ(attrs.Name().View(), u"b");
    EXPECT_EQ(attrs.GetCount(), 0u);
    EXPECT_EQ(std::u16string_view(reader.Position()), u"tail");
}

TEST(XmlReader, OptionalElementLeavesCursorAfterSkippedNodes)
{
    const std::u16string text = u"  <!--c--> <?pi?> text";
    CXmlReader reader(text);
    CXmlAttributes attrs;
    EXPECT_FALSE(reader.ReadStartTag(attrs));
    EXPECT_EQ(std::u16string_view(reader.Position()), u"text");
    EXPECT_EQ(ErrorOf([&] { reader.ReadStartTag(attrs, CXmlReader::TAG_REQUIRED); }), "XML: element expected");
}

TEST(XmlReader, SectionsAndSkipPast)
{
    const std::u16string text = u" <![CDATA[a<b]]><!--note-->";
    CXmlReader reader(text);
    CXmlString section;
    reader.ReadSection(CXmlReader::NODE_CDATA, section);
    EXPECT_EQ(section.View(), u"a<b");
    reader.ReadSection(CXmlReader::NODE_COMMENT, section);
    EXPECT_EQ(section.View(), u"note");
    EXPECT_EQ(reader.PeekNodeType(), CXmlReader::NODE_END);
}

TEST(XmlReader, ReadCharAndLookingAt)
{
    CXmlReader reader(u"ab");
    EXPECT_TRUE(reader.LookingAt(u"a", 1));
    EXPECT_FALSE(reader.LookingAt(u"ab", 2)); // nothing follows
    EXPECT_EQ(reader.ReadChar(), u'a');
    EXPECT_EQ(reader.ReadChar(), u'b');
    EXPECT_EQ(reader.ReadChar(), 0);
    EXPECT_EQ(reader.Remaining(), 0u);
}

TEST(XmlReader, ErrorTextsQuoteTheInput)
{
    struct Case {
        std::u16string text;
        int flags;
        std::u16string expectedName;
        std::string error;
    };
    const std::vector<Case> cases = {
        {u"<a x=\"1\"y=\"2\"/>", 0, u"", "XML: no spaces before attribute name: 'y=\"2\"/>'"},
        // At most 35 characters are quoted, and "..." shows that there was more.
        {u"<a x=\"1\" " + std::u16string(42, u'y') + u" \"2\"/>", 0, u"",
         "XML: '=' expected after attribute name: ' " + std::string(34, 'y') + "...'"},
        // The quote starts at the blank: 35 characters get "...", 34 do not.
        {u"<a x=\"1\" " + std::u16string(33, u'y') + u"/", 0, u"",
         "XML: '=' expected after attribute name: ' " + std::string(33, 'y') + "/...'"},
        {u"<a x=\"1\" " + std::u16string(32, u'y') + u"/", 0, u"",
         "XML: '=' expected after attribute name: ' " + std::string(32, 'y') + "/'"},
        {u"<a x 1/>", 0, u"", "XML: '=' expected after attribute name: ' x 1/>'"},
        {u"<a>text</b>", CXmlReader::TAG_SKIP_CONTENT, u"", "Non-matching ending tag: 'b'"},
        {u"<a>text", CXmlReader::TAG_SKIP_CONTENT, u"", "XML: invalid entity code"},
        {u"<a><!DOCTYPE x></a>", CXmlReader::TAG_SKIP_CONTENT, u"", "XML: invalid entity code"},
        {u"<!DOCTYPE a><a/>", CXmlReader::TAG_REQUIRED, u"", "XML: element expected"},
        {u"<b/>", CXmlReader::TAG_EXPECT_NAME, u"record", "XML: element expected: 'record'"},
        {u"<a x=1/>", 0, u"", "XML: quoted string expected"},
        {u"<a x='1/>", 0, u"", "XML: unterminated quoted string"},
        {u"<a x='1'", 0, u"", "XML: syntax error"},
        {u"<a /x>", 0, u"", "XML: syntax error"},
        {u"<a>  text </>", CXmlReader::TAG_SKIP_CONTENT, u"", "XML: invalid name character: '>'"},
        {u"<a></a", CXmlReader::TAG_SKIP_CONTENT, u"", "XML: '>' expected"},
        {u"<a><!-- open</a>", CXmlReader::TAG_SKIP_CONTENT, u"", "XML: '-->' expected"},
    };
    for (const Case& c : cases) {
        CXmlReader reader(c.text);
        CXmlAttributes attrs;
        EXPECT_EQ(ErrorOf([&] { reader.ReadStartTag(attrs, c.flags, c.expectedName); }), c.error) << U8(c.text);
    }
}

TEST(XmlReader, EndTagAndSectionErrors)
{
    CXmlReader reader(u"text");
    EXPECT_EQ(ErrorOf([&] { reader.ReadEndTagName(); }), "XML: ending tag expected");
    CXmlString s;
    EXPECT_EQ(ErrorOf([&] { reader.ReadSection(CXmlReader::NODE_TEXT, s); }), "XML: invalid entity code");
    EXPECT_EQ(ErrorOf([&] { reader.ReadSection(CXmlReader::NODE_CDATA, s); }), "XML: entity not found: '<![CDATA['");
    CXmlReader digits(u"1abc");
    EXPECT_EQ(ErrorOf([&] { digits.ReadName(); }), "XML: invalid name character: '1'");
}

TEST(XmlReader, InputNeedNotEndWithNul)
{
    // The reader stops at the end it was given, even inside a larger buffer.
    const std::u16string buffer = u"<a>xy</a>GARBAGE";
    CXmlReader reader(buffer.data(), 5);
    CXmlAttributes attrs;
    EXPECT_EQ(ErrorOf([&] { reader.ReadStartTag(attrs, CXmlReader::TAG_SKIP_CONTENT); }), "XML: invalid entity code");
}

TEST(XmlReader, NestingIsLimited)
{
    auto nested = [](int depth) {
        std::u16string s;
        for (int i = 0; i < depth; ++i)
            s += u"<e>";
        for (int i = 0; i < depth; ++i)
            s += u"</e>";
        return s;
    };
    // The outer element and 256 levels inside it are fine; one more is refused.
    const std::u16string fine = nested(CXmlReader::kMaxDepth + 1);
    CXmlReader ok(fine);
    CXmlAttributes attrs;
    EXPECT_TRUE(ok.ReadStartTag(attrs, CXmlReader::TAG_SKIP_CONTENT));
    EXPECT_EQ(ok.Remaining(), 0u);

    const std::u16string deep = nested(CXmlReader::kMaxDepth + 2);
    CXmlReader tooDeep(deep);
    EXPECT_EQ(ErrorOf([&] { tooDeep.ReadStartTag(attrs, CXmlReader::TAG_SKIP_CONTENT); }),
              "XML: elements nested deeper than 256 levels");

    // A deep document never exhausts the stack: it is refused early.
    const std::u16string huge = nested(100000);
    CXmlReader hugeReader(huge);
    EXPECT_EQ(ErrorOf([&] { hugeReader.ReadStartTag(attrs, CXmlReader::TAG_SKIP_CONTENT); }),
              "XML: elements nested deeper than 256 levels");
}

TEST(XmlReader, NameCharacterClasses)
{
    EXPECT_TRUE(IsXmlNameStartChar(u'a'));
    EXPECT_TRUE(IsXmlNameStartChar(u'_'));
    EXPECT_TRUE(IsXmlNameStartChar(u':'));
    EXPECT_TRUE(IsXmlNameStartChar(u'Ж'));
    EXPECT_TRUE(IsXmlNameStartChar(u'\u4E00')); // ideographic
    EXPECT_FALSE(IsXmlNameStartChar(u'1'));
    EXPECT_FALSE(IsXmlNameStartChar(u'-'));
    EXPECT_FALSE(IsXmlNameStartChar(u'.'));
    EXPECT_TRUE(IsXmlNameChar(u'1'));
    EXPECT_TRUE(IsXmlNameChar(u'-'));
    EXPECT_TRUE(IsXmlNameChar(u'.'));
    EXPECT_TRUE(IsXmlNameChar(u'\u00B7')); // extender
    EXPECT_TRUE(IsXmlNameChar(u'\u0300')); // combining
    EXPECT_FALSE(IsXmlNameChar(u' '));
    EXPECT_FALSE(IsXmlNameChar(u'>'));
    EXPECT_FALSE(IsXmlNameChar(u'\u2028'));
}
