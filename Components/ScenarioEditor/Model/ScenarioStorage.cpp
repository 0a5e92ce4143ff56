/*
 * Turns each scenario operation into calls on the service store and on one property group that
 * holds the texts. Save and Delete go to the service first and touch the texts only once that has
 * succeeded, inside a batch that BatchGuard abandons on an early exit. Failures travel as
 * exceptions within the lambdas, and ComBoundary hands the caller an HRESULT. The group is opened
 * by whichever operation needs it first and shared by the later ones.
 */
#include "Components/ScenarioEditor/Model/ScenarioStorage.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Variant.h"

#include <algorithm>

namespace KELvo::ScenarioEditor {

using Platform::HRESULT;
using Platform::Variant;

namespace {

constexpr Platform::DWORD kAnyServer = Platform::CLSCTX_INPROC_SERVER | Platform::CLSCTX_INPROC_HANDLER |
                                       Platform::CLSCTX_LOCAL_SERVER | Platform::CLSCTX_REMOTE_SERVER;

// A batch begun and not ended abandons its writes when the operation leaves early.
class BatchGuard {
public:
    // When BeginBatch fails the constructor throws, so the destructor does not run and no
    // AbortBatch is sent for a batch that never began.
    explicit BatchGuard(IPropertyGroup* group) : m_group(group) { CheckComResult(m_group->BeginBatch()); }
    ~BatchGuard()
    {
        if (!m_ended) m_group->AbortBatch();
    }
    BatchGuard(const BatchGuard&) = delete;
    BatchGuard& operator=(const BatchGuard&) = delete;
    void End()
    {
        // Set before the call, so that a failing EndBatch raises its error without the destructor
        // calling AbortBatch as well.
        m_ended = true;
        CheckComResult(m_group->EndBatch());
    }

private:
    // Not owned: the group must outlive the guard, which holds here because the storage's m_group
    // keeps it.
    IPropertyGroup* m_group;
    bool m_ended = false;
};

} // namespace

IPropertyGroup* ScenarioStorage::Group()
{
    if (m_group) return m_group.Get();
    ComPtr<IPropertyManager> manager;
    CheckComResult(Platform::CoCreateInstance(CLSID_PropertiesManager, nullptr, kAnyServer, IID_IPropertyManager,
                                              manager.PutVoid()));
    ComPtr<IPropertyGroup> group;
    CheckComResult(manager->GetPropertyGroup(Bstr(kScenarioGroup), group.Put()));
    if (!group) ThrowComError(Platform::E_INVALIDARG);
    // Kept only after every check has passed, so a failed attempt leaves m_group empty and the
    // next call tries again.
    m_group = std::move(group);
    return m_group.Get();
}

HRESULT ScenarioStorage::Connect(std::u16string_view kind)
{
    return Platform::ComBoundary([&] {
        m_services.Connect();
        m_ids = m_services.ListScenarioIds(kind);
        Group();
        return Platform::S_OK;
    });
}

HRESULT ScenarioStorage::Load(std::u16string_view id, std::u16string* name, std::u16string* description,
                              std::u16string* engine, std::u16string* visual)
{
    return Platform::ComBoundary([&] {
        IPropertyGroup* const group = Group();
        auto read = [&](const char16_t* folder, std::u16string* out) {
            Variant value;
            CheckComResult(group->GetPropertyValue(RM_READ, Bstr(folder), Bstr(id), &value));
            // A value that is not a string leaves *out as it was. With a null out the property is
            // still read, so a failing read fails Load either way.
            if (out && value.Type() == Platform::VT_BSTR) *out = std::u16string(value.Str().View());
        };
        read(kEngineFolder, engine);
        read(kVisualFolder, visual);
        if (name) name->clear();
        if (description) description->clear();
        m_services.GetScenarioNameAndDescription(id, name, description);
        return Platform::S_OK;
    });
}

HRESULT ScenarioStorage::Save(std::u16string_view id, std::u16string_view name, std::u16string_view description,
                              std::u16string_view engine, std::u16string_view visual)
{
    return Platform::ComBoundary([&] {
        // The two empty options leave the scenario's answer input and its address unchanged.
        if (!m_services.UpdateScenarioService(id, std::u16string(name), std::u16string(description), std::nullopt,
                                              std::nullopt))
            return Platform::S_FALSE;
        IPropertyGroup* const group = Group();
        BatchGuard batch(group);
        CheckComResult(group->PutPropertyValue(Bstr(kEngineFolder), Bstr(id), Variant(Bstr(engine))));
        CheckComResult(group->PutPropertyValue(Bstr(kVisualFolder), Bstr(id), Variant(Bstr(visual))));
        batch.End();
        return Platform::S_OK;
    });
}

HRESULT ScenarioStorage::Delete(std::u16string_view id)
{
    return Platform::ComBoundary([&] {
        const auto listed = std::find(m_ids.begin(), m_ids.end(), id);
        if (listed != m_ids.end()) m_ids.erase(listed);
        m_services.DeleteScenarioService(id);
        IPropertyGroup* const group = Group();
        BatchGuard batch(group);
        CheckComResult(group->EraseProperty(Bstr(kEngineFolder), Bstr(id)));
        CheckComResult(group->EraseProperty(Bstr(kVisualFolder), Bstr(id)));
        batch.End();
        return Platform::S_OK;
    });
}

HRESULT ScenarioStorage::Create(std::u16string* id, std::u16string_view name, std::u16string_view kind)
{
    return Platform::ComBoundary([&] {
        // Only the service is made here; the two text properties are first written by Save.
        std::u16string made = m_services.CreateScenarioService(kScenarioGroup, name, kind);
        m_ids.push_back(made);
        if (id) *id = std::move(made);
        return Platform::S_OK;
    });
}

} // namespace KELvo::ScenarioEditor
