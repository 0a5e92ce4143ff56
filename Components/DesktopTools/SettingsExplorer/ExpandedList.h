// The identifiers of the expanded tree nodes, kept between runs in the Expanded setting as
// 38-character identifiers one after another. A rebuild of the tree expands a listed object
// at its first place in the walk only: its used flag then ends the walk through a cycle and
// leaves an object under a second parent unexpanded.
#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace KELvo::SettingsExplorer {

class CExpandedList {
public:
    static constexpr std::size_t kCapacity = 21;
    static constexpr std::size_t kRecorded = 20; // at most this many are recorded

    // Cuts the stored text into 38-character pieces (the count is the length divided by 38,
    // rounded half to even, so a last short piece may count); every used flag is cleared.
    // A text of more entries gives its first 21: refusing it would keep the program from
    // ever starting again to rewrite it.
    void Load(std::u16string_view stored);
    // The setting's text: the identifiers of the valid entries one after another.
    std::u16string Text() const;

    std::size_t Count() const { return count_; }
    std::u16string_view At(std::size_t i) const { return entries_[i]; }

    enum class Lookup { NotListed, AlreadyUsed, Expand };
    // The first valid entry equal to id: NotListed when none is, AlreadyUsed when its flag is
    // set, else Expand, setting the flag.
    Lookup Take(std::u16string_view id);

    // Recording, depth first: Begin empties the list; Record stores the first 38 characters
    // of a node's key with its flag clear, and is false (storing nothing) once 20 are kept.
    void Begin() { count_ = 0; }
    bool Record(std::u16string_view key);

private:
    std::array<std::u16string, kCapacity> entries_{};
    std::array<bool, kCapacity> used_{};
    std::size_t count_ = 0;
};

} // namespace KELvo::SettingsExplorer
