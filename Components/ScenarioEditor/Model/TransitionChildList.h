// The transition nodes of an action node under their transition numbers, in the order they
// were made (not sorted): the console shows them where they were inserted, and a node's
// number is where the list holds it, so inserting or removing a transition renumbers the
// nodes behind it without touching them.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace KELvo::ScenarioEditor {

template <class Node>
class TransitionChildList {
    using Entry = std::pair<std::uint32_t, std::unique_ptr<Node>>;

public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // Without insert the node replaces the first one of that number (deleted); with insert
    // the numbers from it on move up by one. The node goes last; true when one was replaced.
    bool Put(std::uint32_t number, std::unique_ptr<Node> node, bool insert)
    {
        bool replaced = false;
        if (insert) {
            for (auto& entry : entries_)
                if (entry.first >= number) ++entry.first;
        } else {
            const auto found = std::find_if(entries_.begin(), entries_.end(),
                                            [number](const Entry& entry) { return entry.first == number; });
            if (found != entries_.end()) {
                entries_.erase(found);
                replaced = true;
            }
        }
        entries_.emplace_back(number, std::move(node));
        return replaced;
    }

    // Deletes the node of that number and moves the numbers behind it down by one; true
    // when there was one.
    bool Remove(std::uint32_t number)
    {
        std::size_t last = entries_.size();
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].first == number) last = i;
            else if (entries_[i].first > number) --entries_[i].first;
        }
        if (last == entries_.size()) return false;
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(last));
        return true;
    }

    Node* NodeOf(std::uint32_t number) const
    {
        for (const auto& entry : entries_)
            if (entry.first == number) return entry.second.get();
        return nullptr;
    }
    bool Contains(std::uint32_t number) const
    {
        return std::any_of(entries_.begin(), entries_.end(), [number](const Entry& entry) { return entry.first == number; });
    }
    std::size_t Count() const { return entries_.size(); }
    Node* NodeAt(std::size_t index) const { return index < entries_.size() ? entries_[index].second.get() : nullptr; }
    std::uint32_t NumberAt(std::size_t index) const { return index < entries_.size() ? entries_[index].first : kNone; }
    std::uint32_t NumberOf(const Node* node) const
    {
        for (const auto& entry : entries_)
            if (entry.second.get() == node) return entry.first;
        return kNone;
    }
    void Clear() { entries_.clear(); }

private:
    std::vector<Entry> entries_;
};

} // namespace KELvo::ScenarioEditor
