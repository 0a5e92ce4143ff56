// The DCOM permission objects of set-up scripts: the machine's default launch and access
// lists, and per application identifier its launch and access lists and its RunAs account.
//
// A list is a REG_BINARY value holding a self-relative security descriptor (owner and group
// SYSTEM, the accounts in its DACL); no value means the default applies. An allow entry
// grants right 1 (execute), a deny entry denies every right. The RunAs password is the
// suite's private data "SCM:" + AppID, stored and read back only: local servers run as
// their caller, so no program is ever started as that account.
//
// The objects have no class of their own: the install helper's DcomPermissions property
// hands out the first, and each object the next ones.
#pragma once
#include "Components/SetupKit/SetupKit.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"
#include "Platform/Registry/Types.h"
#include "Platform/Security/AccessCheck.h"

#include <optional>
#include <string>
#include <vector>

namespace KELvo::SetupKit {

// The key and value of one list.
struct DcomListLocation {
    Platform::Registry::RootKey root = Platform::Registry::RootKey::LocalMachine;
    std::string path;
    std::string value;
};

DcomListLocation DefaultLaunchList();
DcomListLocation DefaultAccessList();
DcomListLocation AppLaunchList(std::u16string_view appId);
DcomListLocation AppAccessList(std::u16string_view appId);

// The descriptor as stored: owner and group SYSTEM, the DACL present. Raises ComError.
std::vector<std::uint8_t> BuildSystemOwnedDescriptor(const Platform::Security::Acl& dacl);

// A text that is a string SID gives that SID; any other is resolved as an account name.
bool ConvertNameToSid(std::u16string_view account, Platform::Security::Sid* sid);

class CDcomPermList final
    : public Platform::ComObject<CDcomPermList, Platform::DispatchImpl<IDcomPermList>, Platform::ISupportErrorInfo> {
public:
    explicit CDcomPermList(DcomListLocation where);

    Platform::HRESULT get_IsDefault(Platform::VARIANT_BOOL* pVal) override;
    Platform::HRESULT get_Count(std::int32_t* pVal) override;
    Platform::HRESULT Get(std::int32_t nIdx, Platform::Bstr* pVal) override;
    Platform::HRESULT Find(const Platform::Bstr& strAccount, _DCOM_PERM* pVal) override;
    Platform::HRESULT Clear() override;
    Platform::HRESULT SetDefault() override;
    Platform::HRESULT Add(const Platform::Bstr& strAccount, _DCOM_PERM nPerm) override;
    Platform::HRESULT Remove(const Platform::Bstr& strAccount) override;

    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    // The stored descriptor's bytes; nothing when the value is absent or not binary.
    std::optional<std::vector<std::uint8_t>> Read() const;
    // The stored DACL, nothing when the list or its DACL is absent.
    std::optional<Platform::Security::Acl> ReadDacl(const char* failedExpression) const;
    void Write(const Platform::Security::Acl& dacl) const;
    void Merge(const Platform::Bstr& account, std::int32_t accessMode, Platform::Security::AccessMask mask);

    Platform::ServerLock lock_;
    DcomListLocation where_;
};

class CDcomAppPerms final
    : public Platform::ComObject<CDcomAppPerms, Platform::DispatchImpl<IDcomAppPerms>, Platform::ISupportErrorInfo> {
public:
    explicit CDcomAppPerms(std::u16string appId);

    Platform::HRESULT get_RunAsAccount(Platform::Bstr* pVal) override;
    Platform::HRESULT get_RunAsPassword(Platform::Bstr* pVal) override;
    Platform::HRESULT SetRunAsAccount(const Platform::Bstr& strAccount, const Platform::Bstr& strPassword) override;
    Platform::HRESULT get_LaunchPermissions(IDcomPermList** pVal) override;
    Platform::HRESULT get_AccessPermissions(IDcomPermList** pVal) override;

    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    Platform::ServerLock lock_;
    std::u16string appId_;
};

class CDcomPermissions final
    : public Platform::ComObject<CDcomPermissions, Platform::DispatchImpl<IDcomPermissions>,
                                 Platform::ISupportErrorInfo> {
public:
    CDcomPermissions();

    Platform::HRESULT GetAppPerms(const Platform::Bstr& strAppID, IDcomAppPerms** pVal) override;
    Platform::HRESULT get_DefaultLaunchPermissions(IDcomPermList** pVal) override;
    Platform::HRESULT get_DefaultAccessPermissions(IDcomPermList** pVal) override;

    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    Platform::ServerLock lock_;
};

} // namespace KELvo::SetupKit
