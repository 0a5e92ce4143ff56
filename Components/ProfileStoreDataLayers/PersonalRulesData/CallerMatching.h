// When two caller descriptions stand for the same calling party, and when two PINs agree.
// Phones and PINs compare exactly (case-sensitive, whole string); a null one equals only
// another null one.
#pragma once
#include "Components/ProfileStoreDataLayers/PersonalRulesData/KELvoPersonalRulesData.h"

namespace KELvo::PersonalRules {

inline bool PinIsSet(const Platform::Bstr& pin)
{
    return !pin.IsNull();
}

inline bool PinsEqual(const Platform::Bstr& a, const Platform::Bstr& b)
{
    return a == b;
}

// Same type and same phone.
inline bool MatchStrictly(const Caller& a, const Caller& b)
{
    return a.eType == b.eType && a.bstrPhone == b.bstrPhone;
}

// Strictly, or both anonymous whatever their phones.
inline bool MatchLoosely(const Caller& a, const Caller& b)
{
    return MatchStrictly(a, b) || (a.eType == CAT_ANONYMOUS && b.eType == CAT_ANONYMOUS);
}

} // namespace KELvo::PersonalRules
