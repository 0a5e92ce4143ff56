/*
 * Keeps the sequences in stored order beside a sorted list of their indices. Match walks the
 * sorted list to classify the typed keys and answers with a stored index; DigitsToPush takes that
 * index to pick the text to push.
 */
#include "Components/ServiceBlocks/Greeter/MenuKeys.h"

#include <algorithm>
#include <numeric>

namespace KELvo::Greeter {

namespace {

// The sequence begins with the typed keys.
bool Begins(std::u16string_view sequence, std::u16string_view typed)
{
    if (sequence.size() < typed.size()) return false;
    for (std::size_t i = 0; i < typed.size(); ++i)
        if (sequence[i] != u'?' && sequence[i] != typed[i]) return false;
    return true;
}

} // namespace

CMenuKeys::CMenuKeys(const AA::CDigitSequenceVector& sequences) : m_sequences(sequences)
{
    m_sorted.resize(m_sequences.size());
    std::iota(m_sorted.begin(), m_sorted.end(), std::size_t{0});
    // Sorting puts 1 before 12, which Match relies on when it looks at the next entry. Equal
    // sequences keep their stored order.
    std::stable_sort(m_sorted.begin(), m_sorted.end(),
                     [&](std::size_t a, std::size_t b) { return m_sequences[a] < m_sequences[b]; });
}

std::int32_t CMenuKeys::Match(std::u16string_view typed, bool final) const
{
    if (typed.size() > m_sequences.LongestLength() || m_sequences.empty() || typed.empty()) return kMenuInvalid;
    for (std::size_t p = 0; p < m_sorted.size(); ++p) {
        const std::u16string& found = m_sequences[m_sorted[p]];
        if (!Begins(found, typed)) continue;
        if (found.size() > typed.size()) return kMenuPartial;
        // A complete entry stays open while the next sequence is longer and begins with it: typed
        // 1, with 1 and 12 stored, gives kMenuPartial, and the index of 1 once final.
        if (!final && p + 1 < m_sorted.size()) {
            const std::u16string& next = m_sequences[m_sorted[p + 1]];
            if (next.size() > typed.size() && Begins(next, typed)) return kMenuPartial;
        }
        return static_cast<std::int32_t>(m_sorted[p]);
    }
    return kMenuInvalid;
}

std::u16string CMenuKeys::DigitsToPush(std::int32_t sequence, std::u16string_view typed,
                                       const AA::SerializedVector<AA::CSerializedString>& texts) const
{
    if (sequence < 0 || static_cast<std::size_t>(sequence) >= texts.size()) return {};
    const std::u16string& text = texts[static_cast<std::size_t>(sequence)];
    char16_t wildcard = u'?';
    if (static_cast<std::size_t>(sequence) < m_sequences.size()) {
        // For the sequence 9?, the typed keys 95 and the text 12?, the wildcard becomes 5 and the
        // result is 521.
        const std::size_t at = m_sequences[static_cast<std::size_t>(sequence)].find(u'?');
        // A '?' with no typed key to stand for stays as it is.
        if (at != std::u16string::npos && at < typed.size()) wildcard = typed[at];
    }
    std::u16string pushed;
    for (auto it = text.rbegin(); it != text.rend(); ++it) pushed.push_back(*it == u'?' ? wildcard : *it);
    return pushed;
}

} // namespace KELvo::Greeter
