// The graph edits of one scenario: each action's transitions lead to other actions, and
// the editor shows the graph as a tree. Every action but the first hangs at exactly one
// place of the tree (its relation: parent action and transition index); every other
// transition that leads to it is a reference. An action that loses its place is deleted
// when nothing needs it and has no service block, else it goes to the detached list, from
// which it can be attached again. The console side (nodes, folder items) follows through
// GraphView; the graph itself holds no console state.
#pragma once
#include "Components/ScenarioEditor/Model/ActionCatalogue.h"
#include "Components/ScenarioEditor/Model/ActionTable.h"
#include "Components/ScenarioEditor/Model/VisualData.h"

#include <cstdint>
#include <optional>
#include <string>

namespace KELvo::ScenarioEditor {

// What the console shows of the detached list. The defaults show nothing and accept every
// entry, which is what a scenario that is not in a console needs.
class GraphView {
public:
    virtual ~GraphView() = default;
    // The first action detached: the folder goes into the console and is expanded.
    virtual void ShowDetachedFolder() {}
    // The node of a newly listed action; false when it cannot be shown, and the action is
    // then not listed.
    virtual bool AddDetachedNode(std::int32_t /*id*/) { return true; }
    virtual void RemoveDetachedNode(std::int32_t /*id*/) {}
    // The list became empty: the folder leaves the console.
    virtual void HideDetachedFolder() {}
};

// The type of an action of the table: the disconnect type for -1, the placeholder for a
// class the catalogue lacks or an id not in the table.
const ActionTypeInfo& TypeOfAction(const ActionCatalogue& catalogue, const ActionTable& table, std::int32_t id);

class ActionGraph {
public:
    // Results of Connect besides E_FAIL.
    static constexpr Platform::HRESULT kMadeNewAction = 0;
    static constexpr Platform::HRESULT kLinkedExisting = 1;

    ActionGraph(ActionTable& table, VisualCollections& visual, const ActionCatalogue& catalogue,
                GraphView* view = nullptr);

    // The action's type: the disconnect type for -1, the placeholder for a missing class.
    const ActionTypeInfo& TypeOf(std::int32_t id) const;
    // A new action of the type with its Data from the type's prototype; its id.
    std::int32_t MakeAction(const ActionTypeInfo& type);

    // Gives an action without transitions its fixed ones, each leading to a new disconnect
    // action that hangs under it.
    void FillMinimumTransitions(std::int32_t id);
    // Sets (or, with insert, inserts) transition index of the action in id. existing 0 makes
    // an action of the type named typeName, -1 a disconnect action, any other id links that
    // action. id becomes the target; old the replaced target (-1 for none). kMadeNewAction,
    // kLinkedExisting, or E_FAIL when the transition already leads to the existing action.
    Platform::HRESULT Connect(std::int32_t& id, std::int32_t& old, std::int32_t index, std::u16string_view name,
                              std::u16string_view typeName, std::int32_t existing, bool insert);
    // The index must lie within the action's transitions; S_OK.
    Platform::HRESULT RemoveTransition(std::int32_t id, std::int32_t index);
    // The child's place when transition index of parent stops leading to it.
    void Unlink(std::int32_t parent, std::int32_t index, std::int32_t child);
    void Detach(std::int32_t id);
    // 1 when some action still lists the id (nothing changes), else 0.
    int DeleteTree(std::int32_t id);
    // Only types that take any number of transitions (up to 1000) let the administrator add one.
    bool CanAddTransition(std::int32_t id) const;

    // The user texts of (id, index), else the type's defaults: its display name for the
    // action itself and for transitions it does not name, the name it gives a transition.
    std::pair<std::u16string, std::u16string> Texts(std::int32_t id, std::int32_t index) const;
    // Replaces the given texts of (id, index); with shift, an existing entry and those of
    // the later transitions first move up by one.
    void SetTexts(std::int32_t id, std::int32_t index, std::optional<std::u16string> name,
                  std::optional<std::u16string> description, bool shift);
    // The name of the target of transition index: S_OK with it, S_FALSE with an empty name
    // for a transition that leads nowhere, E_INVALIDARG for an index outside the list.
    Platform::HRESULT NextStateName(std::int32_t id, std::int32_t index, std::u16string& name) const;

    // The first action no longer first: it loses its place (detached or deleted) and the
    // scenario has no first action.
    void ClearFirstAction();
    // What the Next Action dialog gave for the first action: a new action of the named type
    // (create), or the existing action id (-1 for none).
    struct Choice {
        bool create = false;
        std::u16string typeName, name;
        std::int32_t id = -1;
    };
    // Clears the first action and makes the chosen one first, hanging under nothing: S_OK,
    // or S_FALSE when no action was chosen (the scenario is then left without one).
    Platform::HRESULT ChangeFirstAction(const Choice& choice);

    // The detached list: -1 when already listed or not shown, else 0.
    std::int32_t AddDetached(std::int32_t id);
    void RemoveDetached(std::int32_t id);
    bool IsDetached(std::int32_t id) const;

private:
    void MoveTextsUp(std::int32_t id, std::int32_t index);
    void MoveTextsDown(std::int32_t id, std::int32_t index);

    ActionTable& table_;
    VisualCollections& visual_;
    const ActionCatalogue& catalogue_;
    GraphView defaultView_;
    GraphView* view_;
};

} // namespace KELvo::ScenarioEditor
