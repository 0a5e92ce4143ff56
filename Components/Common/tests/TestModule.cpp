// A module built on the module skeleton, loaded by the tests through the class registry.
#include "Components/Common/Module/Module.h"
#include "Components/Common/tests/TestInterfaces.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <optional>

namespace {

using namespace ModuleTest;
using Platform::HRESULT;

extern KELvo::CModule g_module;

class CTestTexts final : public Platform::ComObject<CTestTexts, ITestTexts> {
public:
    CTestTexts() : lock_(g_module) {}
    HRESULT Language(std::int32_t* language) override
    {
        *language = g_module.GetResourceInstance().language;
        return Platform::S_OK;
    }
    HRESULT Text(std::uint32_t id, Platform::Bstr* text) override
    {
        *text = Platform::Bstr::FromUtf8(g_module.LoadResourceString(id));
        return Platform::S_OK;
    }

private:
    Platform::ServerLock lock_;
};

const Platform::CategoryInfo kCategory{CATID_KelvoModuleTests, u"Kelvo Module Tests"};
const Platform::CategoryInfo* const kCategories[] = {&kCategory};
const Platform::CoClassInfo kTextsInfo{CLSID_TestTexts, u"KELvo.ModuleTest.Texts.1", u"KELvo.ModuleTest.Texts",
                                       u"Module Test Texts", kCategories, 1};

const KELvo::ObjectMapEntry kObjects[] = {
    {&kTextsInfo, Platform::CreatorOf<CTestTexts>, KELvo::RegistryScript<kClassScript>},
};

constinit KELvo::CModule g_module(kObjects);

} // namespace

KELVO_MODULE(g_module)

extern "C" __attribute__((visibility("default"))) HRESULT ModuleTestUpdateStrings(unsigned scriptId, int doRegister,
                                                                                  unsigned stringCount)
{
    unsigned ids[16];
    for (unsigned i = 0; i < 16; ++i) ids[i] = i + 1;
    return g_module.UpdateRegistryFromResourceD(scriptId, doRegister != 0, ids, stringCount > 16 ? 16 : stringCount);
}

extern "C" __attribute__((visibility("default"))) long ModuleTestLockCount()
{
    return g_module.LockCount();
}
