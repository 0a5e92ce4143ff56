// The mailbox context: the voice messages in the inbox of a mailbox the messaging server logs
// on, reached through the mail objects' late-bound members only.
#include "Components/ServiceBlocks/Messaging/MailBlocks.h"

#include "Components/ServiceBlocks/CallControl.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Com/Guid.h"

#include <cmath>
#include <ctime>
#include <filesystem>

namespace KELvo::Mail {

namespace {

// MAPI property tags the mail objects sort by.
constexpr std::int32_t kDeliveryTime = 0x0E060040;
constexpr std::int32_t kContentUnread = 0x36030003;
constexpr std::int32_t kImportanceTag = 0x00170003;

Variant Call(Platform::IDispatch* target, std::u16string_view name, Platform::WORD flags,
             std::initializer_list<Variant> args = {})
{
    if (!target) ThrowComError(Platform::E_POINTER);
    std::vector<Variant> list(args);
    Variant result;
    Check(Platform::DispatchCall(target, name, flags, list.data(), list.size(), &result));
    return result;
}
Variant Get(Platform::IDispatch* target, std::u16string_view name, std::initializer_list<Variant> args = {})
{
    return Call(target, name, Platform::DISPATCH_PROPERTYGET | Platform::DISPATCH_METHOD, args);
}
ComPtr<Platform::IDispatch> Object(const Variant& value)
{
    Variant object;
    Check(Platform::ChangeType(object, value, Platform::VT_DISPATCH));
    if (!object.Dispatch()) ThrowComError(Platform::E_POINTER);
    return ComPtr<Platform::IDispatch>(object.Dispatch());
}
std::int32_t Long(const Variant& value)
{
    Variant number;
    Check(Platform::ChangeType(number, value, Platform::VT_I4));
    return number.I4();
}

class CMailboxMessage final
    : public Platform::ComObject<CMailboxMessage, Platform::DispatchImpl<IMCMessage>,
                                 Platform::Via<Platform::IDispatch, IMCMessage>, Platform::ISupportErrorInfo> {
public:
    explicit CMailboxMessage(ComPtr<Platform::IDispatch> message) : lock_(BlockModule()), message_(std::move(message)) {}
    // The attachments this message saved go with it.
    ~CMailboxMessage() override
    {
        for (const std::string& file : savedFiles_) {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
    }

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IID_IMCMessage ? Platform::S_OK : Platform::S_FALSE;
    }
    HRESULT get_type(std::int32_t* out) override
    {
        *out = 1;
        return Platform::S_OK;
    }
    // The time received is universal time; the caller gets it in the process's zone.
    HRESULT get_Date(Platform::DATE* out) override
    {
        return Platform::ComBoundary([&] {
            Variant received;
            if (Platform::FAILED(Platform::ChangeType(received, Get(message_.Get(), u"TimeReceived"), Platform::VT_DATE)) ||
                !std::isfinite(received.Dt()))
                ThrowComErrorDescription(Platform::E_FAIL, "KELvoMessaging: invalid message time");
            const double seconds = std::round(Platform::UnixSecondsFromDate(received.Dt()));
            if (seconds < -6.2e10 || seconds > 2.5e11)
                ThrowComErrorDescription(Platform::E_FAIL, "KELvoMessaging: invalid message time");
            *out = Platform::LocalDateFromUnixTime(static_cast<std::time_t>(seconds));
        });
    }
    HRESULT get_Importance(std::int32_t* out) override
    {
        return Platform::ComBoundary([&] { *out = Long(Get(message_.Get(), u"Importance")); });
    }
    HRESULT get_IsUnread(Platform::VARIANT_BOOL* out) override
    {
        return Platform::ComBoundary([&] {
            Variant flag;
            Check(Platform::ChangeType(flag, Get(message_.Get(), u"Unread"), Platform::VT_BOOL));
            *out = flag.Bool();
        });
    }
    HRESULT put_IsUnread(Platform::VARIANT_BOOL unread) override
    {
        return Platform::ComBoundary([&] {
            Call(message_.Get(), u"Unread", Platform::DISPATCH_PROPERTYPUT, {Variant(unread != 0)});
            Call(message_.Get(), u"Update", Platform::DISPATCH_METHOD, {Variant(true), Variant(false)});
        });
    }
    HRESULT SaveAttachment(Platform::Bstr* file) override
    {
        return Platform::ComBoundary([&] {
            ComPtr<Platform::IDispatch> attachments = Object(Get(message_.Get(), u"Attachments"));
            if (Long(Get(attachments.Get(), u"Count")) <= 0)
                ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - ptrAttachments->Count.lVal > 0");
            ComPtr<Platform::IDispatch> first = Object(Get(attachments.Get(), u"Item", {Variant(std::int32_t{1})}));
            const std::string path = ServiceBlocks::TemporaryFolder() + Platform::GuidToString(Platform::NewGuid()) + ".avi";
            Call(first.Get(), u"WriteToFile", Platform::DISPATCH_METHOD, {Variant::FromUtf8(path)});
            savedFiles_.push_back(path);
            *file = Bstr::FromUtf8(path);
        });
    }
    HRESULT get_SenderID(Platform::Bstr* out) override { return Field(u"X-SenderID", out); }
    HRESULT get_SenderPhone(Platform::Bstr* out) override { return Field(u"X-SenderPhone", out); }

private:
    // A field of the message as text; none when it is missing or cannot be read.
    HRESULT Field(const char16_t* name, Platform::Bstr* out)
    {
        *out = Bstr();
        try {
            ComPtr<Platform::IDispatch> fields = Object(Get(message_.Get(), u"Fields"));
            ComPtr<Platform::IDispatch> field = Object(Get(fields.Get(), u"Item", {Variant(Bstr(name))}));
            Variant text;
            Check(Platform::ChangeType(text, Get(field.Get(), u"Value"), Platform::VT_BSTR));
            *out = text.Str();
        } catch (...) {
            *out = Bstr();
        }
        return Platform::S_OK;
    }

    Platform::ServerLock lock_;
    ComPtr<Platform::IDispatch> message_;
    std::vector<std::string> savedFiles_;
};

class CMailboxContext final
    : public Platform::ComObject<CMailboxContext, Platform::DispatchImpl<IMessagingContext>,
                                 Platform::Via<Platform::IDispatch, IMessagingContext>> {
public:
    CMailboxContext() : lock_(BlockModule()) {}

    HRESULT Logon(const Bstr& userName, const Bstr&) override
    {
        return Platform::ComBoundary([&] {
            ComPtr<Messaging::IMessagingSession> bridge;
            Check(Platform::CoCreateInstance(Messaging::CLSID_KelvoMessagingSession, nullptr, Platform::CLSCTX_ALL,
                                             Messaging::IID_IMessagingSession, bridge.PutVoid()));
            ComPtr<Platform::IDispatch> session;
            Check(bridge->Logon(userName, Bstr(), 0, session.Put()));
            if (!session) ThrowComError(Platform::E_POINTER);
            ComPtr<Platform::IDispatch> inbox = Object(Get(session.Get(), u"Inbox"));
            ComPtr<Platform::IDispatch> messages = Object(Get(inbox.Get(), u"Messages"));
            ComPtr<Platform::IDispatch> filter = Object(Get(messages.Get(), u"Filter"));
            Call(filter.Get(), u"Type", Platform::DISPATCH_PROPERTYPUT, {Variant(Bstr(kVoiceMailClass))});
            session_ = session;
            messages_ = messages;
            filter_ = filter;
            list_.clear();
        });
    }
    HRESULT Refresh() override
    {
        return Platform::ComBoundary([&] { Reload(); });
    }
    HRESULT get_FilterProperty(const Bstr& name, Variant* out) override
    {
        return Platform::ComBoundary([&] { *out = GetByName(Filter(), name); });
    }
    HRESULT putref_FilterProperty(const Bstr& name, const Variant& value) override
    {
        return Platform::ComBoundary([&] {
            PutByName(Filter(), name, value);
            Reload();
        });
    }
    HRESULT Sort(MSGCTX_SORTORDER order, MSGCTX_SORTTYPE type) override
    {
        std::int32_t tag = 0;
        switch (type) {
        case MCTXST_SORTBYDATE: tag = kDeliveryTime; break;
        case MCTXST_SORTBYREADFLAG: tag = kContentUnread; break;
        case MCTXST_SORTBYIMPORTANCE: tag = kImportanceTag; break;
        default: return Platform::E_INVALIDARG;
        }
        return Platform::ComBoundary([&] {
            Call(Messages(), u"Sort", Platform::DISPATCH_METHOD,
                 {Variant(std::int32_t{order == MCTXSO_DESCENDING ? 2 : 1}), Variant(tag)});
            Reload();
        });
    }
    HRESULT get_MessageCount(std::int32_t* out) override
    {
        *out = static_cast<std::int32_t>(list_.size());
        return Platform::S_OK;
    }
    HRESULT DeleteMessage(std::int32_t index) override
    {
        return Platform::ComBoundary([&] {
            const std::size_t at = Entry(index);
            ComPtr<Platform::IDispatch> message = list_[at];
            list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(at));
            Call(message.Get(), u"Delete", Platform::DISPATCH_METHOD);
        });
    }
    HRESULT get_Message(std::int32_t index, IMCMessage** out) override
    {
        return Platform::ComBoundary([&] {
            *out = ComPtr<IMCMessage>(CMailboxMessage::Make(list_[Entry(index)]).Get()).Detach();
        });
    }

private:
    Platform::IDispatch* Messages() const
    {
        if (!messages_) ThrowComError(Platform::E_UNEXPECTED);
        return messages_.Get();
    }
    Platform::IDispatch* Filter() const
    {
        if (!filter_) ThrowComError(Platform::E_UNEXPECTED);
        return filter_.Get();
    }
    void Reload()
    {
        list_.clear();
        const std::int32_t count = Long(Get(Messages(), u"Count"));
        for (std::int32_t i = 1; i <= count; ++i) list_.push_back(Object(Get(Messages(), u"Item", {Variant(i)})));
    }
    std::size_t Entry(std::int32_t index) const
    {
        if (index < 1 || static_cast<std::size_t>(index) > list_.size())
            ThrowComErrorDescription(Platform::E_INVALIDARG, "The message index is outside the list");
        return static_cast<std::size_t>(index - 1);
    }

    Platform::ServerLock lock_;
    ComPtr<Platform::IDispatch> session_, messages_, filter_;
    std::vector<ComPtr<Platform::IDispatch>> list_;
};

} // namespace

ComPtr<IMessagingContext> MakeMailboxContext()
{
    return ComPtr<IMessagingContext>(CMailboxContext::Make().Get());
}

} // namespace KELvo::Mail
