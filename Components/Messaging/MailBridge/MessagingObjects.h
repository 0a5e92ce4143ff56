// The two classes of the messaging server: the session class that logs on to a mailbox and
// hands out the mail session, and the post helper that writes through that session.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Messaging/KELvoMessaging.h"
#include "Components/Messaging/MailBridge/MessagingSettings.h"
#include "Platform/Com/Object.h"
#include "Platform/Mail/MailObjects.h"

#include <functional>
#include <memory>

namespace KELvo::Messaging {

using Platform::Bstr;
using Platform::HRESULT;

// The users of the user locator: display and logon names with their voice-mail addresses.
std::shared_ptr<const Platform::Mail::AddressBook> LocatorAddressBook();

// The folder attachments are saved into (the mail blocks' temporary folder) and the root
// attachments are read from.
std::filesystem::path MessagingTempFolder();

class CMessagingSession final
    : public Platform::ComObject<CMessagingSession, Platform::DispatchImpl<IMessagingSession>,
                                 Platform::DispatchImpl<IMessagingConfiguration>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IMessagingSession>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;
    using SettingsSource = std::function<MessagingSettings()>;
    using BookSource = std::function<std::shared_ptr<const Platform::Mail::AddressBook>()>;

    // By default the settings of the process and the user locator's users.
    CMessagingSession();
    CMessagingSession(SettingsSource settings, BookSource book);

    HRESULT SetLocaleIDs(std::int32_t LocaleID, std::int32_t CodePageID) override;
    HRESULT Logon(const Bstr& userName, const Bstr& pwd, std::int32_t flags, Platform::IDispatch** session) override;
    HRESULT get_LocalProfile(Platform::VARIANT_BOOL* pVal) override;
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    CModuleLock moduleLock_;
    SettingsSource settings_;
    BookSource book_;
    std::int32_t localeId_ = 0;
    std::int32_t codePageId_ = 0;
};

class CPostHelper final
    : public Platform::ComObject<CPostHelper, Platform::DispatchImpl<IPostHelper>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IPostHelper>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    HRESULT SendMessage(Platform::IDispatch* session, const Bstr& recipient, const Bstr& msgSubject,
                        const Bstr& msgBodyText, const Bstr& msgType, std::int32_t flags, const Bstr& onBehalfOf,
                        Platform::IDispatch** message) override;
    HRESULT PostMessage(Platform::IDispatch* session, std::int32_t folder, const Bstr& msgSubject, const Bstr& msgBodyText,
                        const Bstr& msgType, std::int32_t flags, Platform::IDispatch** message) override;
    HRESULT PostCDR(Platform::IDispatch* session, const Bstr& msgSubject, const Bstr& msgBodyText, const Bstr& contactName,
                    Platform::DATE startTime, Platform::DATE duration, std::int32_t CdrInfo, const Bstr& callerName,
                    std::int32_t flags, Platform::IDispatch** message) override;
    HRESULT PostCDR2(Platform::IDispatch* session, const Bstr& msgSubject, const Bstr& msgBodyText, Platform::DATE startTime,
                     Platform::DATE duration, const Bstr& did, std::int32_t isOutgoing, const Bstr& number,
                     const Bstr& from, const Bstr& fromNumber, const Bstr& to, const Bstr& toNumber, const Bstr& origin,
                     std::int32_t numParties, const Bstr& result, std::int32_t flags, Platform::IDispatch** message) override;
    HRESULT AttachFile(Platform::IDispatch* message, const Bstr& fileName, const Bstr& fileDisplayName,
                       const Bstr& displayName, std::int32_t flags) override;
    HRESULT SaveAttachment(Platform::IDispatch* message, const Bstr& filePath, Bstr* attachmentName) override;
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    CModuleLock moduleLock_;
};

} // namespace KELvo::Messaging
