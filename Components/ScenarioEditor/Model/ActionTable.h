// The model of one scenario's actions: each action's type, Data and transition targets
// under an id unique in the scenario, kept as one '|'-separated text (the engine text).
//
//     "4|Main|1|2|1|1|0||38|{10AC...}|0||0|0|"  scenario "Main", first action 1, next id 2,
//                                                one action: id 1, a disconnect without
//                                                service block, no Data, no transitions
#pragma once
#include "Components/Common/StateArchive/StateValues.h"
#include "Components/ScenarioEditor/FlowStep/FlowStep.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KELvo::ScenarioEditor {

using KELvo::CTextArchive;

// The state Data of an action: the state framework's list of named values, read as the
// editor keeps them, with every number as an unsigned 32-bit value.
class NamedValueList : public AA::SerializedVector<AA::CInput> {
public:
    void Save(CTextArchive& archive) const { Serialize(archive); }
    void Load(CTextArchive& archive) { Deserialize(archive); }
    void Deserialize(CTextArchive& archive) override;
};

// Transition targets: entry i is the action reached through transition i, -1 for none.
class NumberList : public std::vector<std::int32_t> {
public:
    using std::vector<std::int32_t>::vector;
    virtual ~NumberList() = default;
    virtual void Save(CTextArchive& archive) const;
    virtual void Load(CTextArchive& archive);
};

struct ActionRecord {
    std::u16string reserved;
    std::u16string classId;
    std::u16string serviceBlockUrl; // empty for an action that runs no service block
    NamedValueList data;
    NumberList transitions;

    void Save(CTextArchive& archive) const;
    void Load(CTextArchive& archive);
};

class ActionTable {
public:
    using Actions = std::map<std::int32_t, ActionRecord>;

    // The next id; when a loaded table already holds that id, the stored action stays and
    // the record is dropped (the id is used up all the same).
    std::int32_t Add(const ActionRecord& record);
    // Null for -1 or an id not in the table; a found id becomes the current id.
    ActionRecord* Lookup(std::int32_t id);
    // True for -1 and for an id no action lists among its targets.
    bool IsUnreferenced(std::int32_t id) const;
    // True for -1, an absent id and an action without service block.
    bool IsVoid(std::int32_t id) const;
    void Erase(std::int32_t id);
    // Erases an unreferenced action with those of its targets that are void and that no
    // other action targets; a referenced action stays and the result is false. -1 and an
    // absent id change nothing and give true.
    bool Delete(std::int32_t id);

    void Save(CTextArchive& archive) const;
    // Never fails: a short or damaged text loads as far as it goes.
    void Load(CTextArchive& archive);

    const Actions& Records() const { return m_actions; }
    std::int32_t CurrentId() const { return m_currentId; }
    std::int32_t FirstActionId() const { return m_firstActionId; }
    void SetFirstActionId(std::int32_t id) { m_firstActionId = id; }
    std::int32_t NextId() const { return m_nextId; }
    const std::u16string& ScenarioName() const { return m_scenarioName; }
    void SetScenarioName(std::u16string name) { m_scenarioName = std::move(name); }

private:
    Actions m_actions;
    std::int32_t m_currentId = -1;
    std::int32_t m_firstActionId = -1;
    std::int32_t m_nextId = 1;
    std::u16string m_scenarioName;
};

// The engine text of the table and the table of an engine text.
std::u16string EngineTextOf(const ActionTable& table);
void LoadEngineText(ActionTable& table, std::u16string_view text);

// A new action's Data: what the type's prototype holds after loading a null Data text.
// A failing prototype call raises its HRESULT.
void FillDataFromType(IFlowStep* prototype, NamedValueList& data);

} // namespace KELvo::ScenarioEditor
