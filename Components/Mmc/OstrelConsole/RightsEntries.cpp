/*
 * Turns string ACLs into the rows of a rights page and the page's rows back into one string ACL.
 * Both directions go through a CStringACL: reading resolves each account to a SID, writing maps
 * each SID to an account again. The inherited flag set while the global text is read is what makes
 * writing leave those entries out. An account or SID that cannot be converted throws, so no
 * partial list or text is returned.
 */
#include "Components/Mmc/OstrelConsole/RightsEntries.h"

#include "Components/Common/Security/Identities.h"
#include "Components/Common/Security/StringAcl.h"
#include "Platform/Com/ErrorInfo.h"

namespace KELvo::OstrelConsole {

namespace {

using Platform::Bstr;

// The entries of one text, deny entries first as the descriptor the text stands for orders
// them, so the page lists them as they are checked.
std::vector<RightsEntry> ParseText(std::u16string_view text, bool inherited, bool dropNullSid)
{
    Security::CStringACL acl;
    acl.Parse(text);
    std::vector<RightsEntry> deny;
    std::vector<RightsEntry> allow;
    for (const auto& ace : acl.Entries()) {
        Bstr sid;
        if (!Security::AccountIDToStringSid(ace->Account().View(), &sid))
            throw Platform::ComError(Platform::E_FAIL, u"Invalid object ID: " + std::u16string(ace->Account().View()));
        // Compared after the conversion, so an identity mapped to the null SID is dropped as well.
        if (dropNullSid && sid.View() == kNullSid) continue;
        // Bits outside the five rights are cut off here and again on writing: 0x25 becomes 0x5,
        // view and listen.
        RightsEntry entry{std::u16string(sid.View()), ace->Type() == Security::ACE_TYPE_DENY, ace->Rights() & kRightsMask,
                          inherited};
        (entry.deny ? deny : allow).push_back(std::move(entry));
    }
    deny.insert(deny.end(), allow.begin(), allow.end());
    return deny;
}

} // namespace

std::vector<RightsEntry> EntriesFromTexts(std::u16string_view objectText, std::u16string_view globalText)
{
    std::vector<RightsEntry> entries = ParseText(objectText, false, !globalText.empty());
    if (!globalText.empty()) {
        // Null-SID entries of the global text itself are kept.
        std::vector<RightsEntry> global = ParseText(globalText, true, false);
        entries.insert(entries.end(), global.begin(), global.end());
    }
    return entries;
}

std::u16string TextFromEntries(const std::vector<RightsEntry>& entries)
{
    Security::CStringACL acl;
    for (const RightsEntry& entry : entries) {
        if (entry.inherited) continue;
        Bstr account;
        if (!Security::StringSidToAccountID(entry.sid, &account))
            throw Platform::ComError(Platform::E_FAIL, u"Invalid SID: " + entry.sid);
        RCPtr::Ptr<Security::CStringACE> ace(new Security::CStringACE);
        ace->Set(entry.deny ? Security::ACE_TYPE_DENY : Security::ACE_TYPE_ALLOW, std::move(account), entry.mask & kRightsMask);
        acl.Entries().Add(ace);
    }
    std::u16string text;
    acl.AppendTo(text);
    return text;
}

} // namespace KELvo::OstrelConsole
