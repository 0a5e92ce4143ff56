// Keeps a scenario's two stores in step: its service in the configuration (through the
// service store) and its engine and visual texts in the user properties store, one
// property each in the folders below, named by the scenario's identifier.
//
// Every method returns an HRESULT with the thread's error information set, as the root
// node's callers expect. The operations are virtual so that a caller can count or refuse
// what reaches the stores.
#pragma once
#include "Components/ProfileStore/ProfileStore.h"
#include "Components/ScenarioEditor/Model/ScenarioServiceStore.h"

#include <string>
#include <vector>

namespace KELvo::ScenarioEditor {

using Platform::HRESULT;

inline constexpr char16_t kEngineFolder[] = u"AAEngine_AEEE298D-E510-4b2d-AB79-43C9B5A49611";
inline constexpr char16_t kVisualFolder[] = u"AAVisual_AEEE298D-E510-4b2d-AB79-43C9B5A49611";

class ScenarioStorage {
public:
    virtual ~ScenarioStorage() = default;

    // Connects the service store, lists the scenarios of the kind and opens the texts'
    // group once, so that a caller the properties store refuses hears it here.
    virtual HRESULT Connect(std::u16string_view kind);
    std::vector<std::u16string> Ids() const { return m_ids; }
    // Texts never saved stay as they are; name and description come from the service.
    virtual HRESULT Load(std::u16string_view id, std::u16string* name, std::u16string* description, std::u16string* engine,
                 std::u16string* visual);
    // S_FALSE, writing nothing, when the service is gone. Both texts are written in one
    // batch: when either write fails the batch is abandoned and neither is changed.
    virtual HRESULT Save(std::u16string_view id, std::u16string_view name, std::u16string_view description,
                 std::u16string_view engine, std::u16string_view visual);
    virtual HRESULT Delete(std::u16string_view id);
    virtual HRESULT Create(std::u16string* id, std::u16string_view name, std::u16string_view kind);

    ScenarioServiceStore& Services() { return m_services; }

private:
    // The texts' group, opened at the first need and kept: a properties manager made for
    // every call would open and close the store's database each time.
    IPropertyGroup* Group();

    ScenarioServiceStore m_services;
    std::vector<std::u16string> m_ids;
    ComPtr<IPropertyGroup> m_group;
};

} // namespace KELvo::ScenarioEditor
