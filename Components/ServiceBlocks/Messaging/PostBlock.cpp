// Post: the recording sent as voice mail to a mailbox through the messaging server, or kept
// as a "MessageStorage" item of the recipient with a notice mailed to an address. A post
// that fails is branch 1 with a warning under "Kelvo Messaging"; a recording that cannot be
// copied into the store fails the run.
#include "Components/Common/Module/ModuleStrings.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/ServiceBlocks/CallControl.h"
#include "Components/ServiceBlocks/Messaging/MailBlocks.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Com/Guid.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Mail/MailError.h"
#include "Platform/Mail/Mime.h"
#include "Platform/Mail/Smtp.h"
#include "Platform/Registry/Key.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace KELvo::Mail {

namespace {

constexpr char kEventSource[] = "Kelvo Messaging";
constexpr std::uint32_t kPostFailed = 0x80040000;
// The mailbox the notice comes from when no sender is named, before "@" and the host.
constexpr char kNoticeMailbox[] = "KelvoServer";
// How long the SMTP exchange of a notice may take.
constexpr int kNoticeTimeoutMs = 30000;
constexpr std::int32_t kCreateItemFlags = 27;
constexpr std::int32_t kStringField = 8;

struct Post {
    Bstr sender, senderId, senderPhone, recipient, recipientId, subject, body, attachment, attachmentName,
        onBehalfOf;
    std::int32_t importance = 0;
};

// A failure of the post, with the code and text the warning tells.
struct PostFailure {
    HRESULT code;
    std::string description;
};

void Read(Platform::IDispatch* params, const char16_t* name, Bstr& out)
{
    if (HRESULT hr = ReadWideParam(params, name, out); Platform::FAILED(hr)) ThrowComError(hr);
}

std::uint32_t SettingDword(std::string_view key, const char* name, std::uint32_t fallback)
{
    Platform::Registry::Key k;
    std::uint32_t value = fallback;
    if (OpenSuiteKey(key, Platform::Registry::KEY_QUERY_VALUE, k) != 0 || k.QueryDword(name, value) != 0) return fallback;
    return value;
}
std::string SettingString(std::string_view key, const char* name)
{
    Platform::Registry::Key k;
    std::string value;
    if (OpenSuiteKey(key, Platform::Registry::KEY_QUERY_VALUE, k) != 0 || k.QueryString(name, value) != 0) return {};
    return value.size() < 260 ? value : std::string();
}

Variant Call(Platform::IDispatch* target, std::u16string_view name, Platform::WORD flags,
             std::initializer_list<Variant> args = {})
{
    if (!target) ThrowComError(Platform::E_POINTER);
    std::vector<Variant> list(args);
    Variant result;
    Check(Platform::DispatchCall(target, name, flags, list.data(), list.size(), &result));
    return result;
}
ComPtr<Platform::IDispatch> Object(const Variant& value)
{
    Variant object;
    Check(Platform::ChangeType(object, value, Platform::VT_DISPATCH));
    if (!object.Dispatch()) ThrowComError(Platform::E_POINTER);
    return ComPtr<Platform::IDispatch>(object.Dispatch());
}

void PostToMailbox(const Post& post)
{
    ComPtr<Messaging::IMessagingSession> bridge;
    Check(Platform::CoCreateInstance(Messaging::CLSID_KelvoMessagingSession, nullptr, Platform::CLSCTX_ALL,
                                     Messaging::IID_IMessagingSession, bridge.PutVoid()));
    ComPtr<Messaging::IPostHelper> helper;
    Check(Platform::CoCreateInstance(Messaging::CLSID_PostHelper, nullptr, Platform::CLSCTX_ALL, Messaging::IID_IPostHelper,
                                     helper.PutVoid()));
    ComPtr<Messaging::IMessagingConfiguration> configuration;
    Check(bridge->QueryInterface(Messaging::IID_IMessagingConfiguration, configuration.PutVoid()));
    Platform::VARIANT_BOOL local = 0;
    Check(configuration->get_LocalProfile(&local));
    ComPtr<Platform::IDispatch> session;
    Check(bridge->Logon(post.sender, Bstr(), 0, session.Put()));
    ComPtr<Platform::IDispatch> message;
    Check(helper->SendMessage(session.Get(), post.recipient, post.subject, post.body, Bstr(kVoiceMailClass), 0,
                              post.onBehalfOf, message.Put()));
    if (!message) ThrowComError(Platform::E_POINTER);
    const std::int32_t importance = post.importance == 0 ? 0 : post.importance == 2 ? 2 : 1;
    Call(message.Get(), u"Importance", Platform::DISPATCH_PROPERTYPUT, {Variant(importance)});
    ComPtr<Platform::IDispatch> fields = Object(Call(message.Get(), u"Fields", Platform::DISPATCH_PROPERTYGET));
    for (const auto& [name, value] : {std::pair{u"X-SenderID", &post.senderId}, std::pair{u"X-SenderPhone", &post.senderPhone}}) {
        ComPtr<Platform::IDispatch> field =
            Object(Call(fields.Get(), u"Add", Platform::DISPATCH_METHOD, {Variant(Bstr(name)), Variant(kStringField)}));
        Call(field.Get(), u"Value", Platform::DISPATCH_PROPERTYPUT, {Variant(*value)});
    }
    Call(message.Get(), u"Update", Platform::DISPATCH_METHOD);
    Bstr shownAs = post.attachmentName;
    if (!shownAs.View().empty()) shownAs = Bstr(std::u16string(shownAs.View()) + u".wav");
    Check(helper->AttachFile(message.Get(), post.attachment, shownAs, LoadModuleString(1), Messaging::AO_SENDAFTERATTACH));
}

// The language tags of the suite's locales (English and Russian, neutral and by country);
// the notice of another locale says nothing of its language.
std::string LanguageTagOf(std::uint32_t lcid)
{
    switch (lcid) {
    case 9: return "en";
    case 1033: return "en-US";
    case 0x19: return "ru";
    case 1049: return "ru-RU";
    default: return {};
    }
}

// The notice of a stored message: the text in the language of the resource locale, and the
// recording as a WAV attachment named after the time and the caller's number (the recording
// itself is not renamed).
void SendNotice(const Post& post, const Platform::CalendarTime& now, std::uint32_t lcid)
{
    namespace Mail = Platform::Mail;
    for (const auto& [what, value] : {std::pair{"Recipient", &post.recipient}, std::pair{"SendOnBehalfOf", &post.onBehalfOf},
                                      std::pair{"Subject", &post.subject}, std::pair{"SenderPhone", &post.senderPhone}})
        Mail::CheckHeaderText(what, value->Utf8());

    Mail::MailServer server;
    server.host = "localhost";
    server.port = 25;
    const std::string hostname = SettingString("Messaging", "Hostname");
    if (!hostname.empty()) {
        const std::size_t colon = hostname.rfind(':');
        server.host = hostname.substr(0, colon);
        if (colon != std::string::npos) {
            const long port = std::strtol(hostname.c_str() + colon + 1, nullptr, 10);
            if (port <= 0 || port > 65535) throw Mail::MailError(Platform::E_INVALIDARG, "The mail server's port is not valid");
            server.port = static_cast<std::uint16_t>(port);
        }
    }
    server.timeoutMs = kNoticeTimeoutMs;

    std::string from = post.onBehalfOf.Utf8();
    if (from.empty()) {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0) std::snprintf(host, sizeof host, "localhost");
        from = std::string(kNoticeMailbox) + "@" + host;
    }
    Mail::MailMessage message;
    message.headers = {{"From", from}, {"To", post.recipient.Utf8()}, {"Subject", post.subject.Utf8()}};
    message.text = post.body.Utf8();
    message.language = LanguageTagOf(lcid);
    char name[64];
    std::snprintf(name, sizeof name, "%04d.%02d.%02d_%02d.%02d.%02d_", now.year, now.month, now.day, now.hour,
                  now.minute, now.second);
    std::ifstream in(post.attachment.Utf8(), std::ios::binary);
    if (!in) throw Mail::MailError(Platform::E_FAIL, "The recording cannot be read");
    message.attachments.push_back({name + post.senderPhone.Utf8() + ".wav", "audio/wav",
                                   std::string(std::istreambuf_iterator<char>(in), {})});
    Mail::SendSmtp(server, {from, {post.recipient.Utf8()}}, Mail::ComposeMime(message));
}

// The stored message; false when the recording could not be copied (the store rolled back).
bool PostToStorage(const Post& post)
{
    ComPtr<IPromptVault> vault;
    Check(Platform::CoCreateInstance(CLSID_PromptVault, nullptr, Platform::CLSCTX_ALL, IID_IPromptVault, vault.PutVoid()));
    ComPtr<IMRConnection> connection;
    Check(vault->Connect(post.recipientId, connection.Put()));
    ComPtr<IMRItem> item;
    Check(connection->OpenItem(kCreateItemFlags, Bstr(kMessageStorage), Bstr(Platform::GuidToString16(Platform::NewGuid())),
                               0, Bstr(), item.Put()));
    if (!item) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - spItem != 0");
    Bstr file;
    Check(item->get_FileName(&file));
    std::error_code copied;
    std::filesystem::copy_file(post.attachment.Utf8(), file.Utf8(), std::filesystem::copy_options::overwrite_existing,
                               copied);
    if (copied) {
        connection->Rollback(Platform::VARIANT_FALSE);
        return false;
    }
    const Platform::DATE now = Platform::CurrentLocalDate();
    const std::uint32_t lcid = SettingDword("Localization", "DefaultResourceLibraryLCID", 9);
    Check(item->put_DisplayName(Bstr(std::u16string(post.subject.View()) + u" " + DisplayDate(now, lcid))));
    Check(item->put_Description(Bstr(u"SenderID=" + std::u16string(post.senderId.View()) + u"&SenderPhone=" +
                                     std::u16string(post.senderPhone.View()) + u"&Date=" + DisplayDate(now, 9))));
    Check(connection->Commit(Platform::VARIANT_FALSE));
    if (!post.recipient.View().empty()) SendNotice(post, *Platform::CalendarFromDate(now), lcid);
    return true;
}

} // namespace

std::u16string DisplayDate(Platform::DATE date, std::uint32_t lcid)
{
    if ((lcid & 0x3FF) == 0x19) {
        const std::optional<Platform::CalendarTime> t = Platform::CalendarFromDate(date);
        if (t) {
            char text[32];
            std::snprintf(text, sizeof text, "%02d.%02d.%04d %d:%02d:%02d", t->day, t->month, t->year, t->hour, t->minute,
                          t->second);
            return Platform::Utf8ToUtf16(text);
        }
    }
    Variant text;
    Check(Platform::ChangeType(text, Variant::Date(date), Platform::VT_BSTR));
    return std::u16string(text.Str().View());
}

HRESULT CPost::Load(IConfigObjectReader*, std::int32_t*)
{
    locale = 1033;
    Platform::Registry::Key key;
    std::string text;
    if (OpenSuiteKey("Locales", Platform::Registry::KEY_QUERY_VALUE, key) == 0 && key.QueryString("", text) == 0 &&
        text.size() < 128) {
        const long value = std::strtol(text.c_str(), nullptr, 10);
        if (value > 0) locale = static_cast<std::uint32_t>(value);
    }
    return Platform::S_OK;
}

std::int32_t CPostRun::Execute(IDispatchEx*, IDispatchEx*, IDispatchEx* params, IEventObject*)
{
    Post post;
    std::optional<PostFailure> failure;
    try {
        Read(params, u"Sender", post.sender);
        Read(params, u"SenderID", post.senderId);
        Read(params, u"SenderPhone", post.senderPhone);
        Read(params, u"Recipient", post.recipient);
        Read(params, u"RecipientID", post.recipientId);
        Read(params, u"Subject", post.subject);
        Read(params, u"Body", post.body);
        Read(params, u"Attachment", post.attachment);
        Read(params, u"AttachmentName", post.attachmentName);
        Read(params, u"SendOnBehalfOf", post.onBehalfOf);
        if (HRESULT hr = ReadInt32Param(params, u"Importance", post.importance); Platform::FAILED(hr)) ThrowComError(hr);
        if (UsingMailboxes()) {
            PostToMailbox(post);
        } else if (!PostToStorage(post)) {
            return Platform::E_FAIL;
        }
        return 0;
    } catch (const Platform::ComError& e) {
        const Bstr text = e.Description();
        failure = PostFailure{e.Error(), text.IsNull() ? std::string() : text.Utf8()};
    } catch (const Platform::Mail::MailError& e) {
        failure = PostFailure{e.Error(), e.what()};
    } catch (const std::exception& e) {
        failure = PostFailure{Platform::E_FAIL, e.what()};
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(failure->code));
    const std::string from = post.onBehalfOf.View().empty() ? post.sender.Utf8() : post.onBehalfOf.Utf8();
    const std::vector<std::string> inserts = {from, post.recipient.Utf8(), code, failure->description};
    Platform::EventLog::ReportEvent(kEventSource, Platform::EventLog::EventType::Warning, 0, kPostFailed, inserts);
    return 1;
}

} // namespace KELvo::Mail
