// The MeetingBook module: its one class, and the event source "KelvoMeetingBook" registered
// before the class and removed after it.
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/Common/Module/Module.h"
#include "Components/ProfileStoreDataLayers/MeetingBook/MeetingBook.h"
#include "Components/ProfileStoreDataLayers/MeetingBook/MeetingBookEvents.h"
#include "Components/ProfileStoreDataLayers/MeetingBook/MeetingBookMessages.h"

namespace KELvo::Conferences {

namespace {

// The sum of the Windows event type bits 1, 2 and 4.
constexpr std::uint32_t kTypesSupported = 7; // error, warning, information
constexpr std::uint32_t kCategoryCount = 7;

// Adds two things to the common module: it names itself as the locking module between Init and
// Term, and it ties the event source to server registration. Both pairs undo their steps in
// reverse order.
class CMeetingBookModule final : public CModule {
public:
    constexpr explicit CMeetingBookModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

    void Init() override
    {
        CModule::Init();
        // Set after the base is initialised, and cleared in Term before the base shuts down, so
        // the locking module is never one whose base part has already ended.
        SetLockingModule(this);
    }

    void Term() override
    {
        SetLockingModule(nullptr);
        CModule::Term();
    }

    HRESULT RegisterServer() override
    {
        // A failure here returns before the class is registered.
        if (HRESULT hr = RegisterModuleEventSource(Path(), SourceName(), static_cast<std::uint32_t>(MSG_MB_SOURCE_DISPLAY_NAME),
                                                   kTypesSupported, kCategoryCount, false);
            Platform::FAILED(hr))
            return hr;
        return CModule::RegisterServer();
    }

    HRESULT UnregisterServer() override
    {
        // If removing the class fails, the event source stays registered.
        if (HRESULT hr = CModule::UnregisterServer(); Platform::FAILED(hr)) return hr;
        return UnregisterModuleEventSource(SourceName());
    }

protected:
    std::vector<RegistryReplacement> MakeRegistryReplacements(std::span<const unsigned> stringIds) override
    {
        auto replacements = CModule::MakeRegistryReplacements(stringIds);
        // Extends the base's list instead of replacing it, and gives APPID an empty text.
        replacements.push_back({"APPID", ""});
        return replacements;
    }

private:
    static std::u16string SourceName() { return Platform::Utf8ToUtf16(kMeetingBookEventSource); }
};

// Ties the class information to the function that creates the object and to its registry script. A
// further class of this module would need its own entry here.
const ObjectMapEntry kObjects[] = {
    {&ClassInfo_MeetingBook, Platform::CreatorOf<CMeetingBook>, RegistryScript<101>},
};

// constinit makes the compiler reject an initialiser that needs code at start-up, so the module
// does not depend on the order in which globals are constructed. It refers to kObjects, which
// lives equally long.
constinit CMeetingBookModule g_module(kObjects);

} // namespace

} // namespace KELvo::Conferences

KELVO_MODULE(KELvo::Conferences::g_module)
