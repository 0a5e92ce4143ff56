// The catalogue of action types: registering state objects one by one (a stand-in whose
// answers each case chooses), the pictures of their transitions, and the catalogue filled
// from the category over the landed state modules for roots of each kind.
#include "Components/ScenarioEditor/Model/ActionCatalogue.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/Object.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace KELvo::ScenarioEditor {
namespace {

using Platform::Bstr;
using Platform::E_FAIL;
using Platform::E_NOTIMPL;
using Platform::HRESULT;
using Platform::S_OK;

// A state object whose self-description the case sets.
class StandInState final : public Platform::ComObject<StandInState, Platform::DispatchImpl<IFlowStep>> {
public:
    std::u16string url = u"KELvo.Test.Block";
    std::map<std::int32_t, std::u16string> names; // -1 the type's own name
    // Returned together with the value and not instead of it, so a case can fail a call that has
    // still filled its output.
    HRESULT minResult = S_OK, maxResult = S_OK, categoryResult = S_OK;
    std::int32_t minCount = 0, maxCount = 0, category = 1;
    std::map<std::int32_t, std::uint32_t> pictures; // -1 the type's own; both sizes alike
    // Transition number to the number it stands for; a number without an entry stands for itself.
    std::map<std::int32_t, std::int32_t> realNumbers;

    HRESULT get_ServiceBlockURL(Bstr* out) override
    {
        *out = Bstr(url);
        return S_OK;
    }
    HRESULT get_HardDisplayName(std::int32_t n, Bstr* out) override
    {
        // A number without a name still succeeds, with an empty string, so a reader has to tell
        // the end of the names by the text and not by the result.
        const auto found = names.find(n);
        *out = found == names.end() ? Bstr() : Bstr(found->second);
        return S_OK;
    }
    HRESULT get_MinChildItemCount(std::int32_t* out) override
    {
        *out = minCount;
        return minResult;
    }
    HRESULT get_MaxChildItemCount(std::int32_t* out) override
    {
        *out = maxCount;
        return maxResult;
    }
    HRESULT get_Category(std::int32_t* out) override
    {
        *out = category;
        return categoryResult;
    }
    // Both sizes give the same handle, so a picture is either there in both or missing in both.
    HRESULT get_Bitmap16(std::int32_t n, std::uint32_t* out) override { return Picture(n, out); }
    HRESULT get_Bitmap32(std::int32_t n, std::uint32_t* out) override { return Picture(n, out); }
    HRESULT RealTransitionNumber(std::int32_t n, std::int32_t* out) override
    {
        const auto found = realNumbers.find(n);
        *out = found == realNumbers.end() ? n : found->second;
        return S_OK;
    }
    // The methods from here on have to exist for the class to be complete, but the registration
    // cases do not depend on them, so they just refuse.
    HRESULT get_Data(Bstr*) override { return E_NOTIMPL; }
    HRESULT put_Data(const Bstr&) override { return E_NOTIMPL; }
    HRESULT Advise(IAATransitionConfigurator*) override { return E_NOTIMPL; }
    HRESULT UnAdvise() override { return E_NOTIMPL; }
    HRESULT get_HardDescription(std::int32_t, Bstr*) override { return E_NOTIMPL; }
    HRESULT AddChildItem() override { return E_NOTIMPL; }
    HRESULT DeleteChildItem(std::int32_t) override { return E_NOTIMPL; }
    HRESULT Validate(std::int32_t, Bstr*) override { return E_NOTIMPL; }
    HRESULT CreatePropertyPages(Platform::IUnknown*, std::int32_t) override { return E_NOTIMPL; }

private:
    // Zero stands for "no picture", which AppendPictures below turns down.
    HRESULT Picture(std::int32_t n, std::uint32_t* out)
    {
        const auto found = pictures.find(n);
        *out = found == pictures.end() ? 0 : found->second;
        return S_OK;
    }
};

// Image lists that hand out consecutive indexes and note what was appended.
class RecordingImages final : public CatalogueImages {
public:
    // The calls in the order they came, which lets a test check the sequence as well as the
    // indexes.
    std::vector<std::string> appended;
    // The index the next picture will get. It moves on just as far as pictures are taken, so a
    // test can work out the expected indexes by hand.
    std::int32_t next = 0;

    bool AppendNodeStrip() override
    {
        appended.push_back("strip");
        // A strip takes eight places, so the first picture after a strip at 0 gets index 8.
        next += 8;
        return true;
    }
    std::int32_t AppendPictures(std::uint32_t small, std::uint32_t large) override
    {
        // Refused without a note and without using up an index, so a type that has no picture does
        // not shift those after it.
        if (!small || !large) return -1;
        appended.push_back("picture " + std::to_string(small));
        return next++;
    }
    std::int32_t AppendDefaultPicture() override
    {
        appended.push_back("default");
        return next++;
    }
    bool AppendReferencePicture(std::uint32_t small, std::uint32_t) override
    {
        appended.push_back("reference " + std::to_string(small));
        // The place is used although its index is not returned, so the next picture lands one
        // further on.
        ++next;
        return true;
    }
};

// Puts n in the last two digits of an otherwise zero class id: 1 ends in 01 and 12 would end in
// 12. It holds for 0 to 99, as a larger n would go past the digit characters.
Platform::GUID TestClass(int n)
{
    Platform::GUID g{};
    Platform::GuidFromString(u"{00000000-0000-0000-0000-0000000000" + std::u16string(1, u'0' + n / 10) +
                                 std::u16string(1, u'0' + n % 10) + u"}",
                             &g);
    return g;
}

TEST(ActionCatalogue, RegistersWhatTheStateSaysOfItself)
{
    struct Case {
        const char* what;
        HRESULT minResult, maxResult;
        std::int32_t minCount;
        std::map<std::int32_t, std::u16string> names;
        std::int32_t min, max;
        std::vector<std::u16string> transitionNames;
    };
    // In the first case the minimum is 3 but just transitions 0 and 1 have names, so two names are
    // kept. In the second both counts fail: the 7 written beside the failure is ignored, the
    // limits fall back to 0 and 255, and even the named transition 0 is left out.
    const Case cases[] = {
        {"three fixed, two named", S_OK, S_OK, 3, {{-1, u"Menu"}, {0, u"Zero"}, {1, u"One"}}, 3, 0, {u"Zero", u"One"}},
        {"failing counts", E_FAIL, E_FAIL, 7, {{-1, u"Menu"}, {0, u"Zero"}}, 0, 255, {}},
    };
    for (const Case& c : cases) {
        auto state = StandInState::Make();
        state->minResult = c.minResult;
        state->maxResult = c.maxResult;
        state->minCount = c.minCount;
        state->names = c.names;
        ActionCatalogue catalogue;
        ASSERT_EQ(catalogue.RegisterClass(state.Get(), TestClass(1)), S_OK) << c.what;
        // The entry is found under the type's own name, which the state gives for number -1.
        const ActionTypeInfo* info = catalogue.FindByName(u"Menu");
        ASSERT_NE(info, nullptr) << c.what;
        EXPECT_EQ(info->minTransitions, c.min) << c.what;
        EXPECT_EQ(info->maxTransitions, c.max) << c.what;
        EXPECT_EQ(info->transitionNames, c.transitionNames) << c.what;
        EXPECT_EQ(info->classId, u"{00000000-0000-0000-0000-000000000001}") << c.what;
        EXPECT_EQ(info->serviceBlockUrl, u"KELvo.Test.Block") << c.what;
        // The entry keeps the very object that was registered and not a copy of it.
        EXPECT_EQ(info->prototype.Get(), state.Get()) << c.what;
        EXPECT_EQ(info->imageIndex, -1) << "no image lists: no pictures";
    }
    ActionCatalogue catalogue;
    // A null state is refused with an error code before anything is asked of it.
    EXPECT_EQ(catalogue.RegisterClass(nullptr, TestClass(1)), Platform::E_INVALIDARG);
}

TEST(ActionCatalogue, NamesShareASlotTheNamelessAreLeftOutAndTheRestFallsToThePlaceholder)
{
    ActionCatalogue catalogue;
    auto first = StandInState::Make(), second = StandInState::Make(), nameless = StandInState::Make();
    // Both states carry one name under different class ids, so the two registrations compete for a
    // single entry.
    first->names[-1] = second->names[-1] = u"Same";
    first->url = u"first";
    second->url = u"second";
    ASSERT_EQ(catalogue.RegisterClass(first.Get(), TestClass(1)), S_OK);
    ASSERT_EQ(catalogue.RegisterClass(second.Get(), TestClass(2)), S_OK);
    // A state without a name of its own is no error: the call succeeds and adds no entry, which is
    // why one entry is counted below.
    ASSERT_EQ(catalogue.RegisterClass(nameless.Get(), TestClass(3)), S_OK);
    ASSERT_EQ(catalogue.Entries().size(), 1u);
    EXPECT_EQ(catalogue.FindByName(u"Same")->serviceBlockUrl, u"second") << "the one registered last";
    // Compared by address: looking up by class id and by name must lead to the same entry.
    EXPECT_EQ(&catalogue.FindByClassId(u"{00000000-0000-0000-0000-000000000002}"), catalogue.FindByName(u"Same"));

    // The first class id went when the second state took over the name. A lookup that finds
    // nothing returns the placeholder by reference, so a miss is told by comparing addresses and
    // not by a null.
    const ActionTypeInfo& missing = catalogue.FindByClassId(u"{00000000-0000-0000-0000-000000000001}");
    EXPECT_EQ(&missing, &catalogue.Placeholder());
    EXPECT_TRUE(missing.displayName.empty()) << "no placeholder class: a fresh entry";
    EXPECT_EQ(missing.imageIndex, 2);
    EXPECT_EQ(missing.minTransitions, 1000);
    EXPECT_FALSE(missing.prototype);
    // A class id with its braces is 38 characters long, so 37 drops the closing brace, and this
    // near match counts as a miss.
    EXPECT_EQ(&catalogue.FindByClassId(std::u16string_view(u"{00000000-0000-0000-0000-000000000002}").substr(0, 37)), &missing)
        << "the text must match whole";

    auto placeholder = StandInState::Make();
    placeholder->names[-1] = u"Unknown";
    Platform::GUID clsid{};
    Platform::GuidFromString(std::u16string_view(kPlaceholderClassId), &clsid);
    // This class id goes to the placeholder's own slot and not among the named entries, so from
    // here on a failed lookup yields a filled entry.
    ASSERT_EQ(catalogue.RegisterClass(placeholder.Get(), clsid), S_OK);
    EXPECT_EQ(catalogue.Placeholder().displayName, u"Unknown");
    EXPECT_EQ(catalogue.FindByName(u"Unknown"), nullptr) << "the placeholder is no type to pick";
}

TEST(ActionCatalogue, PicturesGoIntoTheSharedListsAndTransitionsReuseTheLast)
{
    RecordingImages images;
    // The lists are set for the catalogue code as a whole and not for one object, so they have to
    // be in place before the two registrations that append to them.
    SetCatalogueImages(&images);
    auto state = StandInState::Make();
    state->names[-1] = u"Router";
    state->pictures = {{-1, 50}, {0, 60}, {1, 61}};
    // For this instance transition 5 is really transition 0, which the last image case below
    // relies on.
    state->realNumbers[5] = 0;
    auto bare = StandInState::Make();
    bare->names[-1] = u"Bare";
    ActionCatalogue catalogue;
    ASSERT_EQ(catalogue.RegisterClass(state.Get(), TestClass(1)), S_OK);
    ASSERT_EQ(catalogue.RegisterClass(bare.Get(), TestClass(2)), S_OK);
    // Taken back before the checks, since images is a local and the shared pointer must not
    // outlive it.
    SetCatalogueImages(nullptr);

    // Traced through the indexes: the strip takes 0 to 7, picture 50 gets 8, its reference 9, and
    // pictures 60 and 61 get 10 and 11. The second strip takes 12 to 19, so the default picture of
    // the bare type gets 20. That type has no picture, so it gets no reference either.
    EXPECT_EQ(images.appended, (std::vector<std::string>{"strip", "picture 50", "reference 50", "picture 60",
                                                          "picture 61", "strip", "default"}));
    const ActionTypeInfo& router = *catalogue.FindByName(u"Router");
    EXPECT_EQ(router.imageIndex, 8);
    EXPECT_EQ(router.transitionImages, (std::vector<std::int32_t>{10, 11}));
    struct Case {
        std::int32_t transition;
        IFlowStep* instance;
        std::int32_t image;
    };
    // The answer is the stored index plus 7. Number -1 gives the type's own picture, 8. Transition
    // 4 lies past the two stored ones and takes the last, 11. Transition 5 comes with an instance,
    // which maps it to 0 and so to 10.
    for (const Case& c : {Case{-1, nullptr, 7 + 8}, Case{0, nullptr, 7 + 10}, Case{1, nullptr, 7 + 11},
                          Case{4, nullptr, 7 + 11}, Case{5, state.Get(), 7 + 10}})
        EXPECT_EQ(TransitionImage(router, c.transition, c.instance), c.image) << c.transition;
    const ActionTypeInfo& plain = *catalogue.FindByName(u"Bare");
    EXPECT_EQ(plain.imageIndex, 20) << "a type without pictures gets the default";
    // With no transition pictures at all the type's own picture, 20, serves for the transition.
    EXPECT_EQ(TransitionImage(plain, 3), 7 + 20);
    // An entry without a picture gives a plain 2, without the 7 added; it is the same index the
    // fresh placeholder carries.
    EXPECT_EQ(TransitionImage(ActionTypeInfo{.imageIndex = -1}, 0), 2);
}

#if defined(KELVO_FLOWSTEP_MODULE) && defined(KELVO_FLOWSTEP_QUEUE_MODULE)
// The landed state modules registered as the console's machine has them.
class LandedCatalogue : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        // The fake registrar is put in place before the modules register. A failed ASSERT in SetUp
        // keeps the test body from running, so no test works on a half-registered set.
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        ASSERT_EQ(Platform::RegisterModule(KELVO_FLOWSTEP_MODULE), S_OK);
        ASSERT_EQ(Platform::RegisterModule(KELVO_FLOWSTEP_QUEUE_MODULE), S_OK);
    }
};

TEST_F(LandedCatalogue, OnlyOutboundRootsOfferWaitingForAnOutboundConnection)
{
    ActionCatalogue system, outbound;
    // False reports the missing placeholder class and not an empty catalogue: the entries are
    // filled all the same, and the checks below use them.
    EXPECT_FALSE(FillCatalogue(system, u"SystemAttendant")) << "the placeholder class is not registered here";
    EXPECT_TRUE(system.Placeholder().displayName.empty());
    FillCatalogue(outbound, u"OutboundScenario");
    EXPECT_EQ(outbound.Entries().size(), system.Entries().size() + 1);
    // A miss would return the placeholder, so comparing the entry's own class id proves that the
    // type was really found.
    EXPECT_EQ(outbound.FindByClassId(kWaitOutboundClassId).classId, kWaitOutboundClassId);
    EXPECT_EQ(&system.FindByClassId(kWaitOutboundClassId), &system.Placeholder());
    const ActionTypeInfo& disconnect = system.FindByClassId(kDisconnectClassId);
    EXPECT_EQ(disconnect.displayName, u"Disconnect");
    // The process-wide catalogue is compared with the outbound one, the larger of the two, which
    // has the extra waiting type.
    EXPECT_EQ(ProcessCatalogue().Entries().size(), outbound.Entries().size()) << "the process holds every type";
    EXPECT_EQ(ProcessCatalogue().FindByName(u"Disconnect")->prototype.Get(), disconnect.prototype.Get())
        << "copies share the prototype";
}
#endif

#if defined(KELVO_FLOWSTEP2_MODULE) && defined(KELVO_FLOWSTEP_VXML_MODULE) && defined(KELVO_FLOWSTEP_SCRIPT_MODULE)
// The record, PIN, mark-for-recording, VoiceXML and script modules registered beside the
// landed ones: every scenario kind offers their five types, each with its picture.
TEST_F(LandedCatalogue, TheExtraStatesJoinTheCatalogue)
{
    // These modules come on top of the two that SetUp registers, and have to be registered before
    // the catalogues below are filled.
    for (const char* module : {KELVO_FLOWSTEP2_MODULE, KELVO_FLOWSTEP_VXML_MODULE, KELVO_FLOWSTEP_SCRIPT_MODULE})
        ASSERT_EQ(Platform::RegisterModule(module), S_OK) << module;
    const struct {
        const char16_t* classId;
        const char16_t* name;
        const char16_t* url;
        std::int32_t minTransitions, maxTransitions;
    } types[] = {
        {u"{F84D1BCA-8D71-4918-839F-50329236112E}", u"Record", u"KELvo.ORB:!{40DF24C6-902F-4b7c-A2F7-63448D1B41F7}", 2, 2},
        {u"{0AC8FC34-3469-40E3-9976-C8B4224A49ED}", u"Authentification",
         u"KELvo.ORB:!{5B840CA7-92AF-460e-9A4E-2AF4B8629F74}", 2, 2},
        {u"{32A3F7B6-E91F-4AD7-B985-B4E8ABE04FB7}", u"Mass recording control",
         u"KELvo.ORB:!{C597D780-CA73-4ffe-889B-9B1A980D023B}", 1, 1},
        {u"{C1045DA2-1A4E-4769-982E-99A9F3F59C4C}", u"VoiceXML", u"KELvo.ORB:!{31F332EE-391A-4c03-9B63-05D8A6964259}", 2,
         1000},
        {u"{10AC35FD-5A81-4192-A637-6B9B6A3AB8B0}", u"Script", u"KELvo.ORB:!{0068B330-32FC-4b8d-902A-FDC00457752C}", 2,
         1000},
    };
    // Each kind of root gets a fresh catalogue, so a type found for one kind cannot hide its
    // absence for another.
    for (const char16_t* kind : {u"SystemAttendant", u"PersonalQueue", u"OutboundScenario"}) {
        ActionCatalogue catalogue;
        FillCatalogue(catalogue, kind);
        for (const auto& type : types) {
            const ActionTypeInfo& info = catalogue.FindByClassId(type.classId);
            // Checked first and fatally: on a miss info would be the placeholder, and the
            // comparisons after it would fail with misleading values.
            ASSERT_NE(&info, &catalogue.Placeholder()) << Platform::Bstr(type.name).Utf8();
            EXPECT_EQ(info.displayName, type.name);
            EXPECT_EQ(info.serviceBlockUrl, type.url);
            EXPECT_EQ(info.minTransitions, type.minTransitions);
            EXPECT_EQ(info.maxTransitions, type.maxTransitions);
            EXPECT_EQ(info.category, 1);
            // 2 is the index a fresh placeholder entry carries.
            EXPECT_NE(info.imageIndex, 2) << "a picture of its own";
        }
    }
}
#endif

} // namespace
} // namespace KELvo::ScenarioEditor
