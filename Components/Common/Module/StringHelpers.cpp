#include "Components/Common/Module/StringHelpers.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Registry/Text.h"

#include <cstdio>
#include <cstring>
#include <cwctype>

namespace KELvo {

namespace Text = Platform::Registry::Text;

char* WideToMultiByte(char* buffer, const char16_t* text, std::size_t bufferSize, Platform::UINT codePage)
{
    if (!buffer || !text || bufferSize == 0)
        return nullptr;
    buffer[0] = '\0';
    if (codePage != CP_ACP && codePage != CP_OEMCP && codePage != CP_UTF8)
        return nullptr;
    std::string utf8;
    if (!Text::Utf16ToUtf8(std::u16string_view(text), utf8) || utf8.size() + 1 > bufferSize)
        return nullptr;
    std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
    return buffer;
}

Bstr MultiByteToBstr(const char* text, std::ptrdiff_t byteCount)
{
    if (!text || byteCount == 0)
        return Bstr();
    std::string_view bytes = byteCount < 0 ? std::string_view(text) : std::string_view(text, std::size_t(byteCount));
    // A counted text may end with its terminator, which is not part of the result.
    if (!bytes.empty() && bytes.back() == '\0')
        bytes.remove_suffix(1);
    std::u16string wide;
    if (!Text::Utf8ToUtf16(bytes, wide))
        return Bstr();
    return Bstr(std::move(wide));
}

void SetNullBstr(Bstr* out) noexcept
{
    if (out)
        *out = Bstr();
}

Bstr CopyBstr(const Bstr& text) { return text; }

bool BstrEquals(std::u16string_view a, std::u16string_view b) { return a == b; }

bool BstrEqualsNoCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && Text::FoldChar(a[i]) != Text::FoldChar(b[i]))
            return false;
    return true;
}

void SplitAt(char16_t c, std::u16string_view text, Bstr* head, Bstr* tail)
{
    std::size_t at = text.find(c);
    if (at == std::u16string_view::npos) {
        if (head)
            *head = Bstr(text);
        if (tail)
            *tail = Bstr(u"");
        return;
    }
    if (head)
        *head = Bstr(text.substr(0, at));
    if (tail)
        *tail = Bstr(text.substr(at + 1));
}

std::size_t CountSeparators(const char16_t* chars, std::size_t count)
{
    std::size_t n = 0;
    while (n < count && chars && (chars[n] == u',' || std::iswspace(static_cast<wint_t>(chars[n]))))
        ++n;
    return n;
}

Bstr TimeOfDayText(std::int16_t minutes)
{
    if (minutes == kTimeOfDayNotSet)
        return Bstr(u"");
    char text[16];
    std::snprintf(text, sizeof text, "%02hd:%02hd", static_cast<short>(minutes / 60), static_cast<short>(minutes % 60));
    return Bstr::FromUtf8(text);
}

void CBstrList::SetAt(std::size_t index, Bstr item)
{
    KELVO_ASSERT_ARG(index < m_items.size());
    m_items[index] = std::move(item);
}

void CBstrList::RemoveAt(std::size_t index)
{
    KELVO_ASSERT_ARG(index < m_items.size());
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
}

void CBstrList::RemoveEmpty()
{
    std::erase_if(m_items, [](const Bstr& s) { return s.Empty(); });
}

bool CBstrList::IsEqual(const CBstrList& other, bool ignoreCase) const
{
    if (m_items.size() != other.m_items.size())
        return false;
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (!(ignoreCase ? BstrEqualsNoCase(m_items[i], other.m_items[i]) : BstrEquals(m_items[i], other.m_items[i])))
            return false;
    return true;
}

void CBstrList::RemoveDuplicates(bool ignoreCase)
{
    std::size_t i = 1;
    while (i < m_items.size()) {
        bool seen = false;
        for (std::size_t j = 0; j < i && !seen; ++j)
            seen = ignoreCase ? BstrEqualsNoCase(m_items[i], m_items[j]) : BstrEquals(m_items[i], m_items[j]);
        if (seen)
            m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

Bstr GetBstrElement(const Platform::SafeArray& array, Platform::LONG index)
{
    Platform::Variant element;
    Platform::HRESULT hr = array.Get({index}, &element);
    if (Platform::FAILED(hr))
        ThrowComError(hr);
    if (element.Type() != Platform::VT_BSTR)
        ThrowComError(Platform::DISP_E_TYPEMISMATCH);
    return element.Str();
}

void GetVariantElement(const Platform::SafeArray& array, Platform::LONG index, Platform::Variant* out)
{
    KELVO_ASSERT_ARG(out != nullptr);
    Platform::HRESULT hr = array.Get({index}, out);
    if (Platform::FAILED(hr))
        ThrowComError(hr);
}

} // namespace KELvo
