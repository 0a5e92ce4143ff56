/*
 * Builds one process-wide object from the provisioning file and answers questions that join its
 * models with the device records in the store. Initialize runs Load, which reads the document,
 * opens the store, looks up the console library and only then parses line definitions, models and
 * defaults. The lookups hand out pointers into the object's own model list, so they last no longer
 * than the object. ProvisionDevice checks the MAC and leaves the rest to a CProvDevice.
 */
#include "Components/PhoneConfiguration/Provisioning/Provisioning.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/PhoneConfiguration/Provisioning/ProvDevice.h"
#include "Components/PhoneConfiguration/Provisioning/ProvHelpers.h"
#include "Platform/Registry/Key.h"
#include "Platform/Xml/Dom.h"

#include <cctype>
#include <dlfcn.h>
#include <mutex>

namespace KELvo {

namespace {

// Held through the whole of Load, so nothing called from there may call Initialize or Terminate:
// the mutex is not recursive.
std::mutex g_lock;
CProvisioning* g_instance = nullptr;
// Separate from g_lock, so that a warning shown while Initialize holds that one does not block.
std::mutex g_sinkLock;
CProvisioning::WarningSink g_sink;

} // namespace

bool CProvisioning::Initialize(const void* moduleAddress)
{
    std::lock_guard lock(g_lock);
    // A second start replaces the object rather than loading the file into it twice.
    delete g_instance;
    // Without an address, this function's own address marks the module whose folder is searched.
    g_instance = new CProvisioning(moduleAddress ? moduleAddress : reinterpret_cast<const void*>(&Initialize));
    g_instance->Load();
    return true;
}

CProvisioning* CProvisioning::GetInstance() { return g_instance; }

void CProvisioning::Terminate()
{
    std::lock_guard lock(g_lock);
    delete g_instance;
    g_instance = nullptr;
}

void CProvisioning::SetWarningSink(WarningSink sink)
{
    std::lock_guard lock(g_sinkLock);
    g_sink = std::move(sink);
}

void CProvisioning::ShowWarning(const std::string& caption, const std::string& text)
{
    WarningSink sink;
    {
        std::lock_guard lock(g_sinkLock);
        // The sink is copied under the lock and called after it is released, so a sink may itself
        // call SetWarningSink or ShowWarning without a deadlock.
        sink = g_sink;
    }
    if (sink) sink(caption, text);
}

std::filesystem::path CProvisioning::GetProvisioningXmlPath() const
{
    Platform::Registry::Key locales;
    // An empty language counts as a missing one; otherwise the path would lose its language folder
    // and point at Res/provisioning.xml.
    std::string language;
    if (Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
                .Open(kLocalesKey, locales, Platform::Registry::KEY_READ) != Platform::Registry::ERROR_SUCCESS ||
        locales.QueryString("", language) != Platform::Registry::ERROR_SUCCESS || language.empty())
        ThrowComErrorDescription(Platform::E_FAIL, "The language of the user interface (Locales) is not set.");
    const std::filesystem::path install = GetInstallDirectory();
    const std::filesystem::path res = install.empty() ? GetModuleDirectory(m_moduleAddress) / "Res" : install / "Bin" / "Res";
    return res / language / "provisioning.xml";
}

void CProvisioning::Load()
{
    m_document = Platform::Xml::CreateDocument();
    if (!m_document) ThrowComError(Platform::E_FAIL);
    Platform::VARIANT_BOOL loaded = 0;
    const std::filesystem::path path = GetProvisioningXmlPath();
    // Both results are tested because the DOM can report a document it could not parse through the
    // flag alone, with an HRESULT that is no failure.
    if (Platform::FAILED(m_document->load(Platform::Variant(Platform::Bstr::FromUtf8(path.string())), &loaded)) || !loaded)
        ThrowComErrorDescription(Platform::E_FAIL, "The provisioning file \"" + path.string() + "\" could not be loaded.");
    m_store.Open();
    LoadSnapIn();
    ParseModels();
}

void CProvisioning::LoadSnapIn()
{
    const std::filesystem::path install = GetInstallDirectory();
    const std::filesystem::path path =
        (install.empty() ? GetModuleDirectory(m_moduleAddress) : install / "Bin") / "libVoxcoreConsole.so";
    // Never unloaded: callers keep its apply entry for the life of the process.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A missing library is no error: loading goes on and Apply() answers null, which callers have
    // to test for.
    if (!library) return;
    using InitEntry = Platform::HRESULT (*)();
    auto init = reinterpret_cast<InitEntry>(dlsym(library, "DllPrivateInit"));
    auto apply = reinterpret_cast<ApplyEntry>(dlsym(library, "DllPrivateApply"));
    // Both entries must be present before either is used; with only one of them, m_apply stays
    // null.
    if (!init || !apply) return;
    m_apply = apply;
    init();
}

void CProvisioning::ParseModels()
{
    ComPtr<IXMLDOMNode> document = m_document;
    const auto lines = SelectElements(document.Get(), "configuration/line");
    // The raw model elements are fetched before the lines are worked through, because MaxLines
    // needs them while no model is parsed yet.
    const auto models = SelectElements(document.Get(), "configuration/model");
    for (const auto& element : lines) {
        CProvLine definition;
        definition.Parse(element.Get());
        // One set of instances serves all models: if they ask for 3 and 2 lines of this type, k is
        // 3 and instances 1 to 3 are made.
        const int k = definition.MaxLines(models);
        for (int n = 1; n <= k; ++n) m_lineInstances.push_back(definition.MakeInstance(n));
    }
    for (const auto& element : models) {
        CProvModel model;
        model.Parse(element.Get());
        // Models join the list in file order, so while one is parsed the list holds only those
        // that stand before it in the file.
        m_models.push_back(std::move(model));
    }
    LoadModelDefaults();
}

void CProvisioning::LoadModelDefaults()
{
    for (CProvModel& model : m_models) {
        if (!model.Enabled()) continue;
        // Set before LoadDefaults so that GetCurrentModelId names the model being loaded. Disabled
        // models are passed over, and the loop does not restore the earlier id.
        m_currentModelId = model.Id();
        model.LoadDefaults();
    }
}

void CProvisioning::GetAllExtensions(std::vector<std::string>& extensions) const { m_store.ListAllExtensions(extensions); }

// A record counts as configured when it holds a model id that is not empty. A record without a
// readable MAC is still listed, as an empty string, so both lists together have one entry for each
// key.
void CProvisioning::ListDevices(std::vector<std::string>& unconfigured, std::vector<std::string>& configured) const
{
    unconfigured.clear();
    configured.clear();
    std::vector<std::string> keys;
    m_store.ListDeviceKeys(keys);
    for (const std::string& key : keys) {
        std::string modelId, mac;
        if (!m_store.ReadDeviceModelId(key, modelId)) modelId.clear();
        if (!m_store.ReadDeviceMac(key, mac)) mac.clear();
        (modelId.empty() ? unconfigured : configured).push_back(mac);
    }
}

void CProvisioning::ListDetectedDevices(const std::string& modelId, std::vector<std::string>& macs) const
{
    macs.clear();
    std::vector<std::string> keys;
    m_store.ListDeviceKeys(keys);
    for (const std::string& key : keys) {
        std::string stored, requested;
        // Only records that have no model id yet but name a requested file go on; the file name
        // then decides which models the phone could be.
        if (m_store.ReadDeviceModelId(key, stored) || !m_store.ReadDeviceRequestedFile(key, requested)) continue;
        std::vector<const CProvModel*> models;
        FindModelsForFile(requested, models);
        for (const CProvModel* m : models) {
            std::string mac;
            if (m->Id() == modelId && m_store.ReadDeviceMac(key, mac)) macs.push_back(mac);
        }
    }
}

void CProvisioning::GetModelNames(std::map<std::string, std::string>& names) const
{
    // The map is keyed by name, and emplace keeps the first entry, so a later enabled model with
    // the same name does not appear.
    for (const CProvModel& m : m_models)
        if (m.Enabled()) names.emplace(m.Name(), m.Id());
}

// The first model with the id wins. On false, `model` is left untouched, so callers should set it
// beforehand or test the result.
bool CProvisioning::FindModel(const std::string& id, const CProvModel*& model) const
{
    if (id.empty()) return false;
    for (const CProvModel& m : m_models) {
        if (m.Id() == id) {
            model = &m;
            return true;
        }
    }
    return false;
}

// Appends without clearing, which lets FindModelsForFiles collect over several names; a model that
// matches two of them is then listed twice.
bool CProvisioning::FindModelsForFile(const std::string& name, std::vector<const CProvModel*>& models) const
{
    bool any = false;
    for (const CProvModel& m : m_models) {
        if (m.MatchesFile(name)) {
            models.push_back(&m);
            any = true;
        }
    }
    return any;
}

bool CProvisioning::FindModelsForFiles(const std::vector<std::string>& names, std::vector<const CProvModel*>& models) const
{
    models.clear();
    bool any = false;
    // The call stands to the left of ||, so it runs for each name; the other way round, the search
    // would stop adding models after the first hit.
    for (const std::string& n : names) any = FindModelsForFile(n, models) || any;
    return any;
}

Platform::HRESULT CProvisioning::ProvisionDevice(const std::string& mac, const std::string& extension, const std::string& modelId,
                                                 const std::string& authName, const std::string& authPassword, int nameKind,
                                                 const std::string& userOrWorkstation, const std::string& registrationId)
{
    // Phones ask for their files by a lower-case MAC, and the MAC goes into file paths.
    if (!IsMacText(mac)) return Platform::E_INVALIDARG;
    std::string lower = mac;
    // The cast to unsigned char keeps tolower within its defined range where char is signed.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    CProvDevice device;
    return device.Provision(lower, extension, modelId, authName, authPassword, nameKind, userOrWorkstation, registrationId);
}

} // namespace KELvo
