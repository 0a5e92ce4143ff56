// Reads arbitrary text as a property map; what reads must write and read back to the same
// shape. Any outcome other than a result or a ComError is a fault.
#include "Components/Common/PropertyMap/PropertyMap.h"
#include "Platform/Com/ErrorInfo.h"
#include "Testing/FuzzStateRoot.h"
#include "Testing/FuzzText.h"

#include <cstdlib>

namespace {

using namespace KELvo;

std::size_t CountItems(CPropertyMap& map)
{
    std::size_t n = map.GetCount();
    for (std::size_t i = 0; i < map.GetCount(); ++i) {
        CPropertyMapItem& item = map.GetAt(static_cast<std::ptrdiff_t>(i));
        if (item.Type() == TVMF_VT_NODE)
            n += CountItems(*item.GetNode());
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Testing::UseTemporaryStateRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::u16string text = FuzzText(data, size);
    CPropertyMapPtr map(new CPropertyMap);
    try {
        const std::size_t used = map->LoadXml(text);
        if (used > text.size())
            std::abort();
    } catch (const Platform::ComError&) {
        return 0;
    }
    std::u16string saved;
    try {
        map->SaveXml(saved);
    } catch (const Platform::ComError&) {
        std::abort(); // everything that was read can be written
    }
    CPropertyMapPtr again(new CPropertyMap);
    try {
        if (again->LoadXml(saved) != saved.size())
            std::abort();
    } catch (const Platform::ComError&) {
        std::abort(); // everything written can be read
    }
    // NUL has no reference that reads back, so names holding it may meet on the way back.
    if (saved.find(u"&#x0;") == std::u16string::npos && CountItems(*again) != CountItems(*map))
        std::abort();
    return 0;
}
