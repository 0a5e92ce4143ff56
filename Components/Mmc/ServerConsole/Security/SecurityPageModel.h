// What the access-control page edits, without its window: the accounts allowed or denied the
// one right, Add and Remove, Allow and Deny of an entry, and the switch that takes the rights
// from above (nested objects only; while it is on the list is not the object's own and cannot
// be edited). A page left untouched stores nothing, so several objects whose texts differ
// keep them.
#pragma once
#include "Components/Mmc/ServerConsole/Security/SecurityTexts.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::ServerConsole {

class CSecurityPageModel {
public:
    // The stored texts of the objects edited. Raises E_FAIL for a text that is not a string ACL.
    CSecurityPageModel(const std::vector<std::u16string>& texts, bool nested);

    const SecurityPageState& State() const { return page_; }
    const std::vector<TrusteeEntry>& Entries() const { return page_.entries; }
    bool Nested() const { return nested_; }
    bool Modified() const { return modified_; }
    // The list, Add, Remove, Allow and Deny take input.
    bool ListEditable() const { return page_.isProtected; }

    // Appends, allowed, the accounts not listed yet (case does not matter to the directory);
    // returns the index of the first account given, or nothing when none was.
    std::optional<std::size_t> Add(const std::vector<std::u16string>& accounts);
    void Remove(std::size_t index);
    void SetDenied(std::size_t index, bool deny);
    // On: the list is the object's own. Only nested objects have the switch; the list it
    // starts with is the one shown.
    void SetProtected(bool on);

    // The text to store, or nothing when the page was left as it was read.
    std::optional<std::u16string> Changes() const;
    // The text was stored: the page shows it as it reads back and is unmodified.
    void Stored(const std::u16string& text);

private:
    bool Editable(std::size_t index) const { return page_.isProtected && index < page_.entries.size(); }

    SecurityPageState page_;
    bool nested_;
    bool modified_ = false;
};

} // namespace KELvo::ServerConsole
