/*
 * Converts SIDs between text, binary form and an authority with its sub-authorities. The Try
 * functions check the limits themselves and answer nothing on malformed input; Parse and FromBytes
 * wrap them and raise instead. All paths end in the same constructors, which check the limits
 * again for direct callers. One table of two-letter names serves both parsing and Alias.
 */
#include "Platform/Security/Sid.h"

#include "Platform/Security/Error.h"
#include "Platform/Security/Numbers.h"

#include <algorithm>
#include <cstdio>

namespace Platform::Security {
using Detail::ParseDecimal;
using Detail::ParseHex;

namespace {

constexpr std::uint32_t kUnixAuthority = 22;

struct Abbreviation {
    const char* name;
    std::uint64_t authority;
    std::initializer_list<std::uint32_t> subs;
};

// Alias returns the first row that matches and TryParse the first name, so names and SIDs must
// both stay unique for the two to undo each other.
const Abbreviation kAbbreviations[] = {
    {"WD", 1, {0}},      {"CO", 3, {0}},  {"CG", 3, {1}},  {"NU", 5, {2}},
    {"IU", 5, {4}},      {"AN", 5, {7}},  {"AU", 5, {11}}, {"SY", 5, {18}},
    {"LS", 5, {19}},     {"NS", 5, {20}}, {"BA", 5, {32, 544}}, {"BU", 5, {32, 545}},
};

// Lets a parser give its reason and its empty answer in one return; why may be null when the
// caller wants no reason.
std::optional<Sid> Fail(std::string* why, std::string reason)
{
    if (why)
        *why = std::move(reason);
    return std::nullopt;
}

void Check(std::uint64_t authority, std::size_t count)
{
    if (authority > Sid::kMaxAuthority)
        throw SecurityError(HRESULT_FROM_WIN32(ERROR_INVALID_SID), "The SID authority exceeds 48 bits");
    if (count > Sid::kMaxSubAuthorities)
        throw SecurityError(HRESULT_FROM_WIN32(ERROR_INVALID_SID), "A SID has at most 15 sub-authorities");
}

} // namespace

// The braces make a list holding the single value 0; parentheses would make an empty list, and the
// SID would print as "S-1-0".
Sid::Sid() : authority_(0), subs_{0} {}

Sid::Sid(std::uint64_t authority, std::initializer_list<std::uint32_t> subAuthorities)
    : authority_(authority), subs_(subAuthorities)
{
    Check(authority_, subs_.size());
}

Sid::Sid(std::uint64_t authority, std::span<const std::uint32_t> subAuthorities)
    : authority_(authority), subs_(subAuthorities.begin(), subAuthorities.end())
{
    Check(authority_, subs_.size());
}

std::optional<Sid> Sid::TryParse(std::string_view text, std::string* why)
{
    // The names match in upper case only, while the S of the long form may be of either case.
    for (const auto& a : kAbbreviations)
        if (text == a.name)
            return Sid(a.authority, a.subs);
    if (text.size() < 2 || (text[0] != 'S' && text[0] != 's') || text[1] != '-')
        return Fail(why, "it does not start with \"S-\"");
    // "S-1-5-32-544" splits into "1", "5", "32" and "544": the revision, the authority, then the
    // sub-authorities.
    std::vector<std::string_view> parts;
    std::size_t start = 2;
    while (true) {
        std::size_t dash = text.find('-', start);
        parts.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos)
            break;
        start = dash + 1;
        // Stops a text with very many dashes early, before all of it is split.
        if (parts.size() > 2 + kMaxSubAuthorities)
            return Fail(why, "it has more than 15 sub-authorities");
    }
    // Compared as text, so "01" is refused too.
    if (parts[0] != "1")
        return Fail(why, "the revision is not 1");
    if (parts.size() < 2)
        return Fail(why, "the identifier authority is missing");
    std::uint64_t authority = 0;
    std::string_view a = parts[1];
    // ParseHex wants the digits without their prefix. A bare "0x" goes to ParseDecimal, which
    // refuses the x.
    bool ok = a.size() > 2 && (a.substr(0, 2) == "0x" || a.substr(0, 2) == "0X") ? ParseHex(a.substr(2), kMaxAuthority, &authority)
                                                                                  : ParseDecimal(a, kMaxAuthority, &authority);
    if (!ok)
        return Fail(why, "the identifier authority is not a number of at most 48 bits");
    // Exactly 16 sub-authorities make 18 parts, and the loop breaks off at the last one before its
    // own count check, so they are caught here.
    if (parts.size() - 2 > kMaxSubAuthorities)
        return Fail(why, "it has more than 15 sub-authorities");
    std::vector<std::uint32_t> subs;
    for (std::size_t i = 2; i < parts.size(); ++i) {
        std::uint64_t v = 0;
        // An empty part fails as well, so "S-1-5-" is refused, while "S-1-5" passes with no
        // sub-authorities. The message counts from one: index 2 is sub-authority 1.
        if (!ParseDecimal(parts[i], 0xFFFFFFFFu, &v))
            return Fail(why, JoinText({"sub-authority ", std::to_string(i - 1), " is not a 32-bit number"}));
        subs.push_back(static_cast<std::uint32_t>(v));
    }
    return Sid(authority, std::span<const std::uint32_t>(subs));
}

Sid Sid::Parse(std::string_view text)
{
    std::string why;
    if (auto sid = TryParse(text, &why))
        return *sid;
    std::string shown(text.substr(0, 200));
    for (auto& c : shown)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    throw SecurityError(HRESULT_FROM_WIN32(ERROR_INVALID_SID), JoinText({"Invalid SID \"", shown, "\": ", why}));
}

// Bytes after the SID are ignored; *used tells the caller where to go on and is left untouched on
// failure.
std::optional<Sid> Sid::TryFromBytes(std::span<const std::uint8_t> bytes, std::size_t* used)
{
    if (bytes.size() < 8 || bytes[0] != 1 || bytes[1] > kMaxSubAuthorities)
        return std::nullopt;
    // The count byte fixes the length: two sub-authorities make 8 + 4 * 2 = 16 bytes.
    std::size_t length = 8 + 4 * std::size_t{bytes[1]};
    if (bytes.size() < length)
        return std::nullopt;
    std::uint64_t authority = 0;
    for (std::size_t i = 2; i < 8; ++i)
        authority = (authority << 8) | bytes[i];
    std::vector<std::uint32_t> subs;
    // The lowest byte comes first: 20 02 00 00 in hex is 0x220, or 544. Each byte is widened to
    // unsigned before shifting, since a shift by 24 could otherwise run into the sign bit of an
    // int.
    for (std::size_t at = 8; at < length; at += 4)
        subs.push_back(std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
                       std::uint32_t{bytes[at + 3]} << 24);
    if (used)
        *used = length;
    return Sid(authority, std::span<const std::uint32_t>(subs));
}

Sid Sid::FromBytes(std::span<const std::uint8_t> bytes)
{
    std::size_t used = 0;
    auto sid = TryFromBytes(bytes, &used);
    // Leftover bytes are an error here, unlike in TryFromBytes.
    if (!sid || used != bytes.size())
        throw SecurityError(HRESULT_FROM_WIN32(ERROR_INVALID_SID), "The bytes are not one binary SID");
    return *sid;
}

// Appends without clearing, so several SIDs can go into one buffer. The constructors hold the
// count to 15, so it fits its byte.
void Sid::AppendBytes(std::vector<std::uint8_t>& out) const
{
    out.push_back(1);
    out.push_back(static_cast<std::uint8_t>(subs_.size()));
    for (int shift = 40; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(authority_ >> shift));
    for (auto s : subs_)
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<std::uint8_t>(s >> shift));
}

std::vector<std::uint8_t> Sid::Bytes() const
{
    std::vector<std::uint8_t> out;
    out.reserve(Length());
    AppendBytes(out);
    return out;
}

std::string_view Sid::Alias() const
{
    // The four-iterator form of std::equal compares lengths too, so S-1-5-32 does not pass for BA.
    // The view returned points at a string literal and outlives the Sid.
    for (const auto& a : kAbbreviations)
        if (authority_ == a.authority && std::equal(subs_.begin(), subs_.end(), a.subs.begin(), a.subs.end()))
            return a.name;
    return {};
}

// User 1000 becomes S-1-22-1-1000; the 1 marks a user and the 2 in UnixGroup a group, which keeps
// equal numbers apart.
Sid Sid::UnixUser(uid_t uid)
{
    return Sid(kUnixAuthority, {1, static_cast<std::uint32_t>(uid)});
}

Sid Sid::UnixGroup(gid_t gid)
{
    return Sid(kUnixAuthority, {2, static_cast<std::uint32_t>(gid)});
}

// Undoes UnixUser and needs exactly two sub-authorities, so a group's SID or a longer one gives
// nothing.
std::optional<uid_t> Sid::UnixUid() const
{
    if (authority_ == kUnixAuthority && subs_.size() == 2 && subs_[0] == 1)
        return static_cast<uid_t>(subs_[1]);
    return std::nullopt;
}

std::optional<gid_t> Sid::UnixGid() const
{
    if (authority_ == kUnixAuthority && subs_.size() == 2 && subs_[0] == 2)
        return static_cast<gid_t>(subs_[1]);
    return std::nullopt;
}

std::string Sid::ToString() const
{
    std::string out = "S-1-";
    // Authorities above 32 bits are printed as twelve hexadecimal digits, 0x100000000 as
    // "0x000100000000"; TryParse reads both forms back.
    if (authority_ <= 0xFFFFFFFFu) {
        out += std::to_string(authority_);
    } else {
        char buf[24];
        std::snprintf(buf, sizeof buf, "0x%012llX", static_cast<unsigned long long>(authority_));
        out += buf;
    }
    for (auto s : subs_) {
        out += '-';
        out += std::to_string(s);
    }
    return out;
}

namespace WellKnown {
Sid Null() { return Sid(0, {0}); }
// From here on each SID has its row in kAbbreviations with the same numbers, so Alias names it; a
// change in one place needs the other. Null has no row and prints in full.
Sid Everyone() { return Sid(1, {0}); }
Sid CreatorOwner() { return Sid(3, {0}); }
Sid CreatorGroup() { return Sid(3, {1}); }
Sid Network() { return Sid(5, {2}); }
Sid Interactive() { return Sid(5, {4}); }
Sid Anonymous() { return Sid(5, {7}); }
Sid AuthenticatedUsers() { return Sid(5, {11}); }
Sid LocalSystem() { return Sid(5, {18}); }
Sid LocalService() { return Sid(5, {19}); }
Sid NetworkService() { return Sid(5, {20}); }
Sid Administrators() { return Sid(5, {32, 544}); }
Sid Users() { return Sid(5, {32, 545}); }
} // namespace WellKnown

} // namespace Platform::Security
