// The blocks of MailBlocks and the messaging contexts they leave in a session: the storage
// context over the prompt store's "MessageStorage" items of a user, and the mailbox context
// over the inbox of a mail session the messaging server logs on. Messages are objects of
// their own that stay valid after their context refreshes or goes.
#pragma once
#include "Components/Messaging/KELvoMessaging.h"
#include "Components/PromptVault/PromptVault.h"
#include "Components/ServiceBlocks/Messaging/KELvoMessagingContext.h"
#include "Components/ServiceBlocks/ServiceBlock.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace KELvo::Mail {

using namespace KELvo::ServiceBlocks;

// The service of the prompt store that holds the stored voice messages.
inline constexpr char16_t kMessageStorage[] = u"MessageStorage";
// The message class of voice mail in a mailbox.
inline constexpr char16_t kVoiceMailClass[] = u"IPM.Note.VoiceMail";

// A stored message's description: key=value pairs joined by '&', no escaping; a later key
// replaces an earlier one. Written back in key order.
std::map<std::u16string, std::u16string> ParseDescription(std::u16string_view text);
std::u16string WriteDescription(const std::map<std::u16string, std::u16string>& properties);

// The context for the setting UsingExchangeServer (Messaging key; 0 when missing).
bool UsingMailboxes();
ComPtr<IMessagingContext> MakeStorageContext();
ComPtr<IMessagingContext> MakeMailboxContext();

// Logon: the messaging context of the user in the session context, or none.
class CLogon;
class CLogonRun final : public CWorkingObject<CLogonRun, CLogon> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*);
};
// Load reads nothing and leaves the register flags as the manager set them.
class CLogon final : public CBlock<CLogon, CLogonRun> {
public:
    HRESULT Load(IConfigObjectReader*, std::int32_t*) override { return Platform::S_OK; }
    std::int32_t LoadConfig(IConfigObjectReader*) { return 0; }
};

// Post: a recorded voice message left for a user, in a mailbox or in the prompt store's
// message storage with an optional notice mail.
class CPost;
class CPostRun final : public CWorkingObject<CPostRun, CPost> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx*, IDispatchEx*, IDispatchEx* params, IEventObject*);
};
// Load keeps the suite's locale and leaves the register flags as the manager set them.
class CPost final : public CBlock<CPost, CPostRun> {
public:
    HRESULT Load(IConfigObjectReader*, std::int32_t*) override;
    std::int32_t LoadConfig(IConfigObjectReader*) { return 0; }
    std::uint32_t locale = 1033;
};

// A date as the display name of a stored message shows it in the locale: the Russian form
// for Russian, the English one for any other.
std::u16string DisplayDate(Platform::DATE date, std::uint32_t lcid);

} // namespace KELvo::Mail
