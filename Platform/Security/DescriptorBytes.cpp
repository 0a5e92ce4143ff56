/*
 * Converts security descriptors and access lists to and from their self-relative bytes. Writing
 * appends the parts one after another and goes back to fill in offsets and sizes once they are
 * known. Reading checks the header, follows each nonzero offset and tests every size against the
 * bytes left before it reads further. Both directions apply the same rule on which entries belong
 * in which list, and failures leave as SecurityError.
 */
#include "Platform/Security/DescriptorBytes.h"

#include "Platform/Security/Error.h"

namespace Platform::Security {
namespace {

constexpr std::uint16_t SE_SACL_PRESENT = 0x0010;
// The control bits that survive both reading and writing. The bits that say which parts are
// present are worked out from the parts instead, apart from the null DACL.
constexpr std::uint16_t kInheritanceBits = SE_DACL_AUTO_INHERIT_REQ | SE_SACL_AUTO_INHERIT_REQ | SE_DACL_AUTO_INHERITED |
                                           SE_SACL_AUTO_INHERITED | SE_DACL_PROTECTED | SE_SACL_PROTECTED;
constexpr std::uint16_t SE_SELF_RELATIVE = 0x8000;
constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kAclHeaderSize = 8;
// An ACL's size is 16 bits; so is an entry's.
constexpr std::size_t kMaxListSize = 0xFFFF;

// Overwrites bytes that must already exist, low byte first: 0x1234 is stored as 34 12. Bits above
// the sixteenth are dropped, so a size has to be checked before it is relied on.
void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Does no bounds check of its own; callers make sure that at + 1 lies within the bytes.
std::uint16_t Get16(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at)
{
    // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not
    // make the value negative.
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

[[noreturn]] void BadAcl(const char* why)
{
    throw SecurityError(HRESULT_FROM_WIN32(ERROR_INVALID_ACL), JoinText({"Invalid access list: ", why}));
}

[[noreturn]] void BadDescriptor(const char* why)
{
    throw SecurityError(HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR), JoinText({"Invalid security descriptor: ", why}));
}

// Appends to whatever out already holds, so positions count from start. Sizes are filled in last
// because a SID's length varies: one entry with a 12-byte SID takes 8 + 12 = 20 bytes and makes a
// list of 28.
void AppendAcl(std::vector<std::uint8_t>& out, const Acl& acl)
{
    std::size_t start = out.size();
    out.resize(start + kAclHeaderSize);
    out[start] = 2;
    for (const Ace& ace : acl) {
        std::size_t at = out.size();
        out.resize(at + 8);
        out[at] = static_cast<std::uint8_t>(ace.type);
        out[at + 1] = ace.flags;
        Put32(out, at + 4, ace.mask);
        ace.sid.AppendBytes(out);
        Put16(out, at + 2, static_cast<std::uint32_t>(out.size() - at));
    }
    // Must come before the two writes below, which would silently cut a larger size or count to 16
    // bits.
    if (out.size() - start > kMaxListSize || acl.size() > 0xFFFF)
        BadAcl("the list is longer than 65535 bytes");
    Put16(out, start + 2, static_cast<std::uint32_t>(out.size() - start));
    Put16(out, start + 4, static_cast<std::uint32_t>(acl.size()));
}

// Audit entries belong only in the system list, and that list holds nothing else. An empty list
// passes in either place.
void CheckPlace(const Acl& acl, bool system)
{
    for (const Ace& ace : acl)
        if ((ace.type == AceType::Audit) != system)
            BadAcl(system ? "the audit list holds an allow or deny entry" : "the access list holds an audit entry");
}

Sid SidAt(std::span<const std::uint8_t> bytes, std::uint32_t offset)
{
    // An offset below 20 would point into the header, and one equal to the size would leave no
    // byte to read.
    if (offset < kHeaderSize || offset >= bytes.size())
        BadDescriptor("a SID lies outside the descriptor");
    // The header gives only where a SID starts, not where it ends, so the parser gets everything
    // from there on.
    auto sid = Sid::TryFromBytes(bytes.subspan(offset));
    if (!sid)
        throw SecurityError(HRESULT_FROM_WIN32(ERROR_INVALID_SID), "Invalid security descriptor: a SID is malformed");
    return *sid;
}

Acl AclAt(std::span<const std::uint8_t> bytes, std::uint32_t offset, bool system)
{
    // The order counts: the subtraction is reached only when offset is below the size, so it
    // cannot wrap. The eight bytes it guarantees make the size field below readable.
    if (offset < kHeaderSize || offset >= bytes.size() || bytes.size() - offset < kAclHeaderSize)
        BadDescriptor("a list lies outside the descriptor");
    std::size_t size = Get16(bytes, offset + 2);
    if (size > bytes.size() - offset)
        BadAcl("the list reaches beyond the descriptor");
    // Passes exactly the list's declared size, so its entries cannot run into the parts that
    // follow. A declared size below the header's 8 bytes is refused in the call.
    Acl acl = AclFromBytes(bytes.subspan(offset, size));
    CheckPlace(acl, system);
    return acl;
}

} // namespace

std::vector<std::uint8_t> AclToBytes(const Acl& acl)
{
    std::vector<std::uint8_t> out;
    AppendAcl(out, acl);
    return out;
}

Acl AclFromBytes(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kAclHeaderSize)
        BadAcl("it is shorter than its header");
    if (bytes[0] != 2 && bytes[0] != 4)
        BadAcl("the revision is neither 2 nor 4");
    std::size_t size = Get16(bytes, 2);
    // The input may be longer than the declared size; from here on size, not the span's length, is
    // the limit for the entries.
    if (size < kAclHeaderSize || size > bytes.size())
        BadAcl("its size does not match its bytes");
    std::size_t count = Get16(bytes, 4);
    Acl acl;
    std::size_t at = kAclHeaderSize;
    for (std::size_t i = 0; i < count; ++i) {
        // at never passes size, because each entry is checked against size - at before it is
        // added; the subtraction therefore cannot wrap.
        if (size - at < 8)
            BadAcl("an entry reaches beyond the list");
        std::size_t aceSize = Get16(bytes, at + 2);
        // Sixteen is the 8 bytes before the SID plus the 8 bytes of the shortest possible SID.
        // This also keeps aceSize - 8 below from wrapping.
        if (aceSize < 16 || aceSize > size - at || aceSize % 4 != 0)
            BadAcl("an entry's size does not fit the list");
        std::uint8_t type = bytes[at];
        // Checked before the cast, so an Ace made here holds one of the known types.
        if (type > static_cast<std::uint8_t>(AceType::Audit))
            BadAcl("an entry has a type other than allow, deny or audit");
        std::size_t used = 0;
        auto sid = Sid::TryFromBytes(bytes.subspan(at + 8, aceSize - 8), &used);
        if (!sid)
            throw SecurityError(HRESULT_FROM_WIN32(ERROR_INVALID_SID), "Invalid access list: an entry's SID is malformed");
        acl.push_back({static_cast<AceType>(type), *sid, Get32(bytes, at + 4), bytes[at + 1]});
        at += aceSize;
    }
    return acl;
}

std::vector<std::uint8_t> DescriptorToBytes(const SecurityDescriptor& d)
{
    // Both lists are checked before any byte is written, so a descriptor that reading would refuse
    // for a misplaced entry is not produced.
    if (d.dacl)
        CheckPlace(*d.dacl, false);
    if (d.sacl)
        CheckPlace(*d.sacl, true);
    // Starting from zeros leaves the offset of an absent part at 0, which is how the reader
    // recognises it.
    std::vector<std::uint8_t> out(kHeaderSize, 0);
    out[0] = 1;
    // SE_DACL_PRESENT is taken over from the caller's control word because, without a list, it
    // stands for the null DACL: the flag is set while the offset stays 0.
    std::uint16_t control = static_cast<std::uint16_t>((d.control & (kInheritanceBits | SE_DACL_PRESENT)) | SE_SELF_RELATIVE);
    if (d.dacl)
        control |= SE_DACL_PRESENT;
    if (d.sacl)
        control |= SE_SACL_PRESENT;
    Put16(out, 2, control);
    if (d.owner) {
        // The offset is the current end, so it must be stored before the part is appended. An
        // owner starts at 20; if its SID takes 12 bytes, the group starts at 32.
        Put32(out, 4, static_cast<std::uint32_t>(out.size()));
        d.owner->AppendBytes(out);
    }
    if (d.group) {
        Put32(out, 8, static_cast<std::uint32_t>(out.size()));
        d.group->AppendBytes(out);
    }
    if (d.sacl) {
        Put32(out, 12, static_cast<std::uint32_t>(out.size()));
        AppendAcl(out, *d.sacl);
    }
    if (d.dacl) {
        Put32(out, 16, static_cast<std::uint32_t>(out.size()));
        AppendAcl(out, *d.dacl);
    }
    return out;
}

SecurityDescriptor DescriptorFromBytes(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kHeaderSize)
        BadDescriptor("it is shorter than its header");
    if (bytes[0] != 1)
        BadDescriptor("the revision is not 1");
    std::uint16_t control = Get16(bytes, 2);
    if (!(control & SE_SELF_RELATIVE))
        BadDescriptor("it is not in self-relative form");
    SecurityDescriptor d;
    if (std::uint32_t at = Get32(bytes, 4))
        d.owner = SidAt(bytes, at);
    if (std::uint32_t at = Get32(bytes, 8))
        d.group = SidAt(bytes, at);
    // A list is read only when its flag is set and its offset is nonzero; with the flag clear the
    // offset is ignored.
    std::uint32_t sacl = Get32(bytes, 12);
    if ((control & SE_SACL_PRESENT) && sacl)
        d.sacl = AclAt(bytes, sacl, true);
    std::uint32_t dacl = Get32(bytes, 16);
    if ((control & SE_DACL_PRESENT) && dacl)
        d.dacl = AclAt(bytes, dacl, false);
    // A present DACL without a list is the explicit null list; keep that, drop the rest.
    d.control = static_cast<std::uint16_t>(control & kInheritanceBits);
    // After reading, the flag in d.control is set only when d.dacl is empty. Code that asks
    // whether a DACL is present has to look at both.
    if ((control & SE_DACL_PRESENT) && !dacl)
        d.control |= SE_DACL_PRESENT;
    return d;
}

} // namespace Platform::Security
