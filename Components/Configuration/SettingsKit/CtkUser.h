// The toolkit object of one user (configuration class "User"): its identity and names, its
// kind (normal, internal or external anonymous, told by its element name in the users
// collection), its service lines and the dialable addresses of its personal attendant line,
// its PIN and free settings in the user properties database, its access rights, its voice
// mail switch and its binding to a terminal. The users collection creates and removes users
// through ICtkUserInternal.
//
// The proxy and stub line members (ProxyLine, StubLine, CreateProxyStubLines) are defined
// beside the user's proxy and stub line lists (CtkUserProxyStubMembers.cpp).
//
// Everything the object caches is guarded by the connection's lock; the unlocked members
// (Type, DisplayName, Mailbox, SID) read the configuration object or the cache of the last load.
#pragma once
#include "Components/Configuration/SettingsKit/CtkClass.h"
#include "Components/ProfileStore/ProfileStore.h"

#include <atomic>
#include <cstdint>

namespace KELvo {

extern const CCtkClass g_ctkUserClass;

// The service types by which the user finds its service lines.
inline constexpr std::u16string_view kServicePersonalAttendant = u"{29D7CC3E-9D61-4C5C-9E3E-6BC7F73914A7}";
inline constexpr std::u16string_view kServicePersonalAttendantAdmin = u"{8CA9E377-518E-4A79-A133-F935B0DB5B7A}";
inline constexpr std::u16string_view kServiceVoiceMail = u"{35A790E0-AE31-4549-A470-DF7CFD94DFEF}";
inline constexpr std::u16string_view kServiceFlashAssistant = u"{534DB6B4-9DA7-468E-A255-86FC77433BB5}";
inline constexpr std::u16string_view kServiceDialAssistant = u"{C7D58B95-770B-4A84-A7A7-D416C2207916}";
inline constexpr std::u16string_view kServiceCallWaitingAssistant = u"{BFCE9A94-85BA-4A1A-836F-0D867A382711}";

// The element names of the two anonymous users.
inline constexpr std::u16string_view kInternalAnonymousName = u"InternalAnonymous";
inline constexpr std::u16string_view kExternalAnonymousName = u"ExternalAnonymous";

// What the users collection asks of a user it creates or removes.
struct ICtkUserInternal : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{4EFA892E-CB53-4DE7-9B14-B8B8C32A87CE}");
    // Writes the directory's texts, gives the user its lines by kind and queues its creation.
    virtual HRESULT InitFromDirectory(const Bstr& displayName, const Bstr& sid, const Bstr& accountName) = 0;
    // Takes the user's lines out of the virtual PBX and queues its deletion.
    virtual HRESULT PrepareRemove() = 0;
};

// The local time a terminal binding records. Tests set a fixed one; null restores the
// process's local time.
using CtkLocalTimeSource = Platform::DATE (*)();
void SetCtkLoginTimeSource(CtkLocalTimeSource source);

class CtkUser final : public CtkObjectShell<CtkUser, ICtkUser, ICtkUserInternal, Platform::ISupportErrorInfo> {
public:
    CtkUser();
    ~CtkUser() override;

    // The users collection sets these before the user has a configuration object.
    void SetNewIdentity(const Bstr& guid, const Bstr& objectName);

    void Load() override;
    void InitNew() override;
    void Invalidate(bool deleted) override;

    // ICtkUser
    HRESULT get_Guid(Bstr* out) override;
    HRESULT get_ObjectName(Bstr* out) override;
    HRESULT get_DisplayName(Bstr* out) override;
    HRESULT get_Type(std::int32_t* out) override;
    HRESULT get_Mailbox(Bstr* out) override;
    HRESULT put_Mailbox(const Bstr& value) override;
    HRESULT get_VirtualLines(ICtkUserVirtualLines** out) override;
    HRESULT EnumerateVirtualLines(IEnumCtkUserVirtualLine** out) override;
    HRESULT get_DialableAddress(Bstr* out) override;
    HRESULT put_DialableAddress(const Bstr& value) override;
    HRESULT get_UserDialableAddresses(Bstr* out) override;
    HRESULT put_UserDialableAddresses(const Bstr& value) override;
    HRESULT get_PrimaryUserDialableAddress(Bstr* out) override;
    HRESULT get_UserDialableAddressArray(Platform::Variant* out) override;
    HRESULT put_UserDialableAddressArray(const Platform::Variant& value) override;
    HRESULT get_PersonalAttendantAdmin(Bstr* out) override;
    HRESULT get_VoiceMail(Bstr* out) override;
    HRESULT get_FlashAssistant(Bstr* out) override;
    HRESULT get_DialAssistant(Bstr* out) override;
    HRESULT get_CallWaitingAssistant(Bstr* out) override;
    HRESULT get_PinHash(Bstr* out) override;
    HRESULT put_PinHash(const Bstr& value) override;
    HRESULT SetPin(const Bstr& pin) override;
    HRESULT get_AccessRight(const Bstr& name, Platform::VARIANT_BOOL* out) override;
    HRESULT put_AccessRight(const Bstr& name, Platform::VARIANT_BOOL value) override;
    HRESULT get_NotificationAddresses(ICtkUserNotificationAddresses** out) override;
    HRESULT get_EnableVoiceMail(Platform::VARIANT_BOOL* out) override;
    HRESULT put_EnableVoiceMail(Platform::VARIANT_BOOL value) override;
    HRESULT get_SID(Bstr* out) override;
    HRESULT get_AccessRights(Platform::Variant* out) override;
    HRESULT GetUserProperty(const Bstr& folder, const Bstr& name, Platform::Variant* out) override;
    HRESULT PutUserProperty(const Bstr& folder, const Bstr& name, const Platform::Variant& value) override;
    HRESULT put_DisplayName(const Bstr& value) override;
    HRESULT get_AccountName(Bstr* out) override;
    // Defined with the proxy and stub line lists.
    HRESULT get_ProxyLine(ICtkUserProxyLine** out) override;
    HRESULT get_StubLine(ICtkUserStubLine** out) override;
    HRESULT CreateProxyStubLines() override;
    // S_FALSE and null unless the user is bound to a terminal.
    HRESULT get_Terminal(ICtkTerminal** out) override;
    // Binds (recording the login time) or, with null, unbinds. A binding that cannot be
    // stored leaves the user unbound and answers the failure.
    HRESULT put_Terminal(ICtkTerminal* terminal) override;
    // S_FALSE and 0 without a terminal.
    HRESULT get_LoginDate(Platform::DATE* out) override;
    HRESULT get_TerminalType(std::int32_t* out) override;
    HRESULT put_TerminalType(std::int32_t value) override;

    // ICtkUserInternal
    HRESULT InitFromDirectory(const Bstr& displayName, const Bstr& sid, const Bstr& accountName) override;
    HRESULT PrepareRemove() override;

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    // For the profile operations, under the connection's lock (raising).
    ComPtr<ICtkUserVirtualLines> VirtualLineList();
    // The virtual PBX line of the personal attendant; null when the user has none.
    ComPtr<ICtkSwitchboardVirtualLine> PersonalAttendantLine();
    const Bstr& CachedGuid() const { return m_guid; }
    std::int32_t CachedType() const { return m_type; }

private:
    void DeriveType();
    // The dialable address of the user's line of that service type; S_FALSE and null without one.
    HRESULT ServiceAddress(std::u16string_view serviceType, Bstr* out);
    // The group of the user in the user properties database.
    ComPtr<IPropertyGroup> PropertyGroup();
    ComPtr<IConfigObject> AccessRightsObject();
    // Writes the binding; raises what fails.
    void BindTerminal(ICtkTerminal* terminal);
    // Moves the user's SIP phone record when the primary address changed (queued on the
    // connection until the transaction is committed).
    void FollowPrimaryAddress(const Bstr& oldPrimary, ICtkSwitchboardVirtualLine* attendant);

    // Guarded by the connection's lock (Type is also read unlocked: the last load's kind).
    Bstr m_guid;
    Bstr m_objectName;
    std::atomic<std::int32_t> m_type{UT_NORMAL_USER};
    std::int32_t m_terminalType = 0;
    ComPtr<ICtkUserVirtualLines> m_virtualLines;
    ComPtr<ICtkUserProxyLines> m_proxyLines;
    ComPtr<ICtkUserStubLines> m_stubLines;
    // The first proxy and stub line; kept across invalidation.
    ComPtr<ICtkUserProxyLine> m_proxyLine;
    ComPtr<ICtkUserStubLine> m_stubLine;
};

} // namespace KELvo
