#include "Components/Acd/SlaEvaluator/StateDocument.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/PropertyMap/Xml.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <string>

namespace KELvo::SlaEvaluator {

void WriteDoubleAttributes(CXmlWriter& writer, std::u16string_view base, double value)
{
    // The names "<base>0" and "<base>1", built on the stack: values documents write two
    // doubles for every value.
    char16_t name[64];
    const std::size_t length = std::min(base.size(), std::size(name) - 1);
    std::copy_n(base.data(), length, name);
    const auto bits = std::bit_cast<std::uint64_t>(value);
    name[length] = u'0';
    writer.WriteAttribute(std::u16string_view(name, length + 1), static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
    name[length] = u'1';
    writer.WriteAttribute(std::u16string_view(name, length + 1),
                          static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32)));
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
