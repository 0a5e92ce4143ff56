/*
 * Runs the logon block: it clears the session's messaging context, chooses the mailbox or storage
 * context by a registry setting, logs the user on and stores the context in the session, answering
 * 0, or 1 when the logon fails.
 */
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/ServiceBlocks/CallControl.h"
#include "Components/ServiceBlocks/Messaging/MailBlocks.h"
#include "Platform/Registry/Key.h"

namespace KELvo::Mail {

bool UsingMailboxes()
{
    Platform::Registry::Key key;
    std::uint32_t value = 0;
    // A key that can't be opened counts as no mailboxes, so the storage context is used.
    if (OpenSuiteKey("Messaging", Platform::Registry::KEY_QUERY_VALUE, key) != 0) return false;
    return key.QueryDword("UsingExchangeServer", value) == 0 && value != 0;
}

std::int32_t CLogonRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*)
{
    const Bstr key(c_strMessagingContextKey);
    // A context left by an earlier logon goes first, so a refused logon leaves none.
    PutByName(session, key, Variant());
    Bstr userName, userId;
    Check(ReadWideParam(params, u"UserName", userName));
    Check(ReadWideParam(params, u"UserID", userId));
    const bool mailbox = UsingMailboxes();
    ComPtr<IMessagingContext> context = mailbox ? MakeMailboxContext() : MakeStorageContext();
    // The mailbox context logs on by user name, the storage context by user id.
    if (Platform::FAILED(context->Logon(mailbox ? userName : userId, Bstr()))) return 1;
    PutByName(session, key, Variant(static_cast<Platform::IDispatch*>(context.Get())));
    return 0;
}

} // namespace KELvo::Mail
