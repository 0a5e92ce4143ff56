// Security identifiers in their text form, "S-1-5-32-544": revision 1, an identifier
// authority of up to 48 bits and up to 15 sub-authorities.
//
// Unix accounts map to S-1-22-1-<uid> (users) and S-1-22-2-<gid> (groups); the well-known
// identifiers keep their usual values.
#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace Platform::Security {

class Sid {
public:
    static constexpr std::size_t kMaxSubAuthorities = 15;
    static constexpr std::uint64_t kMaxAuthority = 0xFFFFFFFFFFFFull;

    // The null SID, S-1-0-0.
    Sid();
    // Raises SecurityError (the invalid-SID error) for an authority beyond 48 bits or more
    // than 15 sub-authorities.
    Sid(std::uint64_t authority, std::initializer_list<std::uint32_t> subAuthorities);
    Sid(std::uint64_t authority, std::span<const std::uint32_t> subAuthorities);

    // Accepts "S-1-<authority>-<sub>..." (the authority in decimal, or in hexadecimal with
    // 0x), and the two-letter names of the well-known SIDs (WD, BA, BU, SY, AU, CO, CG, AN,
    // IU, NU, LS, NS). Parse raises SecurityError with HRESULT_FROM_WIN32(ERROR_INVALID_SID)
    // and the reason; TryParse answers nothing and, when asked, the reason.
    static Sid Parse(std::string_view text);
    static std::optional<Sid> TryParse(std::string_view text, std::string* why = nullptr);
    static bool IsValid(std::string_view text) { return TryParse(text).has_value(); }

    // The binary form: revision 1, the sub-authority count, the authority in 48 bits
    // big-endian, then each sub-authority in 32 bits little-endian. FromBytes takes exactly
    // one SID; TryFromBytes reads one from the start of the bytes and, when asked, says how
    // many it used (descriptors hold SIDs back to back). A malformed SID raises SecurityError
    // with HRESULT_FROM_WIN32(ERROR_INVALID_SID).
    static Sid FromBytes(std::span<const std::uint8_t> bytes);
    static std::optional<Sid> TryFromBytes(std::span<const std::uint8_t> bytes, std::size_t* used = nullptr);
    std::vector<std::uint8_t> Bytes() const;
    void AppendBytes(std::vector<std::uint8_t>& out) const;

    // The two-letter name Parse accepts for this SID ("SY", "BA", ...), else empty.
    std::string_view Alias() const;

    static Sid UnixUser(uid_t uid);
    static Sid UnixGroup(gid_t gid);

    std::string ToString() const;
    std::uint64_t Authority() const { return authority_; }
    std::span<const std::uint32_t> SubAuthorities() const { return {subs_.data(), subs_.size()}; }
    // Bytes of the binary form: 8 plus 4 per sub-authority.
    std::size_t Length() const { return 8 + 4 * subs_.size(); }

    std::optional<uid_t> UnixUid() const;
    std::optional<gid_t> UnixGid() const;

    friend bool operator==(const Sid&, const Sid&) = default;
    friend std::strong_ordering operator<=>(const Sid& a, const Sid& b)
    {
        if (auto c = a.authority_ <=> b.authority_; c != 0)
            return c;
        return a.subs_ <=> b.subs_;
    }

private:
    std::uint64_t authority_ = 0;
    std::vector<std::uint32_t> subs_;
};

namespace WellKnown {
Sid Null();                // S-1-0-0
Sid Everyone();            // S-1-1-0
Sid CreatorOwner();        // S-1-3-0
Sid CreatorGroup();        // S-1-3-1
Sid Network();             // S-1-5-2
Sid Interactive();         // S-1-5-4
Sid Anonymous();           // S-1-5-7
Sid AuthenticatedUsers();  // S-1-5-11
Sid LocalSystem();         // S-1-5-18
Sid LocalService();        // S-1-5-19
Sid NetworkService();      // S-1-5-20
Sid Administrators();      // S-1-5-32-544
Sid Users();               // S-1-5-32-545
} // namespace WellKnown

} // namespace Platform::Security
