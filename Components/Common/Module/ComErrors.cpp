/*
 * Builds COM errors with their descriptions and carries them between exceptions and the thread's
 * error object. The throwing functions first make or fetch an IErrorInfo and then end in
 * RaiseComError, which throws. Where building a message text fails, most paths still report the
 * HRESULT, just without a description. The SetErrorInfo functions go the other way: they store the
 * error object on the thread and return the HRESULT for a method to hand back.
 */
#include "Components/Common/Module/ComErrors.h"

#include "Components/Common/Module/MessageSource.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/EventLog/Format.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <syslog.h>

namespace KELvo {

using Platform::E_FAIL;
using Platform::GUID;
using Platform::MakeErrorInfo;
using Platform::ISupportErrorInfo;
using Platform::S_OK;

MessageInsert::MessageInsert(std::string_view utf8) : m_text(Platform::Utf8ToUtf16(utf8)) {}

std::u16string MessageInsert::Text() const
{
    if (!m_isNumber)
        return m_text;
    // to_string yields only ASCII digits and a sign, so widening char by char is a correct
    // conversion to UTF-16.
    const std::string s = std::to_string(m_number);
    return std::u16string(s.begin(), s.end());
}

Bstr FormatMessageText(std::uint32_t messageId)
{
    // The module's own messages come before the system's; an empty text counts as missing in both,
    // and the result is empty when neither has one.
    auto text = Detail::ModuleMessageText(messageId);
    if (!text || text->empty())
        text = Detail::SystemMessageText(messageId);
    if (!text || text->empty())
        return Bstr();
    return Bstr(std::move(*text));
}

namespace {

ComPtr<IErrorInfo> TakeThreadErrorInfo() noexcept
{
    ComPtr<IErrorInfo> info;
    // GetErrorInfo answers S_FALSE, a success code, when the thread has no error object, so the
    // test is for S_OK itself. A successful call also takes the object off the thread.
    if (Platform::GetErrorInfo(0, info.Put()) != S_OK)
        return nullptr;
    return info;
}

// The thread's error object when the object vouches for it for this interface.
ComPtr<IErrorInfo> ErrorInfoVouchedBy(Platform::IUnknown* object, Platform::REFIID iid) noexcept
{
    if (!object)
        return nullptr;
    ComPtr<ISupportErrorInfo> support;
    if (Platform::FAILED(object->QueryInterface(ISupportErrorInfo::iid, support.PutVoid())) || !support)
        return nullptr;
    if (support->InterfaceSupportsErrorInfo(iid) != S_OK)
        return nullptr;
    // Taken only after the object has vouched for the interface, so that until then the thread's
    // error object stays where it is. Once taken it is not put back, even if the GUID check below
    // rejects it.
    ComPtr<IErrorInfo> info = TakeThreadErrorInfo();
    if (!info)
        return nullptr;
    GUID guid;
    if (Platform::FAILED(info->GetGUID(&guid)))
        return nullptr;
    // An error object that names no interface is accepted; one that names another interface
    // belongs to some other call.
    if (!(guid == Platform::GUID_NULL) && !(guid == iid))
        return nullptr;
    return info;
}

} // namespace

void BuildMessageErrorInfo(std::uint32_t messageId, MessageInserts inserts, ComPtr<IErrorInfo>* out) noexcept
{
    *out = nullptr;
    // Callers are about to report an HRESULT, so a failure here must not replace it: they get a
    // null error object instead.
    try {
        auto text = Detail::FormatMessageWithInserts(messageId, inserts);
        if (!text)
            return;
        *out = MakeErrorInfo(Bstr(std::move(*text)));
    } catch (...) {
        *out = nullptr;
    }
}

void RaiseComError(HRESULT hr, ComPtr<IErrorInfo> info)
{
    throw ComError(hr, std::move(info));
}

void ThrowComError(HRESULT hr)
{
    // The HRESULT's bits serve as the message id.
    ThrowComErrorDescription(hr, FormatMessageText(static_cast<std::uint32_t>(hr)));
}

void ThrowOutOfMemory()
{
    // Making the description needs memory itself. If that runs out, the bad_alloc is caught and
    // the same HRESULT is raised below without an error object; otherwise the ComError passes
    // straight through this handler.
    try {
        ThrowComError(Platform::E_OUTOFMEMORY);
    } catch (const std::bad_alloc&) {
    }
    RaiseComError(Platform::E_OUTOFMEMORY, nullptr);
}

void ThrowComErrorDescription(HRESULT hr, const Bstr& description)
{
    RaiseComError(hr, MakeErrorInfo(description));
}

void ThrowComErrorDescription(HRESULT hr, std::string_view descriptionUtf8)
{
    ComPtr<IErrorInfo> info;
    // A description that cannot be made is dropped, so the caller's HRESULT is still what gets
    // thrown.
    try {
        info = MakeErrorInfo(Bstr::FromUtf8(descriptionUtf8));
    } catch (...) {
    }
    RaiseComError(hr, std::move(info));
}

void ThrowComErrorInfo(HRESULT hr)
{
    // The thread's error object is used without asking who set it; ThrowComErrorFromObject is the
    // one that checks. With none present, the message text for hr is used.
    if (ComPtr<IErrorInfo> info = TakeThreadErrorInfo())
        RaiseComError(hr, std::move(info));
    ThrowComError(hr);
}

void ThrowComErrorFromObject(HRESULT hr, Platform::IUnknown* object, Platform::REFIID iid)
{
    // When the object does not vouch, the error carries no description; there is no fallback to
    // the message text.
    RaiseComError(hr, ErrorInfoVouchedBy(object, iid));
}

void GetErrorDescriptionFromObject(Platform::IUnknown* object, Platform::REFIID iid, Bstr* out) noexcept
{
    *out = Bstr();
    if (ComPtr<IErrorInfo> info = ErrorInfoVouchedBy(object, iid)) {
        Bstr description;
        if (Platform::SUCCEEDED(info->GetDescription(&description)))
            *out = std::move(description);
    }
}

void ThrowComErrorMessageV(HRESULT hr, MessageInserts inserts)
{
    ThrowComErrorMessageIdV(hr, static_cast<std::uint32_t>(hr), inserts);
}

void ThrowComErrorMessageIdV(HRESULT hr, std::uint32_t messageId, MessageInserts inserts)
{
    ComPtr<IErrorInfo> info;
    BuildMessageErrorInfo(messageId, inserts, &info);
    RaiseComError(hr, std::move(info));
}

HRESULT SetErrorInfoMessageV(HRESULT hr, MessageInserts inserts) noexcept
{
    ComPtr<IErrorInfo> info;
    BuildMessageErrorInfo(static_cast<std::uint32_t>(hr), inserts, &info);
    // A null info is stored as well: it clears what an earlier failure left on the thread, which
    // would otherwise be read as belonging to hr.
    Platform::SetErrorInfo(0, info.Get());
    return hr;
}

void ThrowComErrorFormatV(HRESULT hr, std::u16string_view format, MessageInserts inserts)
{
    ComPtr<IErrorInfo> info;
    // A format that yields no text, or a failure while building it, still ends in the throw of hr
    // below.
    try {
        if (auto text = Detail::FormatMessageString(format, inserts))
            info = MakeErrorInfo(Bstr(std::move(*text)));
    } catch (...) {
        info = nullptr;
    }
    RaiseComError(hr, std::move(info));
}

std::u16string ClipQuotedText(const char16_t* text, std::ptrdiff_t length)
{
    std::u16string quoted;
    if (!text)
        return quoted;
    // A negative length means the text ends at its terminator. The clip length bounds both cases.
    const std::size_t limit = length < 0 ? kClippedQuoteLength
                                         : std::min(static_cast<std::size_t>(length), kClippedQuoteLength);
    // The limit is tested before the character is read, so a buffer of the given length needs no
    // terminator.
    while (quoted.size() < limit && text[quoted.size()] != 0)
        quoted.push_back(text[quoted.size()]);
    if (quoted.size() == kClippedQuoteLength)
        quoted += u"...";
    return quoted;
}

void ThrowComErrorFormatClipped(HRESULT hr, std::u16string_view format, const char16_t* text, std::ptrdiff_t length)
{
    std::u16string quoted;
    try {
        quoted = ClipQuotedText(text, length);
    } catch (...) {
        // Without the quoted text there is nothing to insert, so hr goes out without a
        // description.
        RaiseComError(hr, nullptr);
    }
    ThrowComErrorFormat(hr, format, quoted);
}

HRESULT SetErrorInfoFromComError(const ComError& e) noexcept
{
    Platform::SetErrorInfo(0, e.Info().Get());
    return e.Error();
}

std::u16string ErrorMessageText(const ComError& e)
{
    const Bstr description = e.Description();
    // The system's text for the code stands in when the error has no description of its own.
    if (!description.View().empty()) return std::u16string(description.View());
    return Platform::Utf8ToUtf16(Platform::EventLog::SystemMessageText(e.Error()));
}

void DebugTrace(const char* format, ...)
{
    // The debug channel is the system log, quiet where the log is switched off (tests).
    if (!Platform::EventLog::SyslogEnabled())
        return;
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf always terminates; longer output is cut.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // The finished text is passed as an argument, not as the format, so percent signs in it are
    // logged as they are.
    syslog(LOG_DEBUG, "%s", buffer);
}

void ThrowAssertionFailed(HRESULT hr, const char* expression)
{
    // A null expression leaves just the prefix, as a std::string cannot be extended from a null
    // pointer.
    ThrowComErrorDescription(hr, std::string("Assertion failed - ") + (expression ? expression : ""));
}

} // namespace KELvo
