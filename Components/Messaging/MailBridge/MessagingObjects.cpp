#include "Components/Messaging/MailBridge/MessagingObjects.h"

#include "Components/Locus/KELvoLocus.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Mail/MailError.h"
#include "Platform/Mail/Mime.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <vector>

namespace KELvo::Messaging {

using Platform::ComError;
using Platform::ComPtr;
using Platform::IDispatch;
using Platform::Variant;

namespace {

// ---- late-bound calls on the mail objects ---------------------------------------------

// A failed call ends the method with its HRESULT and the error object the mail object set.
[[noreturn]] void Fail(HRESULT hr)
{
    ComPtr<Platform::IErrorInfo> info;
    Platform::GetErrorInfo(0, info.Put());
    throw ComError(hr, info);
}

HRESULT Try(IDispatch* target, const char16_t* name, Platform::WORD flags, std::initializer_list<Variant> args,
            Variant* result = nullptr)
{
    if (!target)
        throw ComError(Platform::E_INVALIDARG, std::string_view("no mail object"));
    std::vector<Variant> a(args);
    Variant ignored;
    return Platform::DispatchCall(target, name, flags, a.data(), a.size(), result ? result : &ignored);
}

Variant Get(IDispatch* target, const char16_t* name, std::initializer_list<Variant> args = {})
{
    Variant v;
    if (HRESULT hr = Try(target, name, Platform::DISPATCH_PROPERTYGET | Platform::DISPATCH_METHOD, args, &v);
        Platform::FAILED(hr))
        Fail(hr);
    return v;
}

ComPtr<IDispatch> Object(const Variant& v)
{
    if (v.Type() != Platform::VT_DISPATCH || !v.Dispatch())
        throw ComError(Platform::E_UNEXPECTED, std::string_view("the mail system answered no object"));
    return ComPtr<IDispatch>(v.Dispatch());
}

ComPtr<IDispatch> GetObject(IDispatch* target, const char16_t* name, std::initializer_list<Variant> args = {})
{
    return Object(Get(target, name, args));
}

void Put(IDispatch* target, const char16_t* name, const Variant& value)
{
    if (HRESULT hr = Try(target, name, Platform::DISPATCH_PROPERTYPUT, {value}); Platform::FAILED(hr))
        Fail(hr);
}

void Call(IDispatch* target, const char16_t* name, std::initializer_list<Variant> args = {})
{
    if (HRESULT hr = Try(target, name, Platform::DISPATCH_METHOD, args); Platform::FAILED(hr))
        Fail(hr);
}

Variant Missing()
{
    return Variant::Error(Platform::DISP_E_PARAMNOTFOUND);
}

void CheckText(const char* what, const Bstr& text)
{
    try {
        Platform::Mail::CheckHeaderText(what, text.Utf8());
    } catch (const Platform::Mail::MailError& e) {
        throw ComError(e.Error(), std::string_view(e.what()));
    }
}

// ---- call records ---------------------------------------------------------------------

// A DATE as the calendar time it names, with no time zone: "2026-12-18T05:24:37".
std::string RecordTime(Platform::DATE date)
{
    const auto c = Platform::CalendarFromDate(date);
    if (!c)
        throw ComError(Platform::E_INVALIDARG, std::string_view("not a date"));
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", c->year, c->month, c->day, c->hour, c->minute,
                  c->second);
    return text;
}

// Whole minutes, rounded half up; a call under half a minute still counts one.
std::int32_t Minutes(Platform::DATE duration)
{
    const double minutes = std::floor(duration * 1440.0 + 0.5);
    return minutes < 1 ? 1 : static_cast<std::int32_t>(minutes);
}

// The duration as a time of day: a day or more wraps.
std::string DurationText(Platform::DATE duration)
{
    double fraction = duration - std::floor(duration);
    long seconds = std::lround(fraction * 86400.0) % 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

void AddField(IDispatch* fields, const char16_t* name, const std::string& value)
{
    Get(fields, u"Add", {Variant(name), Variant(static_cast<std::int32_t>(Platform::VT_BSTR)), Variant(Bstr::FromUtf8(value))});
}

// Steps 1 to 4 of both call records: the journal entry, with the session's user as sender.
ComPtr<IDispatch> NewJournalEntry(IDispatch* session, const Bstr& subject, const Bstr& text, const char16_t* type)
{
    CheckText("subject", subject);
    ComPtr<IDispatch> journal = GetObject(session, u"GetDefaultFolder", {Variant(6)});
    ComPtr<IDispatch> messages = GetObject(journal.Get(), u"Messages");
    ComPtr<IDispatch> message = GetObject(messages.Get(), u"Add", {Variant(subject), Variant(text), Variant(type)});
    Put(message.Get(), u"Sender", Variant(GetObject(session, u"CurrentUser").Get()));
    return message;
}

void WriteCallTimes(IDispatch* fields, Platform::DATE start, Platform::DATE duration)
{
    AddField(fields, u"X-Kelvo-Log-Type", "Phone call");
    AddField(fields, u"X-Kelvo-Log-Icon", std::to_string(0x60A));
    AddField(fields, u"X-Kelvo-Log-Start", RecordTime(start));
    AddField(fields, u"X-Kelvo-Log-Duration", std::to_string(Minutes(duration)));
    AddField(fields, u"X-Kelvo-Log-End", RecordTime(start + duration));
}

void Finish(ComPtr<IDispatch> message, std::int32_t flags, const char16_t* how, IDispatch** out)
{
    if (flags & POST_NEEDNORESULT) {
        Call(message.Get(), how);
        return;
    }
    *out = message.Detach();
}

class UserLocatorBook : public Platform::Mail::AddressBook {
public:
    std::vector<Platform::Mail::MailUser> Users() const override
    {
        ComPtr<ILocationManager> locator;
        if (HRESULT hr = Platform::CoCreateInstance(CLSID_LocationManager, nullptr, Platform::CLSCTX_ALL, IID_ILocationManager,
                                                    locator.PutVoid());
            Platform::FAILED(hr))
            throw Platform::Mail::MailError(hr, "the user locator cannot be reached");
        ComPtr<IEnumLmUser> users;
        if (HRESULT hr = locator->EnumerateUsers(users.Put()); Platform::FAILED(hr))
            throw Platform::Mail::MailError(hr, "the user locator does not list its users");
        std::vector<Platform::Mail::MailUser> out;
        for (;;) {
            ILmUserInfo* raw = nullptr;
            std::uint32_t fetched = 0;
            if (users->Next(1, &raw, &fetched) != Platform::S_OK || fetched == 0)
                break;
            ComPtr<ILmUserInfo> user = ComPtr<ILmUserInfo>::Attach(raw);
            Bstr name, logon, voiceMail;
            user->get_DisplayName(&name);
            user->get_LogonName(&logon);
            user->get_VoiceMail(&voiceMail);
            out.push_back({name.Utf8(), logon.Utf8(), voiceMail.Utf8()});
        }
        return out;
    }
};

} // namespace

std::shared_ptr<const Platform::Mail::AddressBook> LocatorAddressBook()
{
    return std::make_shared<UserLocatorBook>();
}

std::filesystem::path MessagingTempFolder()
{
    return Platform::StateDir() / "temp";
}

// ---- the session class ----------------------------------------------------------------

CMessagingSession::CMessagingSession() : CMessagingSession([] { return ProcessMessagingSettings(); }, LocatorAddressBook) {}

CMessagingSession::CMessagingSession(SettingsSource settings, BookSource book)
    : settings_(std::move(settings)), book_(std::move(book))
{
}

HRESULT CMessagingSession::SetLocaleIDs(std::int32_t LocaleID, std::int32_t CodePageID)
{
    localeId_ = LocaleID;
    codePageId_ = CodePageID;
    return Platform::S_OK;
}

HRESULT CMessagingSession::Logon(const Bstr& userName, const Bstr& pwd, std::int32_t flags, IDispatch** session)
{
    if (!session)
        return Platform::E_POINTER;
    *session = nullptr;
    return Platform::ComBoundary([&] {
        try {
            const MessagingSettings settings = settings_();
            // The mailbox's own password is used only when the caller says it is one.
            const bool ownPassword = (flags & LOGON_PWDPWD) != 0 && !pwd.Empty();
            auto mail = std::make_shared<Platform::Mail::MailSession>(MailSystemOf(settings), userName.Utf8(), pwd.Utf8(),
                                                                      ownPassword);
            std::error_code ec;
            std::filesystem::create_directories(MessagingTempFolder(), ec);
            ComPtr<Platform::Mail::IMailSession> object =
                Platform::Mail::MakeMailSessionObject(mail, book_(), {Platform::StateRoot(), MessagingTempFolder()});
            Variant locale[] = {Variant(localeId_), Variant(codePageId_)};
            Variant ignored;
            if (HRESULT hr = Platform::DispatchCall(object.Get(), u"SetLocaleIDs", Platform::DISPATCH_METHOD, locale, 2, &ignored);
                Platform::FAILED(hr))
                Fail(hr);
            Call(object.Get(), u"SetOption", {Variant(u"TimeZone"), Variant(0x4001)});
            *session = object.Detach();
        } catch (const Platform::Mail::MailError& e) {
            throw ComError(e.Error(), std::string_view(e.what()));
        }
    });
}

HRESULT CMessagingSession::get_LocalProfile(Platform::VARIANT_BOOL* pVal)
{
    if (!pVal)
        return Platform::E_POINTER;
    return Platform::ComBoundary([&] { *pVal = settings_().usingServer ? Platform::VARIANT_FALSE : Platform::VARIANT_TRUE; });
}

HRESULT CMessagingSession::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IMessagingSession || riid == IID_IMessagingConfiguration || riid == Platform::IID_IDispatch
               ? Platform::S_OK
               : Platform::S_FALSE;
}

// ---- the post helper ------------------------------------------------------------------

HRESULT CPostHelper::SendMessage(IDispatch* session, const Bstr& recipient, const Bstr& msgSubject, const Bstr& msgBodyText,
                                 const Bstr& msgType, std::int32_t flags, const Bstr& onBehalfOf, IDispatch** message)
{
    if (!message)
        return Platform::E_POINTER;
    *message = nullptr;
    return Platform::ComBoundary([&] {
        CheckText("recipient", recipient);
        CheckText("on behalf of", onBehalfOf);
        ComPtr<IDispatch> messages = GetObject(GetObject(session, u"Outbox").Get(), u"Messages");
        ComPtr<IDispatch> m = GetObject(messages.Get(), u"Add", {Variant(msgSubject), Variant(msgBodyText), Variant(msgType)});

        ComPtr<IDispatch> sender;
        if (!onBehalfOf.Empty()) {
            ComPtr<IDispatch> entries = GetObject(GetObject(session, u"GetAddressList", {Variant(0)}).Get(), u"AddressEntries");
            Put(GetObject(entries.Get(), u"Filter").Get(), u"Name", Variant(Bstr(u"=" + std::u16string(onBehalfOf.View()))));
            if (Get(entries.Get(), u"Count").I4() > 0)
                sender = GetObject(entries.Get(), u"Item", {Variant(1)});
        }

        ComPtr<IDispatch> r = GetObject(GetObject(m.Get(), u"Recipients").Get(), u"Add");
        Put(r.Get(), u"Name", Variant(recipient));
        HRESULT hr = Try(r.Get(), u"Resolve", Platform::DISPATCH_METHOD, {Variant(false)});
        if (hr == Platform::Mail::MAIL_E_AMBIGUOUS_RECIP) {
            // Several matched: the exact name alone.
            Put(r.Get(), u"Name", Variant(Bstr(u"=" + std::u16string(recipient.View()))));
            hr = Try(r.Get(), u"Resolve", Platform::DISPATCH_METHOD, {Variant(false)});
        }
        if (Platform::FAILED(hr))
            Fail(hr);

        Put(m.Get(), u"Sender", Variant(sender ? sender.Get() : GetObject(session, u"CurrentUser").Get()));
        if (flags & SEND_DELIVERY_RECEIPT)
            Put(m.Get(), u"DeliveryReceipt", Variant(true));
        if (flags & SEND_READ_RECEIPT)
            Put(m.Get(), u"ReadReceipt", Variant(true));
        Finish(m, flags, u"Send", message);
    });
}

HRESULT CPostHelper::PostMessage(IDispatch* session, std::int32_t folder, const Bstr& msgSubject, const Bstr& msgBodyText,
                                 const Bstr& msgType, std::int32_t flags, IDispatch** message)
{
    if (!message)
        return Platform::E_POINTER;
    *message = nullptr;
    return Platform::ComBoundary([&] {
        ComPtr<IDispatch> messages = GetObject(GetObject(session, u"GetDefaultFolder", {Variant(folder)}).Get(), u"Messages");
        ComPtr<IDispatch> m = GetObject(messages.Get(), u"Add", {Variant(msgSubject), Variant(msgBodyText), Variant(msgType)});
        Put(m.Get(), u"Sender", Variant(GetObject(session, u"CurrentUser").Get()));
        Variant now = Variant::Date(Platform::CurrentLocalDate());
        Variant ignored;
        if (HRESULT hr = Platform::DispatchCall(m.Get(), 40, Platform::DISPATCH_PROPERTYPUT, &now, 1, &ignored);
            Platform::FAILED(hr))
            Fail(hr);
        Finish(m, flags, u"Update", message);
    });
}

HRESULT CPostHelper::PostCDR(IDispatch* session, const Bstr& msgSubject, const Bstr& msgBodyText, const Bstr&,
                             Platform::DATE startTime, Platform::DATE duration, std::int32_t, const Bstr&, std::int32_t flags,
                             IDispatch** message)
{
    if (!message)
        return Platform::E_POINTER;
    *message = nullptr;
    return Platform::ComBoundary([&] {
        ComPtr<IDispatch> m = NewJournalEntry(session, msgSubject, msgBodyText, u"IPM.Activity");
        WriteCallTimes(GetObject(m.Get(), u"Fields").Get(), startTime, duration);
        Finish(m, flags, u"Update", message);
    });
}

HRESULT CPostHelper::PostCDR2(IDispatch* session, const Bstr& msgSubject, const Bstr& msgBodyText, Platform::DATE startTime,
                              Platform::DATE duration, const Bstr& did, std::int32_t isOutgoing, const Bstr& number,
                              const Bstr& from, const Bstr& fromNumber, const Bstr& to, const Bstr& toNumber,
                              const Bstr& origin, std::int32_t numParties, const Bstr& result, std::int32_t flags,
                              IDispatch** message)
{
    if (!message)
        return Platform::E_POINTER;
    *message = nullptr;
    return Platform::ComBoundary([&] {
        ComPtr<IDispatch> m = NewJournalEntry(session, msgSubject, msgBodyText, u"IPM.Activity.Kelvo Phone Call");
        ComPtr<IDispatch> fields = GetObject(m.Get(), u"Fields");
        auto optional = [&](const char16_t* name, const Bstr& value) {
            if (!value.IsNull())
                AddField(fields.Get(), name, value.Utf8());
        };
        WriteCallTimes(fields.Get(), startTime, duration);
        optional(u"X-Kelvo-DID", did);
        AddField(fields.Get(), u"X-Kelvo-Direction", isOutgoing ? "Outgoing call" : "Incoming call");
        AddField(fields.Get(), u"X-Kelvo-Dir", isOutgoing ? "1" : "0");
        AddField(fields.Get(), u"X-Kelvo-Duration", DurationText(duration));
        optional(u"X-Kelvo-From", from);
        optional(u"X-Kelvo-FromNumber", fromNumber);
        optional(u"X-Kelvo-Number", number);
        optional(u"X-Kelvo-Origin", origin);
        AddField(fields.Get(), u"X-Kelvo-Parties", std::to_string(numParties));
        optional(u"X-Kelvo-Result", result);
        optional(u"X-Kelvo-To", to);
        optional(u"X-Kelvo-ToNumber", toNumber);
        Finish(m, flags, u"Update", message);
    });
}

HRESULT CPostHelper::AttachFile(IDispatch* message, const Bstr& fileName, const Bstr& fileDisplayName, const Bstr& displayName,
                                std::int32_t flags)
{
    return Platform::ComBoundary([&] {
        ComPtr<IDispatch> attachments = GetObject(message, u"Attachments");
        ComPtr<IDispatch> a =
            GetObject(attachments.Get(), u"Add", {Variant(displayName), Missing(), Variant(1), Variant(fileName)});
        if (!fileDisplayName.Empty())
            Put(GetObject(a.Get(), u"Fields", {Variant(0x3704001E)}).Get(), u"Value", Variant(fileDisplayName));
        if (flags & AO_SENDAFTERATTACH)
            Call(message, u"Send", {Variant(false)});
        else if (flags & AO_UPDATEAFTERATTACH)
            Call(message, u"Update");
    });
}

HRESULT CPostHelper::SaveAttachment(IDispatch* message, const Bstr& filePath, Bstr* attachmentName)
{
    if (!attachmentName)
        return Platform::E_POINTER;
    *attachmentName = Bstr();
    HRESULT answer = Platform::S_OK;
    const HRESULT hr = Platform::ComBoundary([&] {
        ComPtr<IDispatch> attachments = GetObject(message, u"Attachments");
        if (Get(attachments.Get(), u"Count").I4() == 0) {
            answer = Platform::S_FALSE;
            return;
        }
        ComPtr<IDispatch> first = GetObject(attachments.Get(), u"Item", {Variant(1)});
        Call(first.Get(), u"WriteToFile", {Variant(filePath)});
        *attachmentName = Get(first.Get(), u"Name").Str();
    });
    return Platform::FAILED(hr) ? hr : answer;
}

HRESULT CPostHelper::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IPostHelper || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::Messaging
