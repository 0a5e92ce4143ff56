#include "Components/AccountBook/Client/RecordText.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo::AccountBookClient {

namespace {
constexpr std::u16string_view kRootElement = u"PropertyMap";
}

Platform::Bstr WriteRecordText(const CPropertyMap& map)
{
    std::u16string text;
    CXmlWriter writer(text);
    writer.OpenTag(kRootElement);
    writer.EndStartTag();
    map.SaveXml(text);
    writer.CloseTag(kRootElement);
    return Platform::Bstr(std::move(text));
}

CPropertyMapPtr ReadRecordText(const Platform::Bstr& text)
{
    return ReadRootedPropertyMap(text.View(), kRootElement);
}

} // namespace KELvo::AccountBookClient
