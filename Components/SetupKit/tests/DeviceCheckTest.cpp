// InstallDriver: hardware identifiers matched against the devices sysfs lists under the
// case's state root.
#include "Components/SetupKit/tests/SetupKitFixture.h"

#include "Testing/ErrorText.h"

#include <fstream>

namespace KELvo::SetupKit::Tests {
namespace {

using Platform::Bstr;
using Platform::HRESULT;

// The case builds a small sysfs tree under Root() and passes each identifier through the helper's
// InstallDriver. A matched device is reported as not supported, with a description that mentions
// kernel drivers, while an unmatched identifier succeeds. The result value is NoDeviceFound either
// way, so a caller can tell the two apart by the HRESULT alone.
TEST_F(SetupKitTest, InstallDriverFindsTheDeviceButInstallsNoDriver)
{
    auto attribute = [&](const std::string& device, const char* name, const char* value) {
        std::filesystem::create_directories(Root() / device);
        std::ofstream(Root() / device / name) << value << "\n";
    };
    attribute("sys/bus/pci/devices/0000:00:1f.2", "vendor", "0x8086");
    attribute("sys/bus/pci/devices/0000:00:1f.2", "device", "0x2922");
    // This device has a vendor but no "device" attribute. The DEV_0000 row below checks that the
    // absent attribute is not read as zero and matched.
    attribute("sys/bus/pci/devices/0000:00:02.0", "vendor", "0x10de");
    attribute("sys/bus/usb/devices/1-1", "idVendor", "046d");
    attribute("sys/bus/usb/devices/1-1", "idProduct", "c52b");
    // The interface directory sits beside its device and has neither idVendor nor idProduct, so
    // the scan has to pass over it without failing.
    attribute("sys/bus/usb/devices/1-1:1.0", "bInterfaceClass", "03");

    constexpr HRESULT kNotSupported = Platform::HRESULT_FROM_WIN32(Platform::ERROR_NOT_SUPPORTED);
    // Rows that differ from a present device in one respect: letter case and trailing SUBSYS or
    // REV parts do not prevent a match. The USB numbers under a PCI prefix do, and so does VEN_80,
    // which is just the beginning of 8086.
    struct {
        const char16_t* id;
        HRESULT hr;
    } cases[] = {
        {u"PCI\\VEN_8086&DEV_2922&SUBSYS_02801028&REV_02", kNotSupported},
        {u"pci\\ven_8086&dev_2922", kNotSupported},
        {u"PCI\\VEN_8086&DEV_1234", Platform::S_OK},
        {u"PCI\\VEN_10DE&DEV_0000", Platform::S_OK},
        {u"USB\\VID_046D&PID_C52B&REV_1200", kNotSupported},
        {u"USB\\VID_046D&PID_C52C", Platform::S_OK},
        {u"PCI\\VID_046D&PID_C52B", Platform::S_OK},
        {u"PCI\\VEN_80&DEV_2922", Platform::S_OK},
        {u"ACPI\\PNP0501", Platform::S_OK},
        {u"", Platform::S_OK},
    };
    auto helper = Helper();
    for (const auto& c : cases) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(c.id));
        // Starts at OK so that the expected NoDeviceFound proves the call wrote the value, also
        // when it failed.
        _DriverInstallResult result = DriverInstallResult_OK;
        EXPECT_EQ(helper->InstallDriver(Bstr(c.id), Bstr(u"/opt/driver.inf"), Platform::VARIANT_TRUE, &result), c.hr);
        EXPECT_EQ(result, DriverInstallResult_NoDeviceFound);
        if (c.hr == kNotSupported)
            EXPECT_NE(Testing::ErrorDescription().find("no kernel drivers"), std::string::npos);
    }
}

} // namespace
} // namespace KELvo::SetupKit::Tests
