/*
 * Turns the runs of a name box into entries, and entries into chosen items. TokenizeNames cuts the
 * text with a small state machine; CNameChoice::CheckNames then passes entries one by one to
 * Resolve, which appends each match to chosen_. Every check clears chosen_ first and builds it
 * again in entry order.
 */
#include "Components/Mmc/Tally/SelectionNames.h"

namespace KELvo::Tally {

std::vector<std::u16string> TokenizeNames(const std::vector<NameRun>& runs)
{
    enum class State { Between, InResolved, InTyped, TypedSpaces } state = State::Between;
    std::vector<std::u16string> entries;
    // `pending` holds the spaces after typed text until the next character decides about them:
    // more text makes them inner spaces that join the entry, while a separator, a resolved run or
    // the end drops them in close(). "a b ;" gives "a b".
    std::u16string entry, pending;
    auto close = [&] {
        if (!entry.empty()) entries.push_back(std::move(entry));
        entry.clear();
        pending.clear();
        state = State::Between;
    };
    for (const NameRun& run : runs) {
        for (char16_t c : run.text) {
            if (run.resolved) {
                if (state != State::InResolved) {
                    close();
                    state = State::InResolved;
                }
                entry += c;
                continue;
            }
            const bool separator = c == u';';
            const bool space = c == u' ';
            switch (state) {
            case State::Between:
                if (!separator && !space) {
                    entry = c;
                    state = State::InTyped;
                }
                break;
            case State::InResolved:
                close();
                if (!separator && !space) {
                    entry = c;
                    state = State::InTyped;
                }
                break;
            case State::InTyped:
                if (separator)
                    close();
                else if (space) {
                    pending = c;
                    state = State::TypedSpaces;
                } else
                    entry += c;
                break;
            case State::TypedSpaces:
                if (separator)
                    close();
                else if (space)
                    pending += c;
                else {
                    entry += pending;
                    entry += c;
                    pending.clear();
                    state = State::InTyped;
                }
                break;
            }
        }
    }
    close();
    return entries;
}

bool CNameChoice::Resolve(const std::u16string& name)
{
    for (const FilterItem& item : chosen_)
        if (item.DispName == name) return false;
    for (const FilterItem& item : source_) {
        if (item.DispName == name) {
            chosen_.push_back(item);
            return true;
        }
    }
    // Source items are tried before patterns, so an item whose own name holds * or ? is chosen as
    // that item.
    if (patternsAllowed_ && name.find_first_of(u"?*") != std::u16string::npos) {
        chosen_.push_back({name, u"", -1});
        return true;
    }
    return false;
}

bool CNameChoice::CheckNames(const std::vector<std::u16string>& entries, bool quiet, const AskInvalidName& ask)
{
    chosen_.clear();
    bool cancelled = false;
    for (const std::u16string& entry : entries) {
        // Resolve stands first because its side effect fills chosen_: it has to run for quiet and
        // cancelled checks too.
        if (Resolve(entry) || quiet || cancelled) continue;
        std::u16string name = entry;
        for (;;) {
            const InvalidNameReply reply = ask(name);
            if (reply.choice == InvalidNameReply::Cancel) {
                cancelled = true;
                break;
            }
            if (reply.choice == InvalidNameReply::Remove) break;
            // The corrected text replaces the name, so a second failure asks about what the user
            // typed last.
            name = reply.name;
            if (Resolve(name)) break;
        }
    }
    return !cancelled;
}

} // namespace KELvo::Tally
