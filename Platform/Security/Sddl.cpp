/*
 * Turns SDDL text into a SecurityDescriptor and back. ParseSddl walks the text with one position,
 * which the list and entry parsers take by reference and move forward; malformed text ends the
 * walk with an exception, so no half-filled descriptor is returned. ToSddl appends the requested
 * parts in a fixed order. Both directions read the same tables, so a right or entry flag added
 * there reaches parsing and printing together.
 */
#include "Platform/Security/Sddl.h"

#include "Platform/Security/Error.h"
#include "Platform/Security/Numbers.h"

#include <cstdio>
#include <initializer_list>
#include <span>

namespace Platform::Security {
namespace {

// ParsePairs compares exactly two characters at a time, so a name of any other length would never
// match.
struct Named {
    std::string_view name;
    AccessMask mask;
};

// Whole rights sets of files and keys: printed when a mask is exactly one of them.
constexpr Named kCompositeRights[] = {
    {"FA", 0x1F01FF}, {"FR", 0x120089}, {"FW", 0x120116}, {"FX", 0x1200A0},
    {"KA", 0xF003F},  {"KR", 0x20019},  {"KW", 0x20006},  {"KX", 0x20019},
};

// Single rights, in the order they are printed.
constexpr Named kRights[] = {
    {"GA", GENERIC_ALL}, {"GR", GENERIC_READ}, {"GW", GENERIC_WRITE}, {"GX", GENERIC_EXECUTE},
    {"RC", 0x20000},     {"SD", 0x10000},      {"WD", 0x40000},       {"WO", 0x80000},
    {"RP", 0x10},        {"WP", 0x20},         {"CC", 0x1},           {"DC", 0x2},
    {"LC", 0x4},         {"SW", 0x8},          {"LO", 0x80},          {"DT", 0x40},
    {"CR", 0x100},
};

constexpr Named kEntryFlags[] = {
    {"OI", OBJECT_INHERIT_ACE}, {"CI", CONTAINER_INHERIT_ACE}, {"NP", NO_PROPAGATE_INHERIT_ACE},
    {"IO", INHERIT_ONLY_ACE},   {"ID", INHERITED_ACE},         {"SA", SUCCESSFUL_ACCESS_ACE_FLAG},
    {"FA", FAILED_ACCESS_ACE_FLAG},
};

// The control bits behind P, AR and AI differ between the two lists; passing them as a set lets
// one parser and one printer serve both.
struct ListBits {
    std::uint16_t protectedBit, requiredBit, inheritedBit;
};
constexpr ListBits kDaclBits{SE_DACL_PROTECTED, SE_DACL_AUTO_INHERIT_REQ, SE_DACL_AUTO_INHERITED};
constexpr ListBits kSaclBits{SE_SACL_PROTECTED, SE_SACL_AUTO_INHERIT_REQ, SE_SACL_AUTO_INHERITED};

[[noreturn]] void Bad(std::string_view why)
{
    throw SecurityError(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), JoinText({"Invalid security descriptor text: ", why}));
}

// The colon keeps letters inside a trustee from ending it: in "O:S-1-5-18D:" the S is followed by
// '-', while the D with its colon starts the next part.
bool StartsPart(std::string_view text, std::size_t at)
{
    if (at + 1 >= text.size() || text[at + 1] != ':')
        return false;
    char c = text[at];
    return c == 'O' || c == 'G' || c == 'D' || c == 'S';
}

Sid ParseTrustee(std::string_view text)
{
    std::string why;
    if (auto sid = Sid::TryParse(text, &why))
        return *sid;
    // The text ends up in an error message, so it is cut to 100 characters and its control
    // characters become '?', which keeps line breaks out.
    std::string shown(text.substr(0, 100));
    for (auto& c : shown)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    throw SecurityError(HRESULT_FROM_WIN32(ERROR_INVALID_SID), JoinText({"Invalid trustee \"", shown, "\": ", why}));
}

// The bits of a run of letter pairs, each named in one of the tables.
std::uint32_t ParsePairs(std::string_view text, std::initializer_list<std::span<const Named>> tables, const char* what)
{
    // An odd length would leave a lone letter at the end; past this check, substr yields two
    // characters on every round.
    if (text.size() % 2 != 0)
        Bad(what);
    std::uint32_t bits = 0;
    for (std::size_t at = 0; at < text.size(); at += 2) {
        const Named* found = nullptr;
        for (auto table : tables)
            for (const auto& n : table)
                if (!found && text.substr(at, 2) == n.name)
                    found = &n;
        if (!found)
            Bad(what);
        // Repeating a name changes nothing, since bits are only added: "RCSD" gives 0x20000 |
        // 0x10000 = 0x30000, and so does "RCSDRC".
        bits |= found->mask;
    }
    return bits;
}

// The first character picks the form: the pair names all start with a letter, so a leading digit
// means a number. An empty field is the mask 0, which RightsToSddl prints as nothing in turn.
AccessMask ParseRights(std::string_view text)
{
    if (text.empty())
        return 0;
    std::uint64_t v = 0;
    // A bare "0x" is too short for this branch; it goes on to the decimal one, which refuses the
    // x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (!Detail::ParseHex(text.substr(2), 0xFFFFFFFFu, &v))
            Bad("a rights mask is not a hexadecimal number of 32 bits");
        return static_cast<AccessMask>(v);
    }
    if (text[0] >= '0' && text[0] <= '9') {
        if (!Detail::ParseDecimal(text, 0xFFFFFFFFu, &v))
            Bad("a rights mask is not a number of 32 bits");
        return static_cast<AccessMask>(v);
    }
    return ParsePairs(text, {kRights, kCompositeRights}, "an entry names an unknown right");
}

// One "(...)" entry starting at text[at] == '('; moves at past it.
Ace ParseEntry(std::string_view text, std::size_t& at, bool system)
{
    std::size_t close = text.find(')', at);
    if (close == std::string_view::npos)
        Bad("an entry is not closed");
    // For "(A;OICI;FA;;;BA)" the body is what stands between the parentheses, and the fields
    // become A, OICI, FA, two empty ones and BA.
    std::string_view body = text.substr(at + 1, close - at - 1);
    at = close + 1;
    std::string_view fields[6];
    std::size_t n = 0, start = 0;
    while (true) {
        std::size_t semi = body.find(';', start);
        // Checked before the store, because a seventh field would land beyond the array.
        if (n == 6)
            Bad("an entry has more than six fields");
        fields[n++] = body.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
        if (semi == std::string_view::npos)
            break;
        start = semi + 1;
    }
    if (n != 6)
        Bad("an entry has fewer than six fields");
    Ace ace;
    if (fields[0] == "A" && !system)
        ace.type = AceType::Allow;
    else if (fields[0] == "D" && !system)
        ace.type = AceType::Deny;
    else if (fields[0] == "AU" && system)
        ace.type = AceType::Audit;
    else
        Bad(system ? "an entry of the audit list is not an audit entry" : "an entry of the access list is neither A nor D");
    ace.flags = static_cast<std::uint8_t>(ParsePairs(fields[1], {kEntryFlags}, "an entry names an unknown flag"));
    ace.mask = ParseRights(fields[2]);
    if (!fields[3].empty() || !fields[4].empty())
        Bad("object-type entries are not supported");
    if (fields[5].empty())
        Bad("an entry names no trustee");
    ace.sid = ParseTrustee(fields[5]);
    return ace;
}

// Flags and entries of "D:" or "S:", from at up to the next part.
void ParseList(std::string_view text, std::size_t& at, bool system, SecurityDescriptor& d)
{
    const ListBits& bits = system ? kSaclBits : kDaclBits;
    bool nullList = false;
    // Testing for a new part first lets "D:S:" end an empty DACL instead of taking the S for an
    // unknown flag. Flags may come in any order and may repeat.
    while (at < text.size() && text[at] != '(' && !StartsPart(text, at)) {
        std::string_view rest = text.substr(at);
        if (rest.starts_with("NO_ACCESS_CONTROL") && !system) {
            nullList = true;
            at += 17;
        } else if (rest.starts_with("P")) {
            d.control |= bits.protectedBit;
            at += 1;
        } else if (rest.starts_with("AR")) {
            d.control |= bits.requiredBit;
            at += 2;
        } else if (rest.starts_with("AI")) {
            d.control |= bits.inheritedBit;
            at += 2;
        } else {
            Bad("a list has an unknown flag");
        }
    }
    // Without entries this stays an empty list and is stored as one. By the Windows rules an empty
    // DACL grants nothing, while a null one grants everything, so the two must not be merged.
    Acl acl;
    while (at < text.size() && text[at] == '(')
        acl.push_back(ParseEntry(text, at, system));
    // Flags are taken only before the entries: in "D:(A;;GA;;;WD)P" the P is refused here.
    if (at < text.size() && !StartsPart(text, at))
        Bad("text follows the entries of a list");
    if (nullList) {
        if (!acl.empty())
            Bad("a null access list has entries");
        // The null list is recorded by this bit with d.dacl left unset; ToSddl recognizes it by
        // the same combination.
        d.control |= SE_DACL_PRESENT;
    } else if (system) {
        d.sacl = std::move(acl);
    } else {
        d.dacl = std::move(acl);
    }
}

// Sid::TryParse takes the two-letter name as well as the full text, so either form reads back as
// the same SID.
std::string Trustee(const Sid& sid)
{
    std::string_view alias = sid.Alias();
    return alias.empty() ? sid.ToString() : std::string(alias);
}

// A null acl stands for the explicit null list. Flags go out first because ParseList accepts none
// after an entry.
void PrintList(std::string& out, const Acl* acl, std::uint16_t control, const ListBits& bits)
{
    if (control & bits.protectedBit)
        out += 'P';
    if (control & bits.requiredBit)
        out += "AR";
    if (control & bits.inheritedBit)
        out += "AI";
    if (!acl) {
        out += "NO_ACCESS_CONTROL";
        return;
    }
    for (const Ace& ace : *acl) {
        out += '(';
        out += ace.type == AceType::Allow ? "A" : ace.type == AceType::Deny ? "D" : "AU";
        out += ';';
        for (const auto& f : kEntryFlags)
            if (ace.flags & f.mask)
                out += f.name;
        out += ';';
        out += RightsToSddl(ace.mask);
        // Ends the rights field and leaves both object-type fields empty, as ParseEntry demands.
        out += ";;;";
        out += Trustee(ace.sid);
        out += ')';
    }
}

} // namespace

std::string RightsToSddl(AccessMask mask)
{
    // The first match wins: KR and KX share 0x20019, so a mask read from "KX" prints as "KR".
    for (const auto& r : kCompositeRights)
        if (mask == r.mask)
            return std::string(r.name);
    std::string out;
    AccessMask left = mask;
    for (const auto& r : kRights)
        if (left & r.mask) {
            out += r.name;
            left &= ~r.mask;
        }
    if (left == 0)
        return out;
    // Some bit has no letters, so the pairs gathered so far are dropped and the whole mask is
    // printed. For 0x120088, RC, SW and LO would leave 0x100000 unnamed, and the result is
    // "0x120088".
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", mask);
    return buf;
}

// Empty text gives a default descriptor. The parts may come in any order, though ToSddl writes
// them in just one.
SecurityDescriptor ParseSddl(std::string_view text)
{
    SecurityDescriptor d;
    bool seen[4] = {};
    std::size_t at = 0;
    while (at < text.size()) {
        if (!StartsPart(text, at))
            Bad("a part does not start with O:, G:, D: or S:");
        char part = text[at];
        int index = part == 'O' ? 0 : part == 'G' ? 1 : part == 'D' ? 2 : 3;
        if (seen[index])
            Bad("a part appears twice");
        seen[index] = true;
        at += 2;
        if (part == 'O' || part == 'G') {
            std::size_t end = at;
            // A trustee has no end mark of its own, so it runs to the next part or the end of the
            // text: "O:BAG:SY" yields BA, then the group SY.
            while (end < text.size() && !StartsPart(text, end))
                ++end;
            if (end == at)
                Bad("an owner or group names no trustee");
            (part == 'O' ? d.owner : d.group) = ParseTrustee(text.substr(at, end - at));
            at = end;
        } else {
            ParseList(text, at, part == 'S', d);
        }
    }
    return d;
}

std::string ToSddl(const SecurityDescriptor& d, std::uint32_t parts)
{
    std::string out;
    if ((parts & OWNER_SECURITY_INFORMATION) && d.owner)
        out += "O:" + Trustee(*d.owner);
    if ((parts & GROUP_SECURITY_INFORMATION) && d.group)
        out += "G:" + Trustee(*d.group);
    // With neither a list nor the control bit, no "D:" is written, which keeps a missing DACL
    // distinct from a null one.
    if ((parts & DACL_SECURITY_INFORMATION) && (d.dacl || (d.control & SE_DACL_PRESENT))) {
        out += "D:";
        PrintList(out, d.dacl ? &*d.dacl : nullptr, d.control, kDaclBits);
    }
    if ((parts & SACL_SECURITY_INFORMATION) && d.sacl) {
        out += "S:";
        PrintList(out, &*d.sacl, d.control, kSaclBits);
    }
    return out;
}

} // namespace Platform::Security
