// The action types installed on the machine: every class of a state object registered in
// the category of auto-attendant states, with what its prototype instance says of itself,
// and the placeholder type that stands for stored actions whose class is missing. Built
// once per process; each root of the editor keeps a copy filtered by its scenario kind.
#pragma once
#include "Components/ScenarioEditor/FlowStep/FlowStep.h"
#include "Platform/Com/ComPtr.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KELvo::ScenarioEditor {

inline constexpr char16_t kPlaceholderClassId[] = u"{23CDAB58-1983-4643-BD53-0AECFE2B6973}";
inline constexpr char16_t kWaitOutboundClassId[] = u"{53591B1E-26B3-46E1-AA47-82774A850ACC}";
inline constexpr char16_t kDisconnectClassId[] = u"{10AC35FD-5A81-4192-A637-6B9B6A3AB8AF}";
// Console image indexes: the shared lists start after the console's own pictures.
inline constexpr std::int32_t kFirstSharedImage = 7;
inline constexpr std::int32_t kMissingPictureImage = 2;

struct ActionTypeInfo {
    std::u16string serviceBlockUrl;
    std::u16string classId; // registry form, braces, upper case
    std::u16string displayName;
    std::int32_t imageIndex = 2;
    std::int32_t minTransitions = 1000;
    std::int32_t maxTransitions = 1000;
    std::vector<std::u16string> transitionNames;
    std::vector<std::int32_t> transitionImages;
    Platform::ComPtr<IFlowStep> prototype;
    std::int32_t category = 0;
};

// The two shared image lists (16x16 and 32x32) the types' pictures go into. The module
// that shows them makes the lists and frees them; the catalogue only appends. Pictures are
// the image handles the state objects hand out.
class CatalogueImages {
public:
    virtual ~CatalogueImages() = default;
    // The editor's strip of eight node pictures; false when either strip does not load.
    virtual bool AppendNodeStrip() = 0;
    // Copies of the two pictures sized to their lists; the small list's index, or -1 when
    // a picture is missing or either append fails.
    virtual std::int32_t AppendPictures(std::uint32_t small, std::uint32_t large) = 0;
    // The default action picture; the small list's index.
    virtual std::int32_t AppendDefaultPicture() = 0;
    // The reference picture made of the type's pictures over the shortcut canvases; false
    // when it cannot be made.
    virtual bool AppendReferencePicture(std::uint32_t small, std::uint32_t large) = 0;
};
// The lists of the process; null (the default) registers no pictures.
void SetCatalogueImages(CatalogueImages* images);

class ActionCatalogue {
public:
    using Types = std::map<std::u16string, ActionTypeInfo>;

    // E_INVALIDARG without an instance; a type without a name is left out.
    Platform::HRESULT RegisterClass(IFlowStep* instance, const Platform::GUID& clsid);
    // A type described by hand (no state object asked); the placeholder's class replaces
    // the placeholder entry.
    void Insert(ActionTypeInfo info);
    // Null when no type has that name.
    const ActionTypeInfo* FindByName(std::u16string_view name) const;
    // The first type in name order whose class identifier is exactly the text, else the
    // placeholder entry.
    const ActionTypeInfo& FindByClassId(std::u16string_view classId) const;
    const ActionTypeInfo& Placeholder() const { return m_placeholder; }
    const Types& Entries() const { return m_types; }
    void Clear();

private:
    friend bool FillCatalogue(ActionCatalogue& root, std::u16string_view kind);
    Types m_types;
    ActionTypeInfo m_placeholder;
};

// The process-wide catalogue: empty until the first root is filled, then never refreshed.
ActionCatalogue& ProcessCatalogue();

// Fills the process-wide catalogue on first use from the category of auto-attendant
// states, then copies it into the root's catalogue: without the wait-for-outbound type
// unless the kind is "OutboundScenario". False when the placeholder class is not installed
// (the root then loads no scenarios). A failure of the category lookup is raised.
bool FillCatalogue(ActionCatalogue& root, std::u16string_view kind);

// The console image of a transition of an action of the type: the instance's
// RealTransitionNumber applied first when there is one; the last transition picture for a
// number beyond them; the type's own picture for a negative number or none listed.
std::int32_t TransitionImage(const ActionTypeInfo& type, std::int32_t transition, IFlowStep* instance = nullptr);

} // namespace KELvo::ScenarioEditor
