/*
 * Gives each record class its defaults and its place in the stored text. Pack writes the fields as
 * a bare sequence without names or a count, so Unpack has to read them in exactly the same order
 * and with the same types. The packer holds the position, and a read that throws leaves the record
 * half filled. Lists of entries are not nested in their owners: an entry is packed as a record of
 * its own that carries the owner's identifier.
 */
#include "Components/ProfileStoreDataLayers/PersonalRulesData/Records.h"

namespace KELvo::PersonalRules {

// Covers policies that are built in memory; Unpack overwrites both fields.
CPolicy::CPolicy()
{
    eType = PT_REGULAR;
    eConnect = CT_OK;
}

void CPolicy::Pack(CPacker& packer) const
{
    packer.WriteLong(pkID);
    packer.WriteLong(eType);
    packer.WriteString(bstrName);
    packer.WriteLong(eConnect);
    // No count is written, so the lengths of arrForward and arrGreeting are part of the format.
    // Changing either would shift every field after it in texts already stored.
    for (std::int32_t forward : arrForward) packer.WriteLong(forward);
    for (std::int32_t greeting : arrGreeting) packer.WriteLong(greeting);
    packer.WriteLong(nFlags);
    packer.WriteString(bstrPin);
    packer.WriteLong(nRingPattern);
}

void CPolicy::Unpack(CProfileStorePacker& packer)
{
    pkID = packer.ReadLong();
    eType = static_cast<POLICY_TYPE>(packer.ReadLong());
    bstrName = packer.ReadString();
    eConnect = static_cast<CONNECT_TYPE>(packer.ReadLong());
    for (std::int32_t& forward : arrForward) forward = packer.ReadLong();
    for (std::int32_t& greeting : arrGreeting) greeting = packer.ReadLong();
    nFlags = packer.ReadLong();
    bstrPin = packer.ReadString();
    nRingPattern = packer.ReadLong();
}

CCaller::CCaller()
{
    eType = CAT_REGULAR;
}

void CCaller::Pack(CPacker& packer) const
{
    packer.WriteLong(pkID);
    // The link to the policy is stored as a number only; nothing is looked up here or in Unpack.
    packer.WriteLong(fkPolicyID);
    packer.WriteLong(eType);
    packer.WriteString(bstrName);
    packer.WriteString(bstrPhone);
    packer.WriteString(bstrGUID);
}

void CCaller::Unpack(CProfileStorePacker& packer)
{
    pkID = packer.ReadLong();
    fkPolicyID = packer.ReadLong();
    eType = static_cast<CALLER_TYPE>(packer.ReadLong());
    bstrName = packer.ReadString();
    bstrPhone = packer.ReadString();
    bstrGUID = packer.ReadString();
}

CTimeInterval2::CTimeInterval2()
{
    eType = IT_REGULAR;
}

void CTimeInterval2::Pack(CPacker& packer) const
{
    packer.WriteLong(pkID);
    packer.WriteLong(eType);
    packer.WriteString(bstrName);
}

void CTimeInterval2::Unpack(CProfileStorePacker& packer)
{
    pkID = packer.ReadLong();
    eType = static_cast<INTERVAL_TYPE>(packer.ReadLong());
    bstrName = packer.ReadString();
}

CTimeEntry::CTimeEntry() = default;

void CTimeEntry::Pack(CPacker& packer) const
{
    // The entry has no identifier of its own in the text. It begins with that of its interval, so
    // an entry with the values 1, 540, 1080 and 62 is packed as "1#540#1080#62#".
    packer.WriteLong(fkTimeIntervalID);
    packer.WriteLong(tmFrom);
    packer.WriteLong(tmTo);
    packer.WriteLong(nDays);
}

void CTimeEntry::Unpack(CProfileStorePacker& packer)
{
    fkTimeIntervalID = packer.ReadLong();
    tmFrom = packer.ReadLong();
    tmTo = packer.ReadLong();
    nDays = packer.ReadLong();
}

CForward::CForward() = default;

void CForward::Pack(CPacker& packer) const
{
    packer.WriteLong(pkID);
    // Only the name is stored with the forward: identifier 3 and name "Home" give "3#4#Home#". Its
    // numbers are in the CForwardEntry records.
    packer.WriteString(bstrName);
}

void CForward::Unpack(CProfileStorePacker& packer)
{
    pkID = packer.ReadLong();
    bstrName = packer.ReadString();
}

CForwardEntry::CForwardEntry() = default;

void CForwardEntry::Pack(CPacker& packer) const
{
    packer.WriteLong(fkForwardID);
    packer.WriteLong(fkTimeIntervalID);
    packer.WriteLong(nNumber);
    packer.WriteString(bstrNumber);
    packer.WriteString(bstrRawNumber);
}

// The parameter is the concrete packer because Version(), which decides whether the last field is
// read, is not part of CPacker.
void CForwardEntry::Unpack(CProfileStorePacker& packer)
{
    fkForwardID = packer.ReadLong();
    fkTimeIntervalID = packer.ReadLong();
    nNumber = packer.ReadLong();
    bstrNumber = packer.ReadString();
    // Texts older than version 4 have no second form of the number.
    if (packer.Version() > 3) bstrRawNumber = packer.ReadString();
}

CGreeting::CGreeting() = default;

void CGreeting::Pack(CPacker& packer) const
{
    packer.WriteLong(pkID);
    packer.WriteString(bstrName);
}

void CGreeting::Unpack(CProfileStorePacker& packer)
{
    pkID = packer.ReadLong();
    bstrName = packer.ReadString();
}

CGreetingEntry::CGreetingEntry() = default;

void CGreetingEntry::Pack(CPacker& packer) const
{
    // Two links come first, one to the greeting the entry belongs to and one to a time interval.
    // Neither is checked against the other lists while packing or unpacking.
    packer.WriteLong(fkGreetingID);
    packer.WriteLong(fkTimeIntervalID);
    packer.WriteString(bstrFile);
    packer.WriteString(bstrDispName);
}

void CGreetingEntry::Unpack(CProfileStorePacker& packer)
{
    fkGreetingID = packer.ReadLong();
    fkTimeIntervalID = packer.ReadLong();
    bstrFile = packer.ReadString();
    bstrDispName = packer.ReadString();
}

} // namespace KELvo::PersonalRules
