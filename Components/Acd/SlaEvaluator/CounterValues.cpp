#include "Components/Acd/SlaEvaluator/CounterValues.h"

#include "Components/Acd/SlaEvaluator/StateDocument.h"
#include "Components/Common/PropertyMap/Xml.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <vector>

#include <sys/mman.h>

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

// A batch's document runs to megabytes written once from start to end: asking for huge pages
// where the room allows spares a page fault for every 4 KiB written. Only a hint; without it
// the pages come one by one as before.
void AdviseHugePages(void* start, std::size_t bytes)
{
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (bytes < 2 * kHuge) return;
    const auto first = (reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(kHuge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Two finished documents are kept: a client that reads batch after batch releases one result
// while the next is written. Larger ones are let go, so an unusual batch holds no memory.
class CValuesRoom {
public:
    std::u16string Take(std::size_t chars)
    {
        std::lock_guard g(m_lock);
        auto best = m_spare.end();
        for (auto it = m_spare.begin(); it != m_spare.end(); ++it)
            if (it->capacity() >= chars && (best == m_spare.end() || it->capacity() < best->capacity())) best = it;
        if (best == m_spare.end()) return {};
        std::u16string text = std::move(*best);
        m_spare.erase(best);
        return text;
    }
    void GiveBack(std::u16string&& text)
    {
        if (text.capacity() * sizeof(char16_t) > kLargest || text.capacity() < kSmallest) return;
        std::lock_guard g(m_lock);
        if (m_spare.size() == kKept) return;
        text.clear();
        m_spare.push_back(std::move(text));
    }

private:
    static constexpr std::size_t kKept = 2;
    static constexpr std::size_t kLargest = 64u << 20; // bytes
    static constexpr std::size_t kSmallest = 64u << 10; // characters
    std::mutex m_lock;
    std::vector<std::u16string> m_spare;
};

// Never destroyed: a result may be let go while the process ends.
CValuesRoom& ValuesRoom()
{
    static CValuesRoom* const room = new CValuesRoom;
    return *room;
}

} // namespace

void GiveBackValuesRoom(std::u16string&& text) noexcept
{
    try {
        ValuesRoom().GiveBack(std::move(text));
    } catch (...) {
        // Only room kept for later: without it the next document gets new room.
    }
}

std::u16string WriteCounterValues(const CounterValueCollection& values)
{
    // A value takes some 200 characters: room for all at once spares the copies of growing.
    std::size_t count = 0;
    for (const auto& [name, list] : values) count += list.size();
    const std::size_t room = 64 + count * 224;
    std::u16string out = ValuesRoom().Take(room);
    if (out.capacity() < room) {
        // A quarter more, so that the room fits the next batches of about the same size.
        out.reserve(room + room / 4);
        AdviseHugePages(out.data(), out.capacity() * sizeof(char16_t));
    }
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
