/*
 * Converts between stored string ACLs and the page's list of accounts, and writes one text to
 * several objects in a transaction. Reading and storing mirror each other: the special cases of an
 * empty text and an empty list must stay matched in both directions.
 */
#include "Components/Mmc/ServerConsole/Security/SecurityTexts.h"

#include "Components/Common/Security/StringAcl.h"

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

constexpr char16_t kEveryone[] = u"Everyone";

std::vector<TrusteeEntry> Entries(const std::u16string& text)
{
    Security::CStringACL acl;
    acl.Parse(text);
    std::vector<TrusteeEntry> entries;
    for (std::size_t i = 0; i < acl.GetCount(); ++i) {
        const Security::CStringACE& entry = *acl[i];
        // Entries of no type neither allow nor deny, so they get no row.
        if (entry.Type() == Security::ACE_TYPE_NONE) continue;
        entries.push_back({std::u16string(entry.Account().View()), entry.Type() == Security::ACE_TYPE_DENY, entry.Rights()});
    }
    return entries;
}

} // namespace

SecurityPageState ReadSecurityTexts(const std::vector<std::u16string>& texts, bool nested)
{
    SecurityPageState page;
    std::u16string value = texts.empty() ? std::u16string() : texts.front();
    for (std::size_t i = 1; i < texts.size(); ++i)
        if (texts[i] != texts.front()) page.differs = true;
    // Differing texts take the same path as an empty one: the list shows Everyone allowed, and
    // only the differs flag tells the two cases apart.
    if (page.differs) value.clear();
    if (value.empty()) {
        page.entries = {{kEveryone, false}};
    } else {
        page.entries = Entries(value);
        page.isProtected = true;
    }
    page.showProtection = nested;
    // At the top of the tree there is nothing to take rights from.
    if (!nested) page.isProtected = true;
    return page;
}

std::u16string SecurityTextToStore(const SecurityPageState& page, bool nested)
{
    if (nested && !page.isProtected) return {};
    // An empty list cannot become an empty text, since that would read back as Everyone allowed.
    if (page.entries.empty()) return std::u16string(u"!") + kEveryone;
    std::u16string text;
    for (const TrusteeEntry& entry : page.entries) {
        // The separator goes in only once something is written, so an allowed Sales and a denied
        // Guests, both with all rights, give "Sales, !Guests".
        if (!text.empty()) text += u", ";
        Security::CStringACE ace;
        ace.Set(entry.deny ? Security::ACE_TYPE_DENY : Security::ACE_TYPE_ALLOW, Bstr(entry.account), entry.rights);
        ace.AppendTo(text);
    }
    return text;
}

void StoreSecurityText(ISecurityTargets& targets, const std::u16string& text)
{
    // Begin stands outside the try: when it fails, no transaction is open and nothing is rolled
    // back.
    targets.Begin();
    try {
        if (!text.empty())
            for (std::size_t i = 0; i < targets.Count(); ++i) targets.Write(i, text);
        targets.Commit();
    } catch (const ComError&) {
        try {
            targets.Rollback();
        } catch (const ComError&) {
            // The store's refusal is the error to show.
        }
        // Raises the first error again, even when the rollback failed too, because the inner
        // handler has ended by now.
        throw;
    }
}

} // namespace KELvo::ServerConsole
