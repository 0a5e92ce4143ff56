// The services through which the configuration knows every scenario: a "SystemAttendant"
// service whose state-graph block starts in the auto-attendant engine, with four inputs
// that name where the scenario's texts are kept, whether calls are answered and the
// scenario's kind, and a virtual line whose addresses are the scenario's.
//
// Every changing operation runs in one toolkit update; an error left in it rolls the
// connection back, so a failed creation, update or deletion leaves nothing behind.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Platform/Com/ComPtr.h"

#include <optional>
#include <string>
#include <vector>

namespace KELvo::ScenarioEditor {

using Platform::Bstr;
using Platform::ComPtr;

inline constexpr char16_t kSystemAttendantTypeId[] = u"{76E0CDE5-D296-4F1B-A7A2-0C6BA8418C91}";
inline constexpr char16_t kEngineBlockId[] = u"{4CCDA81B-8F54-42cc-933B-0F0216519333}";
inline constexpr char16_t kMetaInfoId[] = u"{9B6527E7-B5FB-47b1-A586-626B494CFECC}";
inline constexpr char16_t kEmptyValuesId[] = u"{D3D5D6F7-5FC8-4af0-9979-8E988B820621}";
inline constexpr char16_t kScenarioGroup[] = u"Greeters_AEEE298D-E510-4b2d-AB79-43C9B5A49611";

// An input's value to write; none leaves the input as it is.
using OptionalText = std::optional<std::u16string>;

// The base name of a new scenario of the kind ("SystemAttendant", "PersonalQueue",
// "OutboundScenario"); empty for any other kind.
std::u16string DefaultScenarioName(std::u16string_view kind);

// Writes under a service's configuration object the block graph of a scenario: an algorithm
// block whose first state runs the engine block with the state's four inputs (the scenario
// group, the service's identity as the property of its engine text, answer first, the
// kind). The connection finds the engine's objects it refers to.
void WriteScenarioGraph(IConfigConnection* connection, IConfigObject* service, std::u16string_view group,
                        std::u16string_view id, std::u16string_view kind);

// The user every scenario's line belongs to, the toolkit's external anonymous user: written
// into the root's "Users" as the toolkit reads it (element "ExternalAnonymous", its terminal
// the store's null object) when the list has no element of that name. A new server's store
// has none, and the directory cannot import the suite's anonymous account into it, so without
// this a scenario could never be created there. True when it was written; the caller commits.
bool WriteExternalAnonymousUser(IConfigConnection* connection);

class ScenarioServiceStore {
public:
    // A read-write toolkit connection of the configuration toolkit class; any failure is
    // raised and leaves the store unconnected.
    void Connect();
    ICtkConnection* Toolkit() const { return m_toolkit.Get(); }
    IConfigConnection* Configuration() const { return m_config.Get(); }

    // The "SystemAttendant" services of the kind, in enumeration order. A service of the
    // type without its block graph fails the whole listing.
    std::vector<std::u16string> ListScenarioIds(std::u16string_view kind);
    std::u16string CreateScenarioService(std::u16string_view group, std::u16string_view name, std::u16string_view kind);
    // Null pointers skip an input. Inputs 0 and 1 must be readable strings; 2 defaults to
    // "1" and 3 to "SystemAttendant".
    void ReadScenarioInputs(std::u16string_view id, std::u16string* user, std::u16string* property,
                            std::u16string* answer, std::u16string* type);
    void WriteScenarioInputs(std::u16string_view id, const OptionalText& user, const OptionalText& property,
                             const OptionalText& answer, const OptionalText& type);
    void GetScenarioNameAndDescription(std::u16string_view id, std::u16string* name, std::u16string* description);
    // False, with nothing changed and no update opened, for an unknown identifier.
    bool UpdateScenarioService(std::u16string_view id, const OptionalText& name, const OptionalText& description,
                               const OptionalText& answer, const OptionalText& address);
    void DeleteScenarioService(std::u16string_view id);
    // The line's addresses; *address is left as it is when the service has no line.
    void GetScenarioAddress(std::u16string_view id, std::u16string* address);
    // A refused address raises E_FAIL "Address is invalid or is already used".
    void SetScenarioAddress(std::u16string_view id, std::u16string_view address);

private:
    void RequireConnected() const;
    ComPtr<ICtkService> FindService(std::u16string_view id);
    ComPtr<IConfigObject> InputList(ICtkService* service);
    ComPtr<ICtkSwitchboardGenericLine> ServiceLine(std::u16string_view id);

    ComPtr<IConfigConnection> m_config;
    ComPtr<ICtkConnection> m_toolkit;
};

} // namespace KELvo::ScenarioEditor
