// The hardware pool information provider, made by its ProgID from its registered module: the
// supported pool types, and the 2,000 SIP pools with their one device each.
#include "Components/MediaServer/Provider/Info/VoxcoreInfoLib.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Enum.h"
#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace VoxcoreInfo;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
namespace Reg = Platform::Registry;

std::optional<std::string> ValueOf(const std::string& path, const std::string& name = "")
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) != 0) return std::nullopt;
    std::string text;
    if (key.QueryString(name, text) != 0) return std::nullopt;
    return text;
}

class ProviderInfoTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        ASSERT_EQ(Platform::RegisterModule(VOXCORE_INFO_MODULE), Platform::S_OK);
        ASSERT_EQ(Platform::CreateInstanceByName(u"KELvo.Switchboard.Provider.MediaServer.InfoProvider", nullptr,
                                                 IID_ITelephonyHWInfoProvider, info.PutVoid()),
                  Platform::S_OK);
    }
    ComPtr<ITelephonyHWInfoProvider> info;
};

TEST_F(ProviderInfoTest, TheModuleRegistersItsClassAndApplication)
{
    const std::string clsid = "{44060875-E1AF-4FCE-9007-525E4C8AFCC9}";
    const std::string appId = "{BBBAAD59-22FD-4BF6-9CF2-A9756F37762C}";
    EXPECT_EQ(ValueOf("CLSID\\" + clsid), "InfoProvider Class");
    EXPECT_EQ(ValueOf("CLSID\\" + clsid + "\\InprocServer32", "ThreadingModel"), "Free");
    EXPECT_EQ(ValueOf("CLSID\\" + clsid + "\\InprocServer32"), VOXCORE_INFO_MODULE);
    EXPECT_EQ(ValueOf("CLSID\\" + clsid, "AppID"), appId);
    EXPECT_EQ(ValueOf("KELvo.Switchboard.Provider.MediaServer.InfoProvider\\CurVer"),
              "KELvo.Switchboard.Provider.MediaServer.InfoProvider.1");
    EXPECT_EQ(ValueOf("AppID\\" + appId), "VoxcoreInfo");
    EXPECT_EQ(ValueOf("AppID\\VoxcoreInfo.DLL", "AppID"), appId);

    info = nullptr;
    EXPECT_EQ(Platform::UnregisterModule(VOXCORE_INFO_MODULE), Platform::S_OK);
    EXPECT_FALSE(ValueOf("CLSID\\" + clsid));
    EXPECT_FALSE(ValueOf("AppID\\" + appId));
}

TEST_F(ProviderInfoTest, SupportedTypesHoldOnlySipExternalLines)
{
    ComPtr<IDevicePoolTypes> types;
    ASSERT_EQ(info->get_SupportedTypes(types.Put()), Platform::S_OK);
    std::int32_t count = 0;
    EXPECT_EQ(types->get_Count(&count), Platform::S_OK);
    EXPECT_EQ(count, 1);
    Variant item;
    EXPECT_EQ(types->get_Item(0, &item), Platform::S_OK);
    ASSERT_EQ(item.Type(), Platform::VT_I4);
    EXPECT_EQ(item.I4(), 140);
    EXPECT_EQ(types->get_Item(1, &item), Platform::E_INVALIDARG);
    EXPECT_EQ(types->get_Item(-1, &item), Platform::E_INVALIDARG);

    // The enumerator hands the one value out once, and again after Reset.
    ComPtr<Platform::IUnknown> unknown;
    ASSERT_EQ(types->get__NewEnum(unknown.Put()), Platform::S_OK);
    ComPtr<Platform::IEnumVARIANT> values;
    ASSERT_EQ(unknown->QueryInterface(Platform::IID_IEnumVARIANT, values.PutVoid()), Platform::S_OK);
    Variant next;
    Platform::ULONG fetched = 0;
    EXPECT_EQ(values->Next(1, &next, &fetched), Platform::S_OK);
    EXPECT_EQ(next.I4(), 140);
    EXPECT_EQ(values->Next(1, &next, &fetched), Platform::S_FALSE);
    EXPECT_EQ(values->Reset(), Platform::S_OK);
    EXPECT_EQ(values->Skip(1), Platform::S_OK);
    EXPECT_EQ(values->Next(1, &next, &fetched), Platform::S_FALSE);
    EXPECT_EQ(info->get_SupportedTypes(nullptr), Platform::E_POINTER);
}

TEST_F(ProviderInfoTest, SipExternalLinesAreTwoThousandPoolsOfOneDevice)
{
    ComPtr<IDevicePoolInfos> pools;
    ASSERT_EQ(info->get_DevicePoolsByType(THW_POOLTYPE_SIP_EXTERNAL, pools.Put()), Platform::S_OK);
    std::int32_t count = 0;
    EXPECT_EQ(pools->get_Count(&count), Platform::S_OK);
    ASSERT_EQ(count, 2000);
    for (std::int32_t index : {0, 1, 999, 1999}) {
        SCOPED_TRACE(index);
        ComPtr<IDevicePoolInfo> pool;
        ASSERT_EQ(pools->get_Item(index, pool.Put()), Platform::S_OK);
        THW_POOLTYPE type{};
        EXPECT_EQ(pool->get_Type(&type), Platform::S_OK);
        EXPECT_EQ(type, THW_POOLTYPE_SIP_EXTERNAL);
        Bstr name;
        EXPECT_EQ(pool->get_Name(&name), Platform::S_OK);
        EXPECT_EQ(name.Utf8(), "Sip" + std::to_string(index));
        ComPtr<IDeviceInfos> devices;
        ASSERT_EQ(pool->get_Devices(devices.Put()), Platform::S_OK);
        std::int32_t deviceCount = 0;
        EXPECT_EQ(devices->get_Count(&deviceCount), Platform::S_OK);
        EXPECT_EQ(deviceCount, 1);
        ComPtr<IDeviceInfo> device;
        ASSERT_EQ(devices->get_Item(0, device.Put()), Platform::S_OK);
        EXPECT_EQ(device->get_Name(&name), Platform::S_OK);
        EXPECT_EQ(name.Utf8(), "SomeDevice");
        EXPECT_EQ(devices->get_Item(1, device.Put()), Platform::E_INVALIDARG);
    }
    ComPtr<IDevicePoolInfo> beyond;
    EXPECT_EQ(pools->get_Item(2000, beyond.Put()), Platform::E_INVALIDARG);

    // Every other type has no pools.
    for (THW_POOLTYPE other : {THW_POOLTYPE_ISDN_EXTERNAL, THW_POOLTYPE_EXTERNAL_LINES, THW_POOLTYPE_MAXIMAL}) {
        ComPtr<IDevicePoolInfos> none;
        ASSERT_EQ(info->get_DevicePoolsByType(other, none.Put()), Platform::S_OK);
        EXPECT_EQ(none->get_Count(&count), Platform::S_OK);
        EXPECT_EQ(count, 0);
    }
    EXPECT_EQ(info->get_DevicePoolsByType(THW_POOLTYPE_SIP_EXTERNAL, nullptr), Platform::E_POINTER);
}

} // namespace
