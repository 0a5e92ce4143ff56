#include "Components/Common/PropertyMap/PropertyMap.h"
#include "Components/Common/tests/ErrorOf.h"
#include "Platform/Com/ErrorInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

using namespace KELvo;
using Platform::ComError;

using PropertyMapTests::ErrorOf;

namespace {

std::u16string Save(const CPropertyMap& map)
{
    std::u16string out;
    map.SaveXml(out);
    return out;
}

CPropertyMapPtr Load(std::u16string_view text)
{
    CPropertyMapPtr map(new CPropertyMap);
    EXPECT_EQ(map->LoadXml(text), text.size());
    return map;
}

} // namespace

TEST(Tvmf, TypeNames)
{
    const std::pair<std::uint8_t, std::u16string_view> rows[] = {
        {0, u"Empty"},   {1, u"Int"},     {2, u"Bool"},     {8, u"String"}, {9, u"Time"},   {10, u"Object"},
        {11, u"Ref"},    {12, u"File"},   {16, u"Binary"},  {24, u"Node"},  {25, u"Float"}, {26, u"BigInt"},
    };
    for (auto [code, name] : rows) {
        EXPECT_EQ(std::u16string_view(TvmfTypeName(code)), name);
        EXPECT_EQ(TvmfTypeFromName(name), code);
    }
    EXPECT_EQ(ErrorOf([] { TvmfTypeName(3); }), "Invalid TVMF value type code");
    EXPECT_EQ(ErrorOf([] { TvmfTypeFromName(u"int"); }), "Invalid TVMF value type name");
}

TEST(Tvmf, WritesTheDocumentedForm)
{
    CPropertyMapPtr map(new CPropertyMap);
    CPropertyMapItem item;
    item.SetInt(5);
    map->SetItem(u"Count", item);
    item.SetString(TVMF_VT_STRING, u"a&b");
    map->InsertItem(-1, item);
    EXPECT_EQ(Save(*map), u"<Int Name=\"Count\">5</Int><String>a&amp;b</String>");
}

TEST(Tvmf, EveryValueTypeRoundTrips)
{
    CPropertyMapPtr map(new CPropertyMap);
    CPropertyMapItem item;
    item.SetScalar(TVMF_VT_EMPTY, 0);
    map->SetItem(u"empty", item);
    item.SetInt(std::numeric_limits<std::int32_t>::min());
    map->SetItem(u"int", item);
    item.SetBool(true);
    map->SetItem(u"bool", item);
    const std::pair<std::uint8_t, std::u16string_view> texts[] = {
        {TVMF_VT_STRING, u"<tag> & \"quotes\" 'x'\ttab\nline Ж"},
        {TVMF_VT_TIME, u"2024-01-02 03:04:05"},
        {TVMF_VT_OBJECT, u"{B9217780-ED06-46BA-8EA3-FEB68F32F57F}"},
        {TVMF_VT_REF, u"ref"},
        {TVMF_VT_FILE, u"C:\\prompts\\hello.wav"},
    };
    for (auto [type, text] : texts) {
        item.SetString(type, text);
        map->SetItem(TvmfTypeName(type), item);
    }
    item.SetFloat(-1.0 / 3.0);
    map->SetItem(u"float", item);
    item.SetBigInt(std::numeric_limits<std::int64_t>::min());
    map->SetItem(u"bigint", item);
    CPropertyMapPtr inner(new CPropertyMap);
    CPropertyMapItem innerValue;
    innerValue.SetString(TVMF_VT_STRING, u"deep");
    inner->InsertItem(-1, innerValue);
    item.SetNode(inner.Get());
    map->SetItem(u"node", item);
    CPropertyMapPtr empty(new CPropertyMap);
    item.SetNode(empty.Get());
    map->SetItem(u"nodeEmpty", item);
    item.SetString(TVMF_VT_STRING, u"");
    map->InsertItem(-1, item);

    const std::u16string text = Save(*map);
    CPropertyMapPtr back = Load(text);
    ASSERT_EQ(back->GetCount(), map->GetCount());
    EXPECT_EQ(Save(*back), text);
    EXPECT_EQ(back->GetItem(u"int").GetScalar(), std::numeric_limits<std::int32_t>::min());
    EXPECT_TRUE(back->GetItem(u"bool").GetBool());
    EXPECT_EQ(back->GetItem(u"empty").Type(), TVMF_VT_EMPTY);
    for (auto [type, value] : texts) {
        const CPropertyMapItem& got = back->GetItem(TvmfTypeName(type));
        EXPECT_EQ(got.Type(), type);
        EXPECT_EQ(got.GetText(), value);
    }
    EXPECT_EQ(back->GetItem(u"float").GetFloat(), -1.0 / 3.0);
    EXPECT_EQ(back->GetItem(u"bigint").GetBigInt(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(back->GetItem(u"node").GetNode()->GetAt(0).GetText(), u"deep");
    EXPECT_EQ(back->GetItem(u"nodeEmpty").GetNode()->GetCount(), 0u);
    const CPropertyMapItem& last = back->GetAt(static_cast<std::ptrdiff_t>(back->GetCount()) - 1);
    EXPECT_EQ(last.GetText(), u"");
    EXPECT_FALSE(last.HasName());
}

TEST(Tvmf, FloatsAreWrittenShortestAndReadBackExactly)
{
    CPropertyMapItem item;
    CPropertyMapPtr map(new CPropertyMap);
    item.SetFloat(0.1);
    map->InsertItem(-1, item);
    EXPECT_EQ(Save(*map), u"<Float>0.1</Float>");

    std::mt19937_64 random(12345);
    std::vector<double> values = {0.0, -0.0, 1e300, 5e-324, 0.1 + 0.2, 123456789012.0, 1e15, 0.0001,
                                  std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity()};
    for (int i = 0; i < 2000; ++i) {
        std::uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d))
            values.push_back(d);
    }
    for (double d : values) {
        map->Clear();
        item.SetFloat(d);
        map->InsertItem(-1, item);
        const std::u16string text = Save(*map);
        const double back = Load(text)->GetAt(0).GetFloat();
        EXPECT_EQ(std::memcmp(&back, &d, sizeof d), 0) << Platform::Utf16ToUtf8(text);
    }
    // Text written by the older "%.15g" form reads too.
    EXPECT_EQ(Load(u"<Float>0.333333333333333</Float>")->GetAt(0).GetFloat(), 0.333333333333333);
    EXPECT_EQ(Load(u"<Float>1e+20</Float>")->GetAt(0).GetFloat(), 1e20);
}

TEST(Tvmf, ReadsScalarsAsTheCLibraryDoes)
{
    struct Case {
        std::u16string text;
        std::int32_t value;
    };
    const Case cases[] = {
        {u"<Int>0x10</Int>", 16},         {u"<Int>-1</Int>", -1},           {u"<Int>010</Int>", 8},
        {u"<Int> 42xyz</Int>", 42},       {u"<Int></Int>", 0},              {u"<Int>4294967295</Int>", -1},
        {u"<Int>99999999999</Int>", -1},  {u"<Int>0x</Int>", 0},            {u"<Int>&#x31;2</Int>", 12},
        {u"<Bool>1</Bool>", 1},           {u"<Empty/>", 0},                 {u"<Int>-0x10</Int>", -16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Load(c.text)->GetAt(0).GetScalar(), c.value) << Platform::Utf16ToUtf8(c.text);
    EXPECT_TRUE(Load(u"<Bool>1</Bool>")->GetAt(0).GetBool());
    EXPECT_EQ(Load(u"<BigInt>-9223372036854775808</BigInt>")->GetAt(0).GetBigInt(),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(Load(u"<BigInt>99999999999999999999</BigInt>")->GetAt(0).GetBigInt(),
              std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(Load(u"<Float>1,5</Float>")->GetAt(0).GetFloat(), 1.0);
    EXPECT_EQ(Load(u"<Float>junk</Float>")->GetAt(0).GetFloat(), 0.0);
}

TEST(Tvmf, ReadingDetails)
{
    // Comments, declarations and blanks between items are skipped; a later element of the
    // same name replaces the earlier value; Name="" means unnamed.
    const std::u16string text =
        u"<?xml version=\"1.0\"?> <!-- c --><Int Name=\"x\">1</Int>\n<Int Name=\"x\">2</Int><Int Name=\"\">3</Int>";
    CPropertyMapPtr map = Load(text);
    ASSERT_EQ(map->GetCount(), 2u);
    EXPECT_EQ(map->GetItem(u"x").GetScalar(), 2);
    EXPECT_FALSE(map->GetAt(1).HasName());

    // Names are unescaped and may need any character.
    map = Load(u"<String Name=\"a&amp;b&lt;\">v</String>");
    EXPECT_EQ(map->GetItem(u"a&b<").GetText(), u"v");

    // Reading stops before what is not an item and says how much it used.
    const std::u16string record = u"<Int>1</Int>  </props><other/>";
    CPropertyMapPtr part(new CPropertyMap);
    EXPECT_EQ(part->LoadXml(record), 14u);
    EXPECT_EQ(part->GetCount(), 1u);

    // Text and markup inside a Node that are not items are skipped.
    map = Load(u"<Node Name=\"n\">stray<Int>1</Int><!--c--></Node>");
    EXPECT_EQ(map->GetItem(u"n").GetNode()->GetCount(), 0u);
}

TEST(Tvmf, ReadPropertyMapMovesTheReader)
{
    const std::u16string text = u"<rec version=\"2\"><Int Name=\"a\">1</Int><String>s</String></rec>";
    CXmlReader reader(text);
    CXmlAttributes attrs;
    reader.ReadStartTag(attrs, CXmlReader::TAG_REQUIRED);
    CheckXmlVersion(attrs);
    CPropertyMapPtr map(new CPropertyMap);
    ReadPropertyMap(reader, *map);
    EXPECT_EQ(map->GetCount(), 2u);
    reader.ReadEndTag(attrs);
    EXPECT_EQ(reader.Remaining(), 0u);
}

TEST(Tvmf, BadInputGetsItsError)
{
    struct Case {
        std::u16string text;
        std::string error;
        Platform::HRESULT hr = Platform::E_FAIL;
    };
    const Case cases[] = {
        {u"<Integer>1</Integer>", "Invalid TVMF value type name"},
        {u"<Binary>AA==</Binary>", "Invalid property map value type"},
        {u"<Int>1</Bool>", "Non-matching ending tag: 'Bool'"},
        {u"<Int>1", "XML: invalid entity code"},
        {u"<Node><Int>1</Int>", "XML: invalid entity code"},
        {u"<Int a='1'b='2'>1</Int>", "XML: no spaces before attribute name: 'b='2'>1</Int>'"},
    };
    for (const Case& c : cases) {
        CPropertyMapPtr map(new CPropertyMap);
        EXPECT_EQ(ErrorOf([&] { map->LoadXml(c.text); }, c.hr), c.error) << Platform::Utf16ToUtf8(c.text);
    }
    // What was read before the failure stays.
    CPropertyMapPtr map(new CPropertyMap);
    EXPECT_THROW(map->LoadXml(u"<Int Name=\"a\">1</Int><Bad/>"), ComError);
    EXPECT_EQ(map->GetItem(u"a").GetScalar(), 1);
}

TEST(Tvmf, BinaryCannotBeWritten)
{
    CPropertyMapPtr map(new CPropertyMap);
    CPropertyMapItem item;
    item.SetData(TVMF_VT_BINARY, "x", 1);
    map->InsertItem(-1, item);
    std::u16string out;
    EXPECT_THROW(map->SaveXml(out), ComError);
    try {
        map->SaveXml(out);
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_NOTIMPL);
    }
}

TEST(Tvmf, NestingIsLimitedBothWays)
{
    auto nested = [](int depth) {
        std::u16string s;
        for (int i = 0; i < depth; ++i)
            s += u"<Node>";
        s += u"<Int>1</Int>";
        for (int i = 0; i < depth; ++i)
            s += u"</Node>";
        return s;
    };
    CPropertyMapPtr map(new CPropertyMap);
    EXPECT_NO_THROW(map->LoadXml(nested(CPropertyMap::kMaxDepth)));
    std::u16string out;
    map->SaveXml(out);
    EXPECT_EQ(out, nested(CPropertyMap::kMaxDepth));
    EXPECT_EQ(ErrorOf([&] { map->LoadXml(nested(CPropertyMap::kMaxDepth + 1)); }),
              "XML: elements nested deeper than 256 levels");
    EXPECT_EQ(ErrorOf([&] { map->LoadXml(nested(50000)); }), "XML: elements nested deeper than 256 levels");

    // A map that holds itself cannot be written for ever.
    CPropertyMapPtr loop(new CPropertyMap);
    CPropertyMapItem self;
    self.SetNode(loop.Get());
    loop->SetItem(u"self", self);
    out.clear();
    EXPECT_EQ(ErrorOf([&] { loop->SaveXml(out); }), "Property map nested deeper than 256 levels");
    loop->RemoveItem(u"self"); // break the cycle so the map is freed
}

TEST(TvmfRecord, VersionAndLongId)
{
    std::u16string out;
    CXmlWriter writer(out);
    writer.OpenTag(u"rec");
    WriteVersionAttribute(writer);
    WriteLongIdAttribute(writer, -12);
    writer.EndEmptyTag();
    EXPECT_EQ(out, u"<rec version=\"2\" long_id=\"-12\"/>");

    CXmlReader reader(out);
    CXmlAttributes attrs;
    reader.ReadStartTag(attrs, CXmlReader::TAG_REQUIRED);
    EXPECT_NO_THROW(CheckXmlVersion(attrs));
    EXPECT_EQ(ReadLongIdAttribute(attrs), -12);

    const std::u16string old = u"<rec version=\"1\"/>";
    CXmlReader oldReader(old);
    oldReader.ReadStartTag(attrs, CXmlReader::TAG_REQUIRED);
    EXPECT_EQ(ErrorOf([&] { CheckXmlVersion(attrs); }, static_cast<Platform::HRESULT>(0x80041006u)),
              "Not compatible XML version obtained. Please install new version of your software");
    const std::u16string none = u"<rec/>";
    CXmlReader noneReader(none);
    noneReader.ReadStartTag(attrs, CXmlReader::TAG_REQUIRED);
    EXPECT_EQ(ErrorOf([&] { CheckXmlVersion(attrs); }), "XML: attribute not found: 'version'");
}
