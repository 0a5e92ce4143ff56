#include "Components/Common/StateArchive/StateValues.h"

namespace KELvo::AA {

namespace {
constexpr std::int32_t kStringValue = 0;
constexpr std::int32_t kIntegerValue = 1;
} // namespace

void CInput::Serialize(CTextArchive& archive) const
{
    archive.WriteString(m_name);
    if (IsString()) {
        // A BSTR's text ends at its first NUL, as its readers see it.
        std::u16string_view text = m_value.Str().View();
        archive.WriteInt(kStringValue);
        archive.WriteString(text.substr(0, text.find(u'\0')));
        return;
    }
    archive.WriteInt(kIntegerValue);
    // The editor reads every number back unsigned; its bits are the signed value written.
    if (m_value.Type() == Platform::VT_UI4) {
        archive.WriteInt(static_cast<std::int32_t>(m_value.UI4()));
        return;
    }
    Platform::Variant number;
    if (Platform::FAILED(Platform::ChangeType(number, m_value, Platform::VT_I4))) number = Platform::Variant(std::int32_t{0});
    archive.WriteInt(number.I4());
}

void CInput::Deserialize(CTextArchive& archive)
{
    m_name = archive.ReadString();
    if (archive.ReadInt() == kStringValue)
        SetValue(archive.ReadString());
    else
        SetValue(archive.ReadInt());
}

} // namespace KELvo::AA
