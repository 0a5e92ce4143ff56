// The catalogue of agent-selection algorithms: stand-in classes for the lookup's rules, and
// the installed information modules registered as the set-up registers them.
#include "Components/Mmc/QueueConsole/AlgorithmCatalogue.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/Object.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace KELvo;
using namespace KELvo::QueueConsole;
using Platform::Bstr;
using Platform::HRESULT;

// Feeds the catalogue hand-made information objects in place of registered COM classes, then runs
// it once against real modules. A test fills a StandIns through Add, which gives each object a
// fresh class id, and gets from it a catalogue wired to two callbacks: one lists the class ids,
// the other creates the object for an id. Results set on the StandIns or on an object decide which
// step fails. The callbacks read them at call time, so a test can change them after the catalogue
// is built.
class StandInInfo final : public Platform::ComObject<StandInInfo, Platform::DispatchImpl<Acd::IACDAlgorithmInfo>> {
public:
    std::u16string id, name, settings;
    HRESULT nameResult = Platform::S_OK;

    HRESULT get_AlgorithmID(Bstr* out) override { *out = Bstr(id); return Platform::S_OK; }
    // The name is written even when nameResult is a failure, so the catalogue has to go by the
    // HRESULT and not by the string.
    HRESULT get_DisplayName(Bstr* out) override { *out = Bstr(name); return nameResult; }
    HRESULT get_Description(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_HasSettings(Platform::VARIANT_BOOL* out) override { *out = Platform::VARIANT_FALSE; return Platform::S_OK; }
    HRESULT get_DefaultSettings(Bstr* out) override { *out = Bstr(settings); return Platform::S_OK; }
    HRESULT EditSettings(std::int32_t, const Platform::Variant&, Bstr*, Platform::VARIANT_BOOL*) override
    {
        return Platform::E_NOTIMPL;
    }
};

struct StandIns {
    std::map<Platform::CLSID, Platform::ComPtr<StandInInfo>> classes;
    // Registration order, kept apart because the map sorts by class id while the duplicate rule
    // depends on which class comes last. An id listed here without an entry in classes fails on
    // creation.
    std::vector<Platform::CLSID> order;
    HRESULT enumResult = Platform::S_OK;
    int enumerations = 0;

    Platform::ComPtr<StandInInfo> Add(std::u16string id, std::u16string name, std::u16string settings)
    {
        Platform::ComPtr<StandInInfo> info(new StandInInfo);
        info->id = std::move(id);
        info->name = std::move(name);
        info->settings = std::move(settings);
        const Platform::CLSID clsid = Platform::NewGuid();
        classes[clsid] = info;
        order.push_back(clsid);
        return info;
    }
    // Both callbacks capture this, so the StandIns must outlive the catalogue and stay in place;
    // the tests declare it first.
    CAlgorithmCatalogue Catalogue()
    {
        return CAlgorithmCatalogue(
            [this](std::vector<Platform::CLSID>* out) {
                ++enumerations;
                *out = order;
                // The list is filled in even when the result is a failure, so a catalogue that
                // ignored the result would still find the classes.
                return enumResult;
            },
            [this](const Platform::CLSID& clsid, Acd::IACDAlgorithmInfo** out) {
                // A found object gets an AddRef for the caller, because the map's ComPtr keeps a
                // reference of its own.
                auto it = classes.find(clsid);
                if (it == classes.end())
                    return Platform::REGDB_E_CLASSNOTREG;
                *out = it->second.Get();
                (*out)->AddRef();
                return Platform::S_OK;
            });
    }
};

TEST(AlgorithmCatalogue, LastClassWithAnIdWinsBrokenOnesDropOut)
{
    StandIns s;
    s.Add(u"{A}", u"First", u"1");
    s.Add(u"{B}", u"Broken", u"")->nameResult = Platform::E_FAIL;
    s.order.push_back(Platform::NewGuid()); // registered but not creatable
    auto last = s.Add(u"{A}", u"Second", u"2");
    CAlgorithmCatalogue catalogue = s.Catalogue();
    // The first lookup does the loading. Of the four listed ids, {A}, {B}, the one that cannot be
    // created and {A} again, a single entry is left: the second {A}.
    const AlgorithmEntry* a = catalogue.FindAlgorithm(u"{A}");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->displayName, u"Second");
    EXPECT_EQ(a->defaultSettings, u"2");
    EXPECT_EQ(a->object.Get(), static_cast<Acd::IACDAlgorithmInfo*>(last.Get()));
    EXPECT_EQ(catalogue.FindAlgorithm(u"{B}"), nullptr);
    EXPECT_EQ(catalogue.FindAlgorithm(u"{a}"), nullptr); // ids compare exactly
    EXPECT_EQ(catalogue.Entries().size(), 1u);
    EXPECT_EQ(s.enumerations, 1);
}

TEST(AlgorithmCatalogue, FailedLoadIsNotRetried)
{
    StandIns s;
    s.Add(u"{A}", u"First", u"1");
    s.enumResult = Platform::E_ACCESSDENIED;
    CAlgorithmCatalogue catalogue = s.Catalogue();
    EXPECT_EQ(catalogue.LoadAlgorithms(), Platform::E_ACCESSDENIED);
    s.enumResult = Platform::S_OK;
    EXPECT_EQ(catalogue.FindAlgorithm(u"{A}"), nullptr);
    // The error is returned once. Later calls answer S_OK without enumerating again, although
    // nothing was loaded.
    EXPECT_EQ(catalogue.LoadAlgorithms(), Platform::S_OK);
    EXPECT_EQ(s.enumerations, 1);
}


#if defined(KELVO_IDLEST_AGENT_ROUTER_INFO_MODULE) && defined(KELVO_PREFERRED_AGENT_ROUTER_INFO_MODULE)
TEST(AlgorithmCatalogue, InstalledInformationClassesByNameWithDefaults)
{
    ASSERT_EQ(Platform::RegisterModule(KELVO_IDLEST_AGENT_ROUTER_INFO_MODULE), Platform::S_OK);
    ASSERT_EQ(Platform::RegisterModule(KELVO_PREFERRED_AGENT_ROUTER_INFO_MODULE), Platform::S_OK);
    // The default constructor works on the classes really registered, so both modules are
    // registered first; the count of 2 needs no other information class to be present.
    CAlgorithmCatalogue catalogue;
    ASSERT_EQ(catalogue.LoadAlgorithms(), Platform::S_OK);
    EXPECT_EQ(catalogue.Entries().size(), 2u);
    const AlgorithmEntry* least = catalogue.FindAlgorithm(u"{A0530F2E-D04D-4F7C-8828-EC6D30496BE1}");
    ASSERT_NE(least, nullptr);
    EXPECT_EQ(least->displayName, u"Least Occupied Agent");
    EXPECT_EQ(least->defaultSettings, u"<least_occupied_algorithm count_by_duration=\"no\" allow_inbound=\"yes\" "
                                      u"allow_outbound=\"yes\" allow_voicemail=\"yes\" allow_internal=\"no\"/>");
    const AlgorithmEntry* personal = catalogue.FindAlgorithm(u"{754E6AD8-D74D-4011-9B02-A2876E03CF0D}");
    ASSERT_NE(personal, nullptr);
    EXPECT_EQ(personal->displayName, u"Personal Agent");
    EXPECT_EQ(personal->defaultSettings, u"<personal_agent_algorithm period=\"30\" use_current_statistics=\"yes\" "
                                         u"use_crm_agent=\"no\" select_kind=\"0\"/>");
    ASSERT_EQ(Platform::UnregisterModule(KELVO_IDLEST_AGENT_ROUTER_INFO_MODULE), Platform::S_OK);
    ASSERT_EQ(Platform::UnregisterModule(KELVO_PREFERRED_AGENT_ROUTER_INFO_MODULE), Platform::S_OK);
}
#endif

} // namespace
