// How a module reports failures: inside the module an error travels as a ComError
// exception (an HRESULT and an optional error object); at an interface boundary it
// becomes the HRESULT with the thread's error information set from the exception.
// The texts come from the module's message table, whose ids are the HRESULTs.
#pragma once
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Base/Hresult.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace KELvo {

using Platform::Bstr;
using Platform::ComError;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::IErrorInfo;

// One insert of a formatted message (%1, %2, ...): a text or a number. Numbers are
// printed in decimal unless the message asks for another form (%1!x! and the like).
class MessageInsert {
public:
    MessageInsert(std::u16string_view text) : m_text(text) {}
    MessageInsert(const char16_t* text) : m_text(text ? text : u"") {}
    MessageInsert(const std::u16string& text) : m_text(text) {}
    MessageInsert(const Bstr& text) : m_text(text.View()) {}
    MessageInsert(std::string_view utf8);
    MessageInsert(const char* utf8) : MessageInsert(std::string_view(utf8 ? utf8 : "")) {}
    MessageInsert(const std::string& utf8) : MessageInsert(std::string_view(utf8)) {}
    MessageInsert(std::int32_t n) : m_isNumber(true), m_number(n) {}
    MessageInsert(std::uint32_t n) : m_isNumber(true), m_number(n) {}
    MessageInsert(std::int64_t n) : m_isNumber(true), m_number(n) {}
    MessageInsert(std::uint64_t n) : m_isNumber(true), m_number(static_cast<std::int64_t>(n)) {}
    MessageInsert(long long n) : m_isNumber(true), m_number(n) {}
    MessageInsert(unsigned long long n) : m_isNumber(true), m_number(static_cast<std::int64_t>(n)) {}

    bool IsNumber() const { return m_isNumber; }
    std::int64_t Number() const { return m_number; }
    // The text of a text insert; the decimal form of a number.
    std::u16string Text() const;

private:
    std::u16string m_text;
    bool m_isNumber = false;
    std::int64_t m_number = 0;
};
using MessageInserts = std::span<const MessageInsert>;

// A Win32 error code as an HRESULT: zero and negative values pass unchanged, others
// become 0x8007xxxx.
constexpr HRESULT HresultFromWin32(std::int64_t e) { return Platform::HRESULT_FROM_WIN32(e); }

// The text of a message id without its inserts expanded: the module's table first, then
// the system table. Null when neither has the id (or only an empty text).
Bstr FormatMessageText(std::uint32_t messageId);

// An error object with the description (null is allowed); null when it cannot be made.
using Platform::MakeErrorInfo;

// The message id formatted with the inserts, from the module's table, else the system
// table; null when no table has it or the error object cannot be made.
void BuildMessageErrorInfo(std::uint32_t messageId, MessageInserts inserts, ComPtr<IErrorInfo>* out) noexcept;

// Raises a ComError with the HRESULT and the error object (taken over; may be null).
// Every raising operation below ends here.
[[noreturn]] void RaiseComError(HRESULT hr, ComPtr<IErrorInfo> info);

// E_OUTOFMEMORY with its text when there is memory left to build it, else without.
[[noreturn]] void ThrowOutOfMemory();

// The HRESULT with its own message text (module table, then system table) as description;
// an id neither table has gives an error object without a description.
[[noreturn]] void ThrowComError(HRESULT hr);
[[noreturn]] void ThrowComErrorDescription(HRESULT hr, const Bstr& description);
[[noreturn]] void ThrowComErrorDescription(HRESULT hr, std::string_view descriptionUtf8);
// Passes on the thread's current error object (a failed callee's text); without one
// behaves as ThrowComError.
[[noreturn]] void ThrowComErrorInfo(HRESULT hr);
// A failed callee's result raised as ThrowComErrorInfo does; success codes pass.
inline void CheckComResult(HRESULT hr)
{
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
}
// Passes on the thread's error object only when the object vouches for it through
// ISupportErrorInfo for the interface and the error object names that interface (or none).
[[noreturn]] void ThrowComErrorFromObject(HRESULT hr, Platform::IUnknown* object, Platform::REFIID iid);
// The same tests; *out is the error object's description, or null. Raises nothing.
void GetErrorDescriptionFromObject(Platform::IUnknown* object, Platform::REFIID iid, Bstr* out) noexcept;

[[noreturn]] void ThrowComErrorMessageV(HRESULT hr, MessageInserts inserts);
[[noreturn]] void ThrowComErrorMessageIdV(HRESULT hr, std::uint32_t messageId, MessageInserts inserts);
HRESULT SetErrorInfoMessageV(HRESULT hr, MessageInserts inserts) noexcept;
[[noreturn]] void ThrowComErrorFormatV(HRESULT hr, std::u16string_view format, MessageInserts inserts);

// The message whose id is the HRESULT, formatted with the inserts.
template <class... A>
[[noreturn]] void ThrowComErrorMessage(HRESULT hr, const A&... inserts)
{
    const MessageInsert list[] = {MessageInsert(inserts)..., MessageInsert(u"")};
    ThrowComErrorMessageV(hr, MessageInserts(list, sizeof...(A)));
}
// The message with the given id, so that one text can go with several HRESULTs.
template <class... A>
[[noreturn]] void ThrowComErrorMessageId(HRESULT hr, std::uint32_t messageId, const A&... inserts)
{
    const MessageInsert list[] = {MessageInsert(inserts)..., MessageInsert(u"")};
    ThrowComErrorMessageIdV(hr, messageId, MessageInserts(list, sizeof...(A)));
}
// Makes the same error object the thread's error information and returns hr, so that a
// method can end with `return SetErrorInfoMessage(hr, ...)`.
template <class... A>
HRESULT SetErrorInfoMessage(HRESULT hr, const A&... inserts)
{
    const MessageInsert list[] = {MessageInsert(inserts)..., MessageInsert(u"")};
    return SetErrorInfoMessageV(hr, MessageInserts(list, sizeof...(A)));
}
// The format text with %1, %2, ... replaced by the inserts.
template <class... A>
[[noreturn]] void ThrowComErrorFormat(HRESULT hr, std::u16string_view format, const A&... inserts)
{
    const MessageInsert list[] = {MessageInsert(inserts)..., MessageInsert(u"")};
    ThrowComErrorFormatV(hr, format, MessageInserts(list, sizeof...(A)));
}

// Longest piece of outside input that an error text quotes.
constexpr std::size_t kClippedQuoteLength = 35;
// The quoted piece of text: up to length characters (negative: to its end), never more
// than 35 and never past a NUL; "..." follows when 35 characters were taken.
std::u16string ClipQuotedText(const char16_t* text, std::ptrdiff_t length);
// ThrowComErrorFormat with the clipped text as the one insert.
[[noreturn]] void ThrowComErrorFormatClipped(HRESULT hr, std::u16string_view format, const char16_t* text,
                                             std::ptrdiff_t length);

// The method boundary for code that catches a ComError itself: sets the thread's error
// information from the exception (clears it when there is none) and returns its HRESULT.
HRESULT SetErrorInfoFromComError(const ComError& e) noexcept;

// What a person is told of the error: its description, else the system's text for its HRESULT.
std::u16string ErrorMessageText(const ComError& e);

// A developer trace line (printf-style, cut at 1024 characters) on the debug channel.
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Assertions are errors like any other: E_FAIL (E_INVALIDARG for argument checks) with
// "Assertion failed - " and the expression as written.
[[noreturn]] void ThrowAssertionFailed(HRESULT hr, const char* expression);

} // namespace KELvo

#define KELVO_ASSERT(expr) \
    do { if (!(expr)) ::KELvo::ThrowAssertionFailed(::Platform::E_FAIL, #expr); } while (0)
#define KELVO_ASSERT_ARG(expr) \
    do { if (!(expr)) ::KELvo::ThrowAssertionFailed(::Platform::E_INVALIDARG, #expr); } while (0)
