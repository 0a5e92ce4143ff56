/*
 * Keeps the page state read from the stored texts and changes it only where editing is allowed.
 * Each real change sets one modified flag, which decides whether Changes yields a text at all;
 * after the caller has written that text, Stored reads it back and clears the flag.
 */
#include "Components/Mmc/ServerConsole/Security/SecurityPageModel.h"

#include "Components/Common/Module/StringHelpers.h"

namespace KELvo::ServerConsole {

CSecurityPageModel::CSecurityPageModel(const std::vector<std::u16string>& texts, bool nested)
    : page_(ReadSecurityTexts(texts, nested)), nested_(nested)
{
}

std::optional<std::size_t> CSecurityPageModel::Add(const std::vector<std::u16string>& accounts)
{
    if (!page_.isProtected || accounts.empty()) return std::nullopt;
    std::optional<std::size_t> first;
    for (const std::u16string& account : accounts) {
        if (account.empty()) continue;
        // A linear search ignoring case; when it runs to the end, at is also the index the new
        // entry gets. With only Everyone listed, adding "everyone" and "Sales" appends Sales at
        // index 1 and returns 0. An account already listed keeps its Allow or Deny.
        std::size_t at = 0;
        while (at < page_.entries.size() && !BstrEqualsNoCase(std::u16string_view(page_.entries[at].account), std::u16string_view(account))) ++at;
        if (at == page_.entries.size()) {
            page_.entries.push_back({account, false});
            modified_ = true;
        }
        if (!first) first = at;
    }
    return first;
}

void CSecurityPageModel::Remove(std::size_t index)
{
    if (!Editable(index)) return;
    page_.entries.erase(page_.entries.begin() + static_cast<std::ptrdiff_t>(index));
    modified_ = true;
}

void CSecurityPageModel::SetDenied(std::size_t index, bool deny)
{
    // Choosing the state the entry already has must not mark the page modified.
    if (!Editable(index) || page_.entries[index].deny == deny) return;
    page_.entries[index].deny = deny;
    modified_ = true;
}

void CSecurityPageModel::SetProtected(bool on)
{
    if (!page_.showProtection || page_.isProtected == on) return;
    page_.isProtected = on;
    modified_ = true;
}

std::optional<std::u16string> CSecurityPageModel::Changes() const
{
    // The flag is not taken back when an edit is undone by hand. An empty text is a real result,
    // different from nothing: it stands for an unprotected nested object.
    if (!modified_) return std::nullopt;
    return SecurityTextToStore(page_, nested_);
}

void CSecurityPageModel::Stored(const std::u16string& text)
{
    page_ = ReadSecurityTexts({text}, nested_);
    modified_ = false;
}

} // namespace KELvo::ServerConsole
