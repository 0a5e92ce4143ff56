/*
 * Holds the expanded-node list in fixed slots, of which the first count_ are valid. Load or Begin
 * starts a list, Record appends to it and Text writes it back. During a rebuild, Take marks each
 * entry it hands out, so a second request for the same identifier gets AlreadyUsed.
 */
#include "Components/DesktopTools/SettingsExplorer/ExpandedList.h"

#include "Components/DesktopTools/SettingsExplorer/ExplorerNodes.h"

#include <algorithm>

namespace KELvo::SettingsExplorer {

void CExpandedList::Load(std::u16string_view stored)
{
    const std::size_t whole = stored.size() / kIdLength;
    const std::size_t rest = stored.size() % kIdLength;
    // Half a piece rounds to the even count.
    std::size_t count = whole;
    // For example, 57 characters are 1 piece and a half and count as 2, while 95 are 2 and a half
    // and stay 2.
    if (rest * 2 > kIdLength || (rest * 2 == kIdLength && whole % 2 == 1)) ++count;
    count_ = std::min(count, kCapacity);
    for (std::size_t i = 0; i < kCapacity; ++i) {
        entries_[i] = i < count_ && i * kIdLength < stored.size()
                          ? std::u16string(stored.substr(i * kIdLength, kIdLength))
                          : std::u16string();
        used_[i] = false;
    }
}

std::u16string CExpandedList::Text() const
{
    std::u16string text;
    for (std::size_t i = 0; i < count_; ++i)
        text += entries_[i];
    return text;
}

CExpandedList::Lookup CExpandedList::Take(std::u16string_view id)
{
    for (std::size_t i = 0; i < count_; ++i) {
        if (entries_[i] != id) continue;
        if (used_[i]) return Lookup::AlreadyUsed;
        used_[i] = true;
        return Lookup::Expand;
    }
    return Lookup::NotListed;
}

bool CExpandedList::Record(std::u16string_view key)
{
    // The limit is one below kCapacity, so the write below stays inside the array.
    if (count_ >= kRecorded) return false;
    entries_[count_] = std::u16string(NodeObjectId(key));
    used_[count_] = false;
    ++count_;
    return true;
}

} // namespace KELvo::SettingsExplorer
