#include "Components/Acd/SlaEvaluator/StateDocument.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/PropertyMap/Xml.h"

#include <bit>
#include <string>

namespace KELvo::SlaEvaluator {

namespace {

std::u16string Name(std::u16string_view base, int digit)
{
    std::u16string name(base);
    name += static_cast<char16_t>(u'0' + digit);
    return name;
}

} // namespace

void WriteDoubleAttributes(CXmlWriter& writer, std::u16string_view base, double value)
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    writer.WriteAttribute(Name(base, 0), static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
    writer.WriteAttribute(Name(base, 1), static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32)));
}

std::u16string WriteStateDocument(std::int32_t eventId, Platform::DATE eventDate,
                                  const std::vector<std::pair<std::u16string, std::u16string>>& counters)
{
    std::u16string out;
    CXmlWriter w(out);
    w.OpenTag(u"counters");
    w.WriteAttribute(u"version", kTransformationServiceVersion);
    w.WriteAttribute(u"event_id", eventId);
    WriteDoubleAttributes(w, u"event_date", eventDate);
    w.EndStartTag();
    for (const auto& [name, state] : counters) {
        w.OpenTag(u"counter");
        w.WriteAttribute(u"id", name);
        w.EndStartTag();
        w.WriteEscaped(state);
        w.CloseTag(u"counter");
    }
    w.CloseTag(u"counters");
    return out;
}

EvaluationState ReadStateDocument(std::u16string_view text)
{
    EvaluationState state;
    CXmlReader reader(text);
    CXmlAttributes root;
    if (!reader.ReadStartTag(root, CXmlReader::TAG_EXPECT_NAME, u"counters")) return state;
    if (root.GetLong(u"version") != kTransformationServiceVersion)
        ThrowComErrorDescription(kWrongVersion, "Assertion failed - lVersion==TRANSFORMATION_SERVICE_VERSION");
    state.eventId = root.GetLong(u"event_id");
    const auto low = static_cast<std::uint32_t>(root.GetLong(u"event_date0"));
    const auto high = static_cast<std::uint32_t>(root.GetLong(u"event_date1"));
    state.eventDate = std::bit_cast<double>((std::uint64_t{high} << 32) | low);
    if (!root.HasContent()) return state;
    for (;;) {
        CXmlAttributes counter;
        if (!reader.ReadStartTag(counter, CXmlReader::TAG_EXPECT_NAME, u"counter")) break;
        std::u16string id;
        counter.GetString(u"id", id);
        CXmlString content;
        reader.GetContent(counter, content);
        if (counter.HasContent()) reader.ReadEndTagName();
        std::u16string unescaped;
        XmlUnescapeAppend(content.ptr, content.length, unescaped);
        state.counters[id] = std::move(unescaped);
    }
    return state;
}

} // namespace KELvo::SlaEvaluator
