#include "Components/AccountBook/Provider/DirectoryRecords.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo::AccountBook {

namespace {

constexpr std::u16string_view kRootElement = u"PropertyMap";

Platform::Bstr ElementText(const CPropertyMap& map, std::u16string_view afterStartTag)
{
    std::u16string text;
    CXmlWriter writer(text);
    writer.OpenTag(kRootElement);
    writer.EndStartTag();
    text.append(afterStartTag);
    map.SaveXml(text);
    writer.CloseTag(kRootElement);
    return Platform::Bstr(std::move(text));
}

} // namespace

Platform::Bstr RecordText(const CPropertyMap& record)
{
    return ElementText(record, {});
}

Platform::Bstr ListText(const CPropertyMap& list)
{
    return ElementText(list, u"\r\n");
}

CPropertyMapPtr ParseMapText(const Platform::Bstr& text)
{
    return ReadRootedPropertyMap(text.View(), kRootElement);
}

} // namespace KELvo::AccountBook
