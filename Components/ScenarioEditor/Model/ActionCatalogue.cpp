/*
 * Builds the list of action types by creating one instance of every class in the auto-attendant
 * category and asking it for its names, limits, category and pictures. The answers are gathered
 * once in a process-wide catalogue, and each root then receives a filtered copy of it. Pictures
 * are appended only while that catalogue is being filled, so SetCatalogueImages has to be called
 * before the first FillCatalogue. The indexes stored with a type are positions in the shared
 * lists, which TransitionImage later turns into console image numbers.
 */
#include "Components/ScenarioEditor/Model/ActionCatalogue.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Guid.h"

#include <atomic>

namespace KELvo::ScenarioEditor {

using Platform::Bstr;
using Platform::HRESULT;

namespace {

std::atomic<CatalogueImages*> g_images{nullptr};

// The pictures of one type: its own with its reference picture after it, then one per
// transition until the state object has no more.
void RegisterPictures(ActionTypeInfo& info, IFlowStep* state)
{
    // Stays -1 when the process has no image lists, and TransitionImage then answers with the
    // missing-picture image.
    info.imageIndex = -1;
    CatalogueImages* images = g_images.load();
    if (!images) return;
    images->AppendNodeStrip();
    std::uint32_t small = 0, large = 0;
    // Both sizes are needed, and a zero handle counts as no picture. Otherwise the type gets the
    // default picture and no reference picture.
    const bool got = Platform::SUCCEEDED(state->get_Bitmap16(-1, &small)) &&
                     Platform::SUCCEEDED(state->get_Bitmap32(-1, &large)) && small && large;
    std::int32_t index = got ? images->AppendPictures(small, large) : -1;
    if (index < 0) index = images->AppendDefaultPicture();
    info.imageIndex = index;
    if (got) images->AppendReferencePicture(small, large);
    // Ends at the first transition whose small picture fails or is 0. A missing large picture does
    // not end it: the result is still pushed, so that positions in transitionImages keep matching
    // transition numbers.
    for (std::int32_t i = 0;; ++i) {
        std::uint32_t transitionSmall = 0, transitionLarge = 0;
        if (Platform::FAILED(state->get_Bitmap16(i, &transitionSmall)) || !transitionSmall) break;
        if (Platform::FAILED(state->get_Bitmap32(i, &transitionLarge))) transitionLarge = 0;
        info.transitionImages.push_back(images->AppendPictures(transitionSmall, transitionLarge));
    }
}

} // namespace

void SetCatalogueImages(CatalogueImages* images)
{
    g_images.store(images);
}

HRESULT ActionCatalogue::RegisterClass(IFlowStep* instance, const Platform::GUID& clsid)
{
    if (!instance) return Platform::E_INVALIDARG;
    ActionTypeInfo info;
    info.prototype = instance;
    Bstr text;
    if (Platform::SUCCEEDED(instance->get_ServiceBlockURL(&text))) info.serviceBlockUrl = std::u16string(text.View());
    text = Bstr();
    if (Platform::SUCCEEDED(instance->get_HardDisplayName(-1, &text))) info.displayName = std::u16string(text.View());
    // The fallbacks stand for a state that does not answer. With 255 as its maximum a type never
    // passes ActionGraph::CanAddTransition, which asks for 1000.
    if (Platform::FAILED(instance->get_MinChildItemCount(&info.minTransitions))) info.minTransitions = 0;
    if (Platform::FAILED(instance->get_MaxChildItemCount(&info.maxTransitions))) info.maxTransitions = 255;
    if (Platform::FAILED(instance->get_Category(&info.category))) info.category = 0;
    // Stops at the first missing name, so the list can be shorter than minTransitions.
    // ActionGraph::Texts then falls back to the type's display name.
    for (std::int32_t i = 0; i < info.minTransitions; ++i) {
        Bstr name;
        if (Platform::FAILED(instance->get_HardDisplayName(i, &name)) || name.IsNull()) break;
        info.transitionNames.emplace_back(name.View());
    }
    RegisterPictures(info, instance);
    if (info.displayName.empty()) return Platform::S_OK;
    info.classId = Platform::GuidToString16(clsid);
    Insert(std::move(info));
    return Platform::S_OK;
}

// Types are keyed by display name, so a second class with the same name replaces the first. The
// placeholder is kept outside the map and is therefore never found by name or listed among the
// entries.
void ActionCatalogue::Insert(ActionTypeInfo info)
{
    if (info.classId == kPlaceholderClassId) m_placeholder = std::move(info);
    else m_types[info.displayName] = std::move(info);
}

const ActionTypeInfo* ActionCatalogue::FindByName(std::u16string_view name) const
{
    const auto found = m_types.find(std::u16string(name));
    return found == m_types.end() ? nullptr : &found->second;
}

// The reference points into the catalogue and does not survive Clear.
const ActionTypeInfo& ActionCatalogue::FindByClassId(std::u16string_view classId) const
{
    for (const auto& [name, info] : m_types)
        if (info.classId == classId) return info;
    return m_placeholder;
}

void ActionCatalogue::Clear()
{
    m_types.clear();
    m_placeholder = ActionTypeInfo();
}

ActionCatalogue& ProcessCatalogue()
{
    static ActionCatalogue catalogue;
    return catalogue;
}

bool FillCatalogue(ActionCatalogue& root, std::u16string_view kind)
{
    ActionCatalogue& all = ProcessCatalogue();
    // An empty map is the only sign that the catalogue was not filled yet, so a pass that found no
    // types is repeated on the next call.
    if (all.m_types.empty()) {
        std::vector<Platform::CLSID> classes;
        CheckComResult(Platform::EnumClassesOfCategory(CATID_KelvoAutoAttendantObjects, &classes));
        for (const Platform::CLSID& clsid : classes) {
            Platform::ComPtr<IFlowStep> instance;
            // A class that cannot be made or is no state object is simply not offered.
            if (Platform::FAILED(Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_ALL, IID_IFlowStep,
                                                            instance.PutVoid())) ||
                !instance)
                continue;
            all.RegisterClass(instance.Get(), clsid);
        }
        if (CatalogueImages* images = g_images.load()) images->AppendDefaultPicture();
    }
    const bool outbound = kind == u"OutboundScenario";
    // The root must be a different object from the process-wide catalogue, which this line would
    // otherwise empty before it is copied.
    root.Clear();
    for (const auto& [name, info] : all.m_types) {
        // Waiting for an outbound connection belongs to campaign scenarios only.
        if (!outbound && info.classId == kWaitOutboundClassId) continue;
        root.m_types.emplace(name, info);
    }
    // The placeholder is not in the map, so the loop above does not carry it over.
    root.m_placeholder = all.m_placeholder;
    return !root.m_placeholder.displayName.empty();
}

std::int32_t TransitionImage(const ActionTypeInfo& type, std::int32_t transition, IFlowStep* instance)
{
    if (instance) {
        std::int32_t real = transition;
        if (Platform::SUCCEEDED(instance->RealTransitionNumber(transition, &real))) transition = real;
    }
    // With transition pictures 10, 11 and 12, transition 5 is held to the last position, 2, and
    // gives 12, which is console image 7 + 12 = 19.
    std::int32_t index = type.imageIndex;
    if (!type.transitionImages.empty() && transition >= 0)
        index = type.transitionImages[std::min<std::size_t>(static_cast<std::size_t>(transition),
                                                            type.transitionImages.size() - 1)];
    return index == -1 ? kMissingPictureImage : kFirstSharedImage + index;
}

} // namespace KELvo::ScenarioEditor
