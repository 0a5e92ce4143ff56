#include "Components/Configuration/SettingsKitSupport/AddressText.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo {

namespace {

constexpr std::u16string_view kDialableCharacters = u"0123456789AaBbCcDd*# -.pPtT,!wW@$";
constexpr std::u16string_view kAddressSeparators = u",.;:/\\+-*^%$#@!|?<>";

bool IsBlank(char16_t c) { return c <= 32; }

std::u16string_view ViewOf(const char16_t* text, std::ptrdiff_t length)
{
    if (!text) return {};
    return length < 0 ? std::u16string_view(text) : std::u16string_view(text, static_cast<std::size_t>(length));
}

template <class Fold>
bool EqualN(const char16_t* p, const char16_t* s, std::size_t n, Fold fold)
{
    if (n == 0) return true;
    if (!p) return !s || *s == 0;
    if (!s) return *p == 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] == 0) return false;
        if (fold(p[i]) != fold(s[i])) return false; // also stops at the end of s
    }
    return true;
}

template <class Fold>
bool Equal(const char16_t* a, const char16_t* b, Fold fold)
{
    const std::u16string_view x = ViewOf(a, -1), y = ViewOf(b, -1);
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (fold(x[i]) != fold(y[i])) return false;
    return true;
}

char16_t Same(char16_t c) { return c; }

} // namespace

char16_t ToLowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool IsWideEqual(const char16_t* a, const char16_t* b) { return Equal(a, b, Same); }
bool IsEqualNoCase(const char16_t* a, const char16_t* b) { return Equal(a, b, ToLowerAscii); }
bool IsWideEqualN(const char16_t* p, const char16_t* s, std::size_t n) { return EqualN(p, s, n, Same); }
bool IsEqualNoCaseN(const char16_t* p, const char16_t* s, std::size_t n) { return EqualN(p, s, n, ToLowerAscii); }

std::u16string FoldedNoCase(std::u16string_view text)
{
    std::u16string folded(text.substr(0, text.find(u'\0')));
    for (char16_t& c : folded) c = ToLowerAscii(c);
    return folded;
}

bool IsDigitString(std::u16string_view text)
{
    for (char16_t c : text)
        if (c < u'0' || c > u'9') return false;
    return true;
}

bool IsDialableString(std::u16string_view text)
{
    for (char16_t c : text)
        if (kDialableCharacters.find(c) == std::u16string_view::npos) return false;
    return true;
}

bool IsAddressSeparator(char16_t c) { return c != 0 && kAddressSeparators.find(c) != std::u16string_view::npos; }

void SplitAddressText(const char16_t* text, std::ptrdiff_t length, AddressList& out)
{
    out.clear();
    const std::u16string_view view = ViewOf(text, length);
    if (view.empty()) return;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= view.size(); ++i) {
        if (i == view.size() || IsAddressSeparator(view[i])) {
            out.emplace_back(view.substr(start, i - start));
            start = i + 1;
        }
    }
}

bool ParseAddressList(const char16_t* text, std::ptrdiff_t length, AddressList& out)
{
    out.clear();
    const std::u16string_view view = ViewOf(text, length);
    std::size_t i = 0;
    for (;;) {
        while (i < view.size() && (IsAddressSeparator(view[i]) || IsBlank(view[i]))) ++i;
        if (i == view.size()) break;
        const std::size_t start = i;
        while (i < view.size() && !IsAddressSeparator(view[i]) && !IsBlank(view[i])) ++i;
        out.emplace_back(view.substr(start, i - start));
    }
    return NormalizeAddressList(out);
}

bool NormalizeAddressList(AddressList& list)
{
    bool allDigits = true;
    for (auto it = list.begin(); it != list.end();) {
        std::u16string& entry = *it;
        std::size_t first = 0, last = entry.size();
        while (first < last && IsBlank(entry[first])) ++first;
        while (last > first && IsBlank(entry[last - 1])) --last;
        if (first == last) {
            it = list.erase(it);
            continue;
        }
        if (!IsDigitString(std::u16string_view(entry).substr(first, last - first))) {
            allDigits = false;
            it = list.erase(it);
            continue;
        }
        if (first != 0 || last != entry.size()) entry = entry.substr(first, last - first);
        bool duplicate = false;
        for (auto earlier = list.begin(); earlier != it && !duplicate; ++earlier) duplicate = *earlier == entry;
        it = duplicate ? list.erase(it) : std::next(it);
    }
    return allDigits;
}

void JoinAddressList(const AddressList& list, std::u16string& out)
{
    out.clear();
    bool first = true;
    for (const std::u16string& entry : list) {
        if (!first) out.push_back(u',');
        out += entry;
        first = false;
    }
}

void ListDifference(const AddressList& a, const AddressList& b, AddressList& out)
{
    out.clear();
    for (const std::u16string& entry : b) {
        bool found = false;
        for (const std::u16string& other : a) found = found || other == entry;
        if (!found) out.push_back(entry);
    }
}

void CompareAddressLists(const AddressList& a, const AddressList& b, AddressList& onlyInB, AddressList& onlyInA)
{
    ListDifference(a, b, onlyInB);
    ListDifference(b, a, onlyInA);
}

bool ReplaceAddressPrefixInList(Platform::Bstr& listText, std::u16string_view oldPrefix, std::u16string_view newPrefix)
{
    if (oldPrefix.empty() || newPrefix.empty()) ThrowComError(Platform::E_INVALIDARG);
    AddressList entries;
    const std::u16string text(listText.View());
    ParseAddressList(text.c_str(), static_cast<std::ptrdiff_t>(text.size()), entries);
    const std::u16string oldText(oldPrefix);
    bool changed = false;
    for (std::u16string& entry : entries) {
        if (entry.size() >= oldText.size() && IsWideEqualN(entry.c_str(), oldText.c_str(), oldText.size())) {
            entry.replace(0, oldText.size(), newPrefix);
            changed = true;
        }
    }
    if (!changed) return false;
    std::u16string joined;
    JoinAddressList(entries, joined);
    listText = Platform::Bstr(std::move(joined));
    return true;
}

} // namespace KELvo
