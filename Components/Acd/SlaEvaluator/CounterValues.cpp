#include "Components/Acd/SlaEvaluator/CounterValues.h"

#include "Components/Acd/SlaEvaluator/StateDocument.h"
#include "Components/Common/PropertyMap/Xml.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>

namespace KELvo::SlaEvaluator {

namespace {

// One <value/> element, put together on the stack and appended at once: a batch's document
// holds tens of thousands of them, and numbers need no escaping.
class CValueLine {
public:
    void Text(std::u16string_view text) { m_end = std::copy(text.begin(), text.end(), m_end); }
    void Number(std::u16string_view name, std::int32_t value)
    {
        Text(name);
        char digits[16];
        const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        for (const char* d = digits; d != end; ++d) *m_end++ = static_cast<char16_t>(*d);
        *m_end++ = u'"';
    }
    // A double as the two attributes of its halves, low half first.
    void Double(std::u16string_view low, std::u16string_view high, double value)
    {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        Number(low, static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
        Number(high, static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32)));
    }
    void AppendTo(std::u16string& out)
    {
        out.append(m_buffer, m_end);
        m_end = m_buffer;
    }

private:
    char16_t m_buffer[320]; // the longest line of numbers is under 260
    char16_t* m_end = m_buffer;
};

void WriteValue(const CounterValue& v, std::u16string& out)
{
    CValueLine line;
    line.Number(u"<value agent_id=\"", v.agent);
    line.Number(u" agent_session_id=\"", v.agentSession);
    line.Number(u" customer_session_id=\"", v.customerSession);
    line.Number(u" queue_id=\"", v.queue);
    line.Double(u" date0=\"", u" date1=\"", v.time);
    const auto type = v.value.Type();
    line.Number(u" value_type=\"", static_cast<std::int32_t>(type));
    if (type == Platform::VT_R8)
        line.Double(u" value_data0=\"", u" value_data1=\"", v.value.R8());
    else if (type == Platform::VT_DATE)
        line.Double(u" value_data0=\"", u" value_data1=\"", v.value.Dt());
    else if (type == Platform::VT_I4)
        line.Number(u" value_data0=\"", v.value.I4());
    else if (type == Platform::VT_BSTR) {
        line.Text(u" value_data=\"");
        line.AppendTo(out);
        const std::u16string_view text = v.value.Str().View();
        XmlEscapeAppend(text.data(), text.size(), out);
        line.Text(u"\"");
    }
    line.Text(u"/>");
    line.AppendTo(out);
}

} // namespace

std::u16string WriteCounterValues(const CounterValueCollection& values)
{
    // A value takes some 200 characters: room for all at once spares the copies of growing.
    std::size_t count = 0;
    for (const auto& [name, list] : values) count += list.size();
    std::u16string out;
    out.reserve(64 + count * 224);
    CXmlWriter w(out);
    w.OpenTag(u"values");
    w.WriteAttribute(u"version", 1);
    w.EndStartTag();
    for (const auto& [name, list] : values) {
        if (list.empty()) continue;
        w.OpenTag(u"counter");
        w.WriteAttribute(u"id", name);
        w.EndStartTag();
        for (const CounterValue& v : list) WriteValue(v, out);
        w.CloseTag(u"counter");
    }
    w.CloseTag(u"values");
    return out;
}

} // namespace KELvo::SlaEvaluator
