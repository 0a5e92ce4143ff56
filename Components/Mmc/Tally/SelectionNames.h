// The names of the selection dialog without its window: how the text of its name box falls
// into entries, and how an entry becomes a chosen item (a source item or a pattern).
#pragma once
#include "Components/Mmc/Tally/FilterSettings.h"

#include <functional>
#include <string>
#include <vector>

namespace KELvo::Tally {

// A stretch of the name box's text: either a resolved name (shown underlined and protected)
// or text typed by hand.
struct NameRun {
    std::u16string text;
    bool resolved = false;
};

// The entries of the name box, in order. A resolved run is one entry whatever it holds
// (two resolved runs side by side are one entry); typed text is split at ";" and spaces,
// losing leading and trailing spaces but keeping inner ones ("a b" stays one entry).
std::vector<std::u16string> TokenizeNames(const std::vector<NameRun>& runs);

// What the user answered about a name that matches nothing.
struct InvalidNameReply {
    enum Choice { Correct, Remove, Cancel } choice = Cancel;
    std::u16string name; // the text of the dialog's name box when it closed
};
using AskInvalidName = std::function<InvalidNameReply(const std::u16string& name)>;

// The chosen items of one selection dialog, over the list it chooses from.
class CNameChoice {
public:
    CNameChoice(const ItemList& source, bool patternsAllowed) : source_(source), patternsAllowed_(patternsAllowed) {}

    // Makes the name a chosen item: false when an item of that exact name is chosen already,
    // or it is neither a source item's name nor (patterns allowed) a pattern with * or ?.
    bool Resolve(const std::u16string& name);

    // Chooses the entries again from the start. An entry that does not resolve is dropped
    // when `quiet`; otherwise `ask` is asked about it (again while a corrected name still
    // fails), and after a Cancel the rest are only resolved, not asked about. False when
    // the check was cancelled.
    bool CheckNames(const std::vector<std::u16string>& entries, bool quiet, const AskInvalidName& ask);

    const ItemList& Chosen() const { return chosen_; }
    bool PatternsAllowed() const { return patternsAllowed_; }
    void SetPatternsAllowed(bool allowed) { patternsAllowed_ = allowed; }

private:
    const ItemList& source_;
    bool patternsAllowed_;
    ItemList chosen_;
};

} // namespace KELvo::Tally
