// What ILocationManager answers from the index: records by their keys, the chains from a
// line to its owner, the record forms and the lists of every user and terminal. Each takes
// the locator's lock for as long as it reads the index; a null out pointer gives E_INVALIDARG,
// a key that finds nothing LME_OBJECT_NOT_FOUND with the out value null.
#pragma once
#include "Components/Locus/LocatorIndex.h"

namespace KELvo::Locus {

class LocatorLookups {
public:
    explicit LocatorLookups(LocatorIndex& index) : index_(index) {}

    HRESULT UserInfo(const Platform::Bstr& userId, ILmUserInfo** out);
    HRESULT LineInfo(const Platform::Bstr& lineId, ILmLineInfo** out);
    HRESULT OwnerInfo(const Platform::Bstr& lineId, ILmUserInfo** out);
    HRESULT UserInfoByLogonName(const Platform::Bstr& logonName, ILmUserInfo** out);
    // A user's directory guid is its user id.
    HRESULT UserInfoByAdGuid(const Platform::Bstr& userId, ILmUserInfo** out) { return UserInfo(userId, out); }
    HRESULT Users(ILmUsers** out);
    HRESULT EnumerateUsers(IEnumLmUser** out);
    HRESULT LineInfoByNumber(const Platform::Bstr& number, ILmLineInfo** out);
    HRESULT OwnerInfoByNumber(const Platform::Bstr& number, ILmUserInfo** out);
    HRESULT TerminalInfoByWorkstation(const Platform::Bstr& alias, ILmTerminalInfo** out);
    HRESULT TerminalInfoByNumber(const Platform::Bstr& number, ILmTerminalInfo** out);
    HRESULT GetUserInfo(const Platform::Bstr& userId, std::int32_t flags, LmUserInfo* out);
    HRESULT GetLineInfo(const Platform::Bstr& lineId, std::int32_t flags, LmLineInfo* out);
    HRESULT GetOwnerInfo(const Platform::Bstr& lineId, std::int32_t flags, LmUserInfo* out);
    HRESULT GetTerminalInfo(const Platform::Bstr& number, std::int32_t flags, LmTerminalInfo* out);
    HRESULT Terminals(ILmTerminals** out);
    HRESULT EnumerateTerminals(IEnumLmTerminal** out);

private:
    // The owner of a line found by find, then that user.
    HRESULT OwnerOf(HRESULT (LocatorLookups::*find)(const Platform::Bstr&, ILmLineInfo**),
                    const Platform::Bstr& key, ILmUserInfo** out);

    LocatorIndex& index_;
};

} // namespace KELvo::Locus
