/*
 * Translates recording rights between public masks, letters, descriptor text and entry lists, and
 * edits those lists. Nothing here keeps state: an edit builds a new list, so a descriptor changes
 * only when the caller stores the result. EditRights is the centre: it puts an object's own
 * entries first and the inherited global ones last, and DefaultGlobalRights builds its list
 * through it one account at a time. Text passes through SIDs in both directions, as entries hold
 * accounts only as SIDs.
 */
#include "Components/Ostrel/OstrelStore/RightsEditor.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Security/Identities.h"
#include "Components/Common/Security/StringAcl.h"
#include "Platform/Registry/Key.h"

#include <algorithm>

namespace KELvo::Ostrel {

namespace Sec = Platform::Security;

namespace {

struct Pair {
    std::int32_t publicBit;
    std::uint32_t letter;
};
// The two numberings differ, so a mask cannot simply be cast: public 4 is delete, while letter 4
// is X, listen. C has no pair and so never reaches a public mask.
constexpr Pair kPairs[] = {
    {kPublicView, kLetterR},
    {kPublicListen, kLetterX},
    {kPublicDelete, kLetterD},
    {kPublicChange, kLetterW},
};

} // namespace

// Mask 3 (view and listen) gives R | X = 0x5; mask 8 gives W = 0x2.
std::uint32_t PublicToLetters(std::int32_t publicMask)
{
    std::uint32_t letters = 0;
    for (const Pair& p : kPairs)
        if (publicMask & p.publicBit) letters |= p.letter;
    return letters;
}

std::int32_t LettersToPublic(std::uint32_t letters)
{
    std::int32_t mask = 0;
    for (const Pair& p : kPairs)
        if (letters & p.letter) mask |= p.publicBit;
    return mask;
}

Sec::Sid AccountSid(std::string_view stringSid)
{
    std::optional<Sec::Sid> sid = Sec::Sid::TryParse(stringSid);
    if (!sid)
        ThrowComErrorDescription(Platform::E_FAIL,
                                 std::string_view("Assertion failed - ::ConvertStringSidToSid(stringSid, & m_pSid)"));
    return *sid;
}

std::optional<RecordingAcl> EditRights(const RecordingAcl* base, const RecordingAcl* current, const Sec::Sid& sid,
                                       std::uint32_t letters, RightsEdit mode)
{
    const Sec::AceType type = mode == RightsEdit::Deny ? Sec::AceType::Deny : Sec::AceType::Allow;
    // Remove skips this test and therefore always returns a list, which callers that dereference
    // the result at once rely on.
    if (mode != RightsEdit::Remove) {
        // An edit replaces the account's entry instead of adding to it: with R held, allowing X
        // leaves X alone. An entry of the other type stays, so allowing does not lift a deny.
        std::uint32_t held = 0;
        if (current)
            for (const RecordingAce& e : *current)
                if (!e.inherited && e.type == type && e.sid == sid) {
                    held = e.letters;
                    break;
                }
        if (held == letters) return std::nullopt;
    }

    RecordingAcl out;
    out.reserve((current ? current->size() : 0) + (base ? base->size() : 0) + 1);
    if (mode == RightsEdit::Deny) out.push_back({Sec::AceType::Deny, sid, letters, false});
    if (current)
        for (const RecordingAce& e : *current) {
            // Inherited entries of the current list may stem from an older global descriptor; base
            // is appended afresh below.
            if (e.inherited) continue;
            if (e.sid == sid && (mode == RightsEdit::Remove || e.type == type)) continue;
            out.push_back(e);
        }
    if (mode == RightsEdit::Allow) out.push_back({Sec::AceType::Allow, sid, letters, false});
    if (base)
        for (RecordingAce e : *base) {
            e.inherited = true;
            out.push_back(std::move(e));
        }
    return out;
}

RecordingAcl ParseRightsText(std::u16string_view text)
{
    Security::CStringACL acl;
    acl.Parse(text);
    RecordingAcl out;
    out.reserve(acl.GetCount());
    for (const auto& entry : acl.Entries()) {
        Platform::Bstr sid;
        if (!Security::AccountIDToStringSid(entry->Account().View(), &sid))
            ThrowComErrorFormat(Platform::E_FAIL, u"Invalid object ID: %1", entry->Account());
        out.push_back({entry->Type() == Security::ACE_TYPE_DENY ? Sec::AceType::Deny : Sec::AceType::Allow,
                       AccountSid(Platform::Utf16ToUtf8(sid.View())), entry->Rights(), false});
    }
    return out;
}

std::u16string RightsText(const RecordingAcl& entries)
{
    std::u16string text;
    for (const RecordingAce& e : entries) {
        // Inherited entries stay out of the text, so a global change needs no rewrite of each
        // object's stored row.
        if (e.inherited) continue;
        if (!text.empty()) text += u", ";
        if (e.type == Sec::AceType::Deny) text += u'!';
        Platform::Bstr account;
        Security::StringSidToAccountID(Platform::Utf8ToUtf16(e.sid.ToString()), &account);
        text += account.View();
        // An entry with no letters is written with empty parentheses, as leaving them out would
        // mean all five.
        const std::uint32_t letters = e.letters & Security::RIGHTS_ALL;
        if (letters != Security::RIGHTS_ALL) {
            text += u'(';
            for (const auto& right : Security::kRights)
                if (letters & right.mask) text += right.letter;
            text += u')';
        }
    }
    return text;
}

std::optional<RecordingAcl> DefaultGlobalRights()
{
    namespace Reg = Platform::Registry;
    Reg::Key roles;
    std::string value;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine)
                .Open("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Roles", roles, Reg::KEY_READ) != 0 ||
        roles.QueryString("OstrelUsers", value) != 0)
        return std::nullopt;
    value.resize(std::min<std::size_t>(value.size(), 1024));

    std::optional<RecordingAcl> global;
    const std::uint32_t letters = PublicToLetters(kPublicView | kPublicListen);
    std::size_t pos = 0;
    // For "A, B" the first token ends at 1 and pos becomes 2; the blank moves it to 3, token B
    // ends at 4, and pos 5 ends the loop.
    for (bool first = true; pos <= value.size(); first = false) {
        if (!first)
            while (pos < value.size() && value[pos] == ' ') ++pos;
        const std::size_t end = std::min(value.find(',', pos), value.size());
        const std::string token = value.substr(pos, end - pos);
        if (token.empty()) break;
        pos = end + 1;
        Platform::Bstr sid;
        if (!Security::AccountIDToStringSid(Platform::Utf8ToUtf16(token), &sid)) continue;
        const std::optional<Sec::Sid> account = Sec::Sid::TryParse(Platform::Utf16ToUtf8(sid.View()));
        if (!account) continue;
        // A repeated account already holds these letters, so EditRights gives nullopt and the list
        // stays as it is.
        if (auto edited = EditRights(nullptr, global ? &*global : nullptr, *account, letters, RightsEdit::Allow))
            global = std::move(edited);
    }
    return global;
}

Sec::Acl ToAcl(const RecordingAcl& entries)
{
    Sec::Acl acl;
    acl.reserve(entries.size());
    // The inherited mark is dropped here; from now on only the position tells own entries from
    // global ones.
    for (const RecordingAce& e : entries) acl.push_back({e.type, e.sid, e.letters});
    return acl;
}

} // namespace KELvo::Ostrel
