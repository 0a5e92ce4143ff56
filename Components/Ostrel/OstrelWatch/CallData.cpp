#include "Components/Ostrel/OstrelWatch/CallData.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/PropertySet/PropertySet.h"

namespace KELvo::Ostrel {

namespace PS = Platform::PropertySet;

namespace {

constexpr Platform::DWORD kAnyServer = 23;

Platform::ComPtr<PS::IPersistentPropertySet> NewCallData()
{
    Platform::ComPtr<PS::IPersistentPropertySet> data;
    CheckComResult(Platform::CoCreateInstance(PS::CLSID_PersistentPropertySet, nullptr, kAnyServer,
                                              PS::IPersistentPropertySet::iid, data.PutVoid()));
    return data;
}

} // namespace

Platform::Bstr MakeCallDataTemplate(std::int32_t mediaFormat)
{
    auto data = NewCallData();
    CheckComResult(data->PutValue(Bstr(u"FileName"), Platform::Variant(Bstr(u"%ls"))));
    CheckComResult(data->PutValue(Bstr(u"MediaFormat"), Platform::Variant(mediaFormat)));
    Bstr text;
    CheckComResult(data->Save(&text));
    return text;
}

Platform::Bstr FillCallData(const Platform::Bstr& callDataTemplate, const std::string& fileName)
{
    auto data = NewCallData();
    CheckComResult(data->Load(callDataTemplate));
    CheckComResult(data->PutValue(Bstr(u"FileName"), Platform::Variant(Bstr::FromUtf8(fileName))));
    Bstr text;
    CheckComResult(data->Save(&text));
    return text;
}

CallDataValues ReadCallData(const Platform::Bstr& text)
{
    auto data = NewCallData();
    CheckComResult(data->Load(text));
    CallDataValues values;
    CheckComResult(data->GetValue(Bstr(u"FileName"), &values.fileName));
    CheckComResult(data->GetValue(Bstr(u"MediaFormat"), &values.mediaFormat));
    return values;
}

} // namespace KELvo::Ostrel
