// The stub line on its own: the flash sequence typed on the terminal, timed digit by digit,
// and the proxy and stub classes as the module registers and makes them.
#include "Components/Switchboard/Engine/ProxyLine.h"
#include "Components/Switchboard/Engine/StubLine.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Guid.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;

TEST(EngineStubFlashDigitsTest, TheSequenceTypedWholeWithinTheTimeoutIsAFlash)
{
    struct Case {
        const char* name;
        const char16_t* sequence;
        std::vector<std::pair<char16_t, std::uint32_t>> digits; // digit, tick in ms
        std::vector<std::size_t> flashes;                      // positions of the digits that flash
    };
    const Case cases[] = {
        {"a pause of 400 ms", u"##", {{u'#', 1000}, {u'#', 1400}}, {1}},
        {"a pause of exactly the timeout", u"##", {{u'#', 1000}, {u'#', 1500}}, {1}},
        {"a pause of 600 ms", u"##", {{u'#', 1000}, {u'#', 1600}}, {}},
        {"a wrong digit first, then the sequence after a pause",
         u"##",
         {{u'1', 1000}, {u'#', 1010}, {u'#', 1020}, {u'#', 1600}, {u'#', 1650}},
         {4}},
        {"a wrong digit stays until the pause", u"##", {{u'1', 1000}, {u'#', 1100}, {u'#', 1200}, {u'#', 1300}}, {}},
        {"the sequence twice in a row", u"##", {{u'#', 1000}, {u'#', 1100}, {u'#', 1200}, {u'#', 1300}}, {1, 3}},
        {"a longer sequence", u"*9#", {{u'*', 1000}, {u'9', 1300}, {u'#', 1700}}, {2}},
        {"the tick count wrapping", u"##", {{u'#', 0xFFFFFF00u}, {u'#', 0x00000010u}}, {1}},
        {"an empty sequence never flashes", u"", {{u'#', 1000}, {u'#', 1100}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFlashDigits flash;
        flash.Configure(Bstr(c.sequence), 500);
        std::vector<std::size_t> flashed;
        for (std::size_t i = 0; i < c.digits.size(); ++i)
            if (flash.Digit(c.digits[i].first, c.digits[i].second)) flashed.push_back(i);
        EXPECT_EQ(flashed, c.flashes);
    }
}

TEST(EngineStubFlashDigitsTest, ANewLegStartsWithAnEmptyBuffer)
{
    CFlashDigits flash;
    flash.Configure(Bstr(u"##"), 500);
    EXPECT_FALSE(flash.Digit(u'#', 1000));
    flash.Clear();
    EXPECT_FALSE(flash.Digit(u'#', 1100)) << "the first leg's hash key does not count";
    EXPECT_TRUE(flash.Digit(u'#', 1200));
}

TEST(EngineProxyStubClassTest, TheClassTableMakesBothKindsAndRefusesAggregation)
{
    struct Case {
        const char* name;
        HRESULT (*create)(IUnknown*, Platform::REFIID, void**);
        SwitchboardLineKind kind;
    };
    const Case cases[] = {
        {"proxy", CreateProxyLine, SwitchboardLineKind_Internal},
        {"stub", CreateStubLine, SwitchboardLineKind_Virtual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<ISwitchboardPrivateLine> line;
        ASSERT_EQ(c.create(nullptr, IID_ISwitchboardPrivateLine, line.PutVoid()), Platform::S_OK);
        SwitchboardLineKind kind{};
        EXPECT_EQ(line->get_Kind(&kind), Platform::S_OK);
        EXPECT_EQ(kind, c.kind);
        ComPtr<ISwitchboardPhone> phone;
        EXPECT_EQ(line->get_Phone(phone.Put()), Platform::E_FAIL);
        EXPECT_FALSE(phone);
        void* aggregated = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.create(line.Get(), Platform::IID_IUnknown, &aggregated), Platform::CLASS_E_NOAGGREGATION);
        EXPECT_EQ(aggregated, nullptr);
    }
}

class EngineProxyStubRegistrationTest : public Testing::TempStateRootTest {};

TEST_F(EngineProxyStubRegistrationTest, TheModuleRegistersBothClassesAsActiveObjectsAndLines)
{
    namespace Reg = Platform::Registry;
#ifdef KELVO_RES_EVENT_REGISTRAR
    ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_RES_EVENT_REGISTRAR));
#endif
    ASSERT_EQ(Platform::RegisterModule(KELVO_SWITCHBOARD_MODULE), Platform::S_OK);
    auto read = [](const std::string& path, const std::string& value) {
        Reg::Key key;
        std::string text = "<none>";
        if (Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) == Reg::ERROR_SUCCESS)
            key.QueryString(value, text);
        return text;
    };
    struct Case {
        const char16_t* progId;
        const char* clsid;
        const char* description;
    };
    const Case cases[] = {
        {u"KELvo.Switchboard.Line.Proxy", "{831752B7-306B-45A6-8D2E-23C7C103345F}", "Proxy Line"},
        {u"KELvo.Switchboard.Line.Stub", "{831752B8-306B-45A6-8D2E-23C7C103345F}", "Stub Line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        for (const std::u16string& progId : {std::u16string(c.progId) + u".1", std::u16string(c.progId)}) {
            Platform::CLSID clsid{};
            EXPECT_EQ(Platform::CLSIDFromProgID(progId.c_str(), &clsid), Platform::S_OK);
            EXPECT_EQ(Platform::GuidToString(clsid), c.clsid);
        }
        const std::string key = std::string("CLSID\\") + c.clsid;
        EXPECT_EQ(read(key, ""), c.description);
        EXPECT_EQ(read(key + "\\ProgID", ""), Bstr(std::u16string(c.progId) + u".1").Utf8());
        EXPECT_EQ(read(key + "\\InprocServer32", "ThreadingModel"), "Free");
        for (const char* category : {"{EE3623B1-02CE-11D3-9602-00000101371B}", "{6AE25670-07CA-4F5C-8A2D-4772BD349548}"}) {
            Reg::Key implemented;
            EXPECT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot)
                          .Open(key + "\\Implemented Categories\\" + category, implemented, Reg::KEY_READ),
                      Reg::ERROR_SUCCESS)
                << category;
        }
    }
    ASSERT_EQ(Platform::UnregisterModule(KELVO_SWITCHBOARD_MODULE), Platform::S_OK);
}

} // namespace
