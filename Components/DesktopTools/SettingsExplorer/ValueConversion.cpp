#include "Components/DesktopTools/SettingsExplorer/ValueConversion.h"

#include "Platform/Com/Variant.h"
#include "Platform/EventLog/Format.h"

namespace KELvo::SettingsExplorer {

std::u16string_view KindText(PropertyKind kind)
{
    switch (kind) {
    case kString: return u"String";
    case kInteger: return u"Integer";
    case kReference: return u"Reference";
    default: return u"";
    }
}

PropertyKind KindFromText(std::u16string_view text)
{
    for (PropertyKind kind : {kString, kInteger, kReference})
        if (text == KindText(kind)) return kind;
    return kOtherKind;
}

std::int32_t IntegerFromText(std::u16string_view text, const NumberMarks& marks)
{
    // The conversion rules read the invariant forms: the locale's marks are turned into
    // them, and the invariant marks the locale does not use are refused.
    std::u16string invariant;
    invariant.reserve(text.size());
    for (char16_t c : text) {
        if (c == marks.decimalPoint)
            invariant += u'.';
        else if (c == marks.groupSeparator)
            invariant += u',';
        else if (c == u'.' || c == u',')
            throw Platform::ComError(Platform::DISP_E_TYPEMISMATCH);
        else
            invariant += c;
    }
    Platform::Variant value;
    const Platform::HRESULT hr =
        Platform::ChangeType(value, Platform::Variant(Platform::Bstr(invariant)), Platform::VT_I4);
    if (Platform::FAILED(hr)) throw Platform::ComError(hr);
    return value.I4();
}

void Check(Platform::HRESULT hr)
{
    if (Platform::SUCCEEDED(hr)) return;
    Platform::ComPtr<Platform::IErrorInfo> info;
    Platform::GetErrorInfo(0, info.Put());
    throw Platform::ComError(hr, info);
}

std::u16string ErrorText(const Platform::ComError& error)
{
    Platform::Bstr description = error.Description();
    if (!description.IsNull() && !description.View().empty()) return std::u16string(description.View());
    return Platform::Utf8ToUtf16(Platform::EventLog::SystemMessageText(error.Error()));
}

} // namespace KELvo::SettingsExplorer
