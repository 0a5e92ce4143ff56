// The ScenarioEditor module: the snap-in's component data and its about object, the two
// image lists every node shares (made at the first attach, freed at the last).
#include "Components/Common/Module/Module.h"
#include "Components/ScenarioEditor/Snapin/ScenarioEditor.h"
#include "Components/ScenarioEditor/Snapin/EditorResources.h"
#include "Components/ScenarioEditor/Snapin/ScenarioEditorStrings.h"
#include "Components/ScenarioEditor/Snapin/SharedImages.h"
#include "Platform/Com/Guid.h"
#include "Platform/Registry/Key.h"

namespace KELvo::ScenarioEditor {

namespace {

constexpr Platform::CoClassInfo kEditorInfo{CLSID_ScenarioEditor, u"Kelvo.ScenarioEditor.1", u"Kelvo.ScenarioEditor",
                                            u"Kelvo Auto-Attendant Snap-in", nullptr, 0};
constexpr Platform::CoClassInfo kAboutInfo{CLSID_ScenarioEditorAbout, u"KELvo.ScenarioEditorAbout.1",
                                           u"KELvo.ScenarioEditorAbout.1", u"", nullptr, 0};

namespace Reg = Platform::Registry;

// The about object's keys, written without a script: its description is the module's own
// string 105 (at most 255 characters) and it runs in any apartment.
HRESULT UpdateAbout(Platform::ComModule& module, bool doRegister)
{
    const Reg::Key classes = Reg::Key::Root(Reg::RootKey::ClassesRoot);
    const std::string clsid = "CLSID\\" + Platform::GuidToString(CLSID_ScenarioEditorAbout);
    const std::string progId = "KELvo.ScenarioEditorAbout.1";
    if (!doRegister) {
        classes.DeleteTree(progId);
        classes.DeleteTree(clsid);
        return Platform::S_OK;
    }
    std::u16string text = UiText16(IDS_SNAPIN_DESCRIPTION);
    if (text.size() > 255) text.resize(255);
    const std::string description = Platform::Utf16ToUtf8(text);
    const std::string guid = Platform::GuidToString(CLSID_ScenarioEditorAbout);
    Reg::Key key;
    auto write = [&](const std::string& path, const std::string& name, const std::string& value) {
        return classes.Create(path, key) == 0 && key.SetString(name, value) == 0;
    };
    const bool written = write(progId, "", description) && write(progId + "\\CLSID", "", guid) &&
                         write(clsid, "", description) && write(clsid + "\\ProgID", "", progId) &&
                         write(clsid + "\\VersionIndependentProgID", "", progId) &&
                         write(clsid + "\\InprocServer32", "", module.Path()) &&
                         write(clsid + "\\InprocServer32", "ThreadingModel", "both");
    return written ? Platform::S_OK : Platform::E_FAIL;
}

// The editor's script; the category every component of the suite shares outlives the
// editor's removal, which the registrar would take with the script's other values.
HRESULT UpdateEditor(Platform::ComModule& module, bool doRegister)
{
    const HRESULT hr = RegistryScript<108>(module, doRegister);
    if (doRegister || FAILED(hr)) return hr;
    Reg::Key key;
    const bool kept = Reg::Key::Root(Reg::RootKey::ClassesRoot)
                          .Create("Component Categories\\{EE3623B0-02CE-11d3-9602-00000101371B}", key) == 0 &&
                      key.SetString("409", "KELvo Components") == 0;
    return kept ? hr : Platform::E_FAIL;
}

const ObjectMapEntry kObjects[] = {
    {&kEditorInfo, Platform::CreatorOf<CScenarioEditor>, UpdateEditor},
    {&kAboutInfo, Platform::CreatorOf<CScenarioEditorAbout>, UpdateAbout},
};

class CScenarioEditorModule : public CModule {
public:
    using CModule::CModule;
    void Init() override
    {
        CModule::Init();
        AttachSharedImages();
        SetEditorModule(this);
    }
    void Term() override
    {
        SetEditorModule(nullptr);
        DetachSharedImages();
        CModule::Term();
    }
};

constinit CScenarioEditorModule g_module(kObjects);

} // namespace

} // namespace KELvo::ScenarioEditor

KELVO_MODULE(KELvo::ScenarioEditor::g_module)
