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
    const std::u16string_view view = text.View();
    CXmlReader reader(view.data(), view.size());
    CXmlAttributes root;
    reader.ReadStartTag(root, CXmlReader::TAG_REQUIRED | CXmlReader::TAG_EXPECT_NAME | CXmlReader::TAG_NO_ATTRIBUTES,
                        kRootElement);
    CPropertyMapPtr map(new CPropertyMap);
    if (root.HasContent()) {
        ReadPropertyMap(reader, *map);
        const CXmlString end = reader.ReadEndTagName();
        if (end.View() != kRootElement)
            ThrowComErrorFormatClipped(Platform::E_FAIL, u"Non-matching ending tag: '%1'", end.ptr,
                                       static_cast<std::ptrdiff_t>(end.length));
    }
    return map;
}

} // namespace KELvo::AccountBook
