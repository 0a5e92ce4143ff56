/*
 * Looks up the snap-in's strings by number and fills their printf-style marks from typed values.
 * Because each insert carries its type, a mark that does not fit its insert stays in the text
 * instead of misreading an argument. FormatText joins both steps, and a missing string gives an
 * empty result.
 */
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"

#include "Platform/Com/Bstr.h"
#include "Platform/EventLog/MessageTable.h"

#include <cstdio>

namespace KELvo::ServerConsole {

namespace Log = Platform::EventLog;

std::u16string Text(unsigned id)
{
    const auto text = Log::LoadString(Log::ThisModule(), id);
    return text ? Platform::Utf8ToUtf16(*text) : std::u16string();
}

std::u16string FormatString(const std::u16string& pattern, const std::vector<TextInsert>& inserts)
{
    std::u16string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != u'%') {
            out.push_back(pattern[i]);
            continue;
        }
        std::size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == u'%') {
            out.push_back(u'%');
            i = j;
            continue;
        }
        // Flags, widths and size letters the table uses: %0lX, %ls, %02d.
        const bool zeros = j < pattern.size() && pattern[j] == u'0';
        // For %02d this leaves zeros set and width 2, so 7 becomes 07. The zero of %0lX is read
        // here too, but X uses neither zeros nor width.
        if (zeros) ++j;
        int width = 0;
        while (j < pattern.size() && pattern[j] >= u'0' && pattern[j] <= u'9' && width < 100) width = width * 10 + (pattern[j++] - u'0');
        while (j < pattern.size() && pattern[j] == u'l') ++j;
        // Only the percent sign is written and i stays on it, so the following characters are
        // copied as plain text and the whole mark reappears.
        if (j >= pattern.size() || next >= inserts.size()) {
            out.push_back(u'%');
            continue;
        }
        const char16_t kind = pattern[j];
        const TextInsert& insert = inserts[next];
        if (kind == u's' && std::holds_alternative<std::u16string>(insert)) {
            out += std::get<std::u16string>(insert);
        } else if ((kind == u'd' || kind == u'X') && std::holds_alternative<long long>(insert)) {
            char buffer[128];
            const long long v = std::get<long long>(insert);
            // X keeps the low 32 bits, so a negative error code shows eight digits: -2147467259
            // gives 80004005.
            if (kind == u'd') std::snprintf(buffer, sizeof buffer, zeros ? "%0*lld" : "%*lld", width, v);
            else std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(v) & 0xFFFFFFFFull);
            out += Platform::Utf8ToUtf16(buffer);
        } else {
            // The insert is not used up here; the next mark tries it again.
            out.push_back(u'%');
            continue;
        }
        ++next;
        i = j;
    }
    return out;
}

std::u16string FormatText(unsigned id, const std::vector<TextInsert>& inserts)
{
    return FormatString(Text(id), inserts);
}

} // namespace KELvo::ServerConsole
