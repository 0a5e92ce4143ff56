/*
 * Edits the graph of a scenario's actions while keeping the table of actions and the editor's tree
 * in step. The table holds each action's transitions as a list of target ids. The visual
 * collections hold the one place in the tree where a child is shown, as transition index and
 * parent, together with the texts by action and index and the list of detached actions. A target
 * can be reached by several transitions but has at most one such place, and only losing that place
 * detaches or deletes it. Whenever a transition changes position, the tree places and texts behind
 * it have to move along.
 */
#include "Components/ScenarioEditor/Model/ActionGraph.h"

#include <algorithm>
#include <vector>

namespace KELvo::ScenarioEditor {

// Without a view the built-in default one is used, so view_ is never null and the methods call it
// unchecked.
ActionGraph::ActionGraph(ActionTable& table, VisualCollections& visual, const ActionCatalogue& catalogue,
                         GraphView* view)
    : table_(table), visual_(visual), catalogue_(catalogue), view_(view ? view : &defaultView_)
{
}

// The id -1 stands for the disconnect type and needs no record in the table.
const ActionTypeInfo& TypeOfAction(const ActionCatalogue& catalogue, const ActionTable& table, std::int32_t id)
{
    if (id == -1) return catalogue.FindByClassId(kDisconnectClassId);
    const auto found = table.Records().find(id);
    return catalogue.FindByClassId(found == table.Records().end() ? std::u16string_view() : found->second.classId);
}

const ActionTypeInfo& ActionGraph::TypeOf(std::int32_t id) const { return TypeOfAction(catalogue_, table_, id); }

// Adds only the record. Its transitions, texts and tree place are left to the caller, which knows
// where the action goes.
std::int32_t ActionGraph::MakeAction(const ActionTypeInfo& type)
{
    ActionRecord record;
    record.classId = type.classId;
    record.serviceBlockUrl = type.serviceBlockUrl;
    if (type.prototype) FillDataFromType(type.prototype.Get(), record.data);
    return table_.Add(record);
}

void ActionGraph::FillMinimumTransitions(std::int32_t id)
{
    ActionRecord* action = table_.Lookup(id);
    // An action that already has transitions is left as it is, so calling this twice adds nothing.
    if (!action || !action->transitions.empty()) return;
    const ActionTypeInfo& type = TypeOf(id);
    const ActionTypeInfo& disconnect = TypeOf(-1);
    for (std::int32_t i = 0; i < type.minTransitions; ++i) {
        // The action pointer stays in use while new records are added, so this relies on the table
        // not moving its records. For a type with a minimum of 2, two disconnect actions are made,
        // placed at {0, id} and {1, id}.
        const std::int32_t target = MakeAction(disconnect);
        if (action->transitions.size() <= static_cast<std::size_t>(i)) action->transitions.resize(i + 1, -1);
        action->transitions[i] = target;
        visual_.actionTexts[{target, -1}] = {disconnect.displayName, u""};
        visual_.relations[target] = {i, id};
    }
}

// On entry id is the parent, and on success it is the action now connected. An existing of 0 makes
// a new action of the named type, -1 makes a new disconnect, and any other value links that
// action.
Platform::HRESULT ActionGraph::Connect(std::int32_t& id, std::int32_t& old, std::int32_t index, std::u16string_view name,
                                       std::u16string_view typeName, std::int32_t existing, bool insert)
{
    const std::int32_t parent = id;
    old = -1;
    Platform::HRESULT result = kMadeNewAction;
    if (existing != 0 && existing != -1) {
        id = existing;
        if (const ActionRecord* p = table_.Lookup(parent); p && index >= 0 &&
                                                           static_cast<std::size_t>(index) < p->transitions.size())
            old = p->transitions[index];
        // Linking the action that is already the target would change nothing and is refused before
        // the table is touched.
        if (id == old) return Platform::E_FAIL;
        result = kLinkedExisting;
    } else {
        const ActionTypeInfo* type = nullptr;
        if (existing == 0) type = catalogue_.FindByName(typeName);
        // A type the catalogue lacks gives the placeholder, as a stored action of a missing
        // class does: the scenario keeps an action there rather than losing the edit.
        if (!type) type = existing == -1 ? &TypeOf(-1) : &catalogue_.Placeholder();
        id = MakeAction(*type);
        FillMinimumTransitions(id);
        visual_.actionTexts[{id, -1}] = {name.empty() ? type->displayName : std::u16string(name), u""};
        // Only a newly made action gets its tree place here. A linked one keeps the place it has,
        // and this transition merely points to it.
        visual_.relations[id] = {index, parent};
    }
    ActionRecord* p = table_.Lookup(parent);
    if (!p) return result;
    if (insert) {
        // A negative index inserts at the front, and one past the end appends.
        const auto at = std::min<std::size_t>(static_cast<std::size_t>(std::max(index, 0)), p->transitions.size());
        p->transitions.insert(p->transitions.begin() + static_cast<std::ptrdiff_t>(at), id);
        MoveTextsUp(parent, index);
        // Tree links of the later transitions follow their transitions; walk from the end so
        // a moved link is never moved twice.
        for (std::size_t k = p->transitions.size(); k-- > at + 1;) {
            // Suppose a target sits at 2 and 3 after the insertion and its place is still {1,
            // parent}. From the end, 3 does not match and 2 moves the place to 2, which is right.
            // From the front, 2 would move it to 2 and 3 would then move it on to 3.
            const std::int32_t target = p->transitions[k];
            const auto relation = visual_.relations.find(target);
            if (relation != visual_.relations.end() &&
                relation->second == std::pair<std::int32_t, std::int32_t>(static_cast<std::int32_t>(k) - 1, parent))
                relation->second.first = static_cast<std::int32_t>(k);
        }
    } else {
        // Expects an index of 0 or more. Positions skipped by growing the list hold -1, meaning no
        // target.
        if (p->transitions.size() <= static_cast<std::size_t>(index)) p->transitions.resize(index + 1, -1);
        old = p->transitions[index];
        // The new target is stored before the old one is unlinked, because DeleteTree refuses an
        // action that is still referenced.
        p->transitions[index] = id;
        Unlink(parent, index, old);
    }
    return result;
}

Platform::HRESULT ActionGraph::RemoveTransition(std::int32_t id, std::int32_t index)
{
    ActionRecord* action = table_.Lookup(id);
    if (!action || index < 0 || static_cast<std::size_t>(index) >= action->transitions.size())
        return Platform::E_INVALIDARG;
    const std::int32_t target = action->transitions[index];
    action->transitions.erase(action->transitions.begin() + index);
    // Unlink compares with the old index, so it runs before the later places move down. If the
    // target were also shown at index + 1, moving first would make that place look like the
    // removed one and detach the child wrongly.
    Unlink(id, index, target);
    for (auto& [child, relation] : visual_.relations)
        if (relation.second == id && relation.first > index) --relation.first;
    MoveTextsDown(id, index);
    return Platform::S_OK;
}

// Acts only if the child is shown in the tree under exactly this transition. A child that is
// merely linked from here keeps its place elsewhere.
void ActionGraph::Unlink(std::int32_t parent, std::int32_t index, std::int32_t child)
{
    if (child == -1) return;
    const auto relation = visual_.relations.find(child);
    if (relation == visual_.relations.end() || relation->second != std::pair<std::int32_t, std::int32_t>(index, parent))
        return;
    Detach(child);
    visual_.relations.erase(child);
}

// A void action is deleted, and any other is kept in the detached folder so that its settings are
// not lost. The folder is shown before its first node is added.
void ActionGraph::Detach(std::int32_t id)
{
    if (table_.IsVoid(id)) {
        DeleteTree(id);
        return;
    }
    if (!visual_.hasDetached) {
        visual_.hasDetached = true;
        view_->ShowDetachedFolder();
    }
    AddDetached(id);
}

// Returns 1 without changing anything while the action is still referenced, and 0 once it is
// deleted.
int ActionGraph::DeleteTree(std::int32_t id)
{
    if (!table_.IsUnreferenced(id)) return 1;
    if (const ActionRecord* action = table_.Lookup(id)) {
        // Walks a copy, because unlinking can delete further actions while the loop runs.
        const NumberList targets = action->transitions;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            Unlink(id, static_cast<std::int32_t>(i), targets[i]);
            if (table_.IsVoid(targets[i])) visual_.actionTexts.erase({targets[i], -1});
        }
    }
    RemoveDetached(id);
    // Removes the action's own texts, index -1, and those of all its transitions. Erasing returns
    // the next entry, so the loop never steps from an erased one.
    for (auto entry = visual_.actionTexts.begin(); entry != visual_.actionTexts.end();)
        entry = entry->first.first == id ? visual_.actionTexts.erase(entry) : std::next(entry);
    // The record goes last, since its transitions were needed above.
    table_.Delete(id);
    return 0;
}

bool ActionGraph::CanAddTransition(std::int32_t id) const
{
    const auto found = table_.Records().find(id);
    if (found == table_.Records().end()) return false;
    const ActionTypeInfo& type = TypeOf(id);
    // A maximum of exactly 1000 marks a type whose transitions can be added by hand; any other
    // value rules it out. With 999 transitions one more is allowed, with 1000 none.
    return type.maxTransitions == 1000 && found->second.transitions.size() < 1000u;
}

// A stored text wins, then the type's transition name, then its display name. The VoiceXML type
// lists two names, so without a stored text index 1 gives "On error" and index 2 gives "VoiceXML".
std::pair<std::u16string, std::u16string> ActionGraph::Texts(std::int32_t id, std::int32_t index) const
{
    if (const auto entry = visual_.actionTexts.find({id, index}); entry != visual_.actionTexts.end()) return entry->second;
    const ActionTypeInfo& type = TypeOf(id);
    if (index >= 0 && static_cast<std::size_t>(index) < type.transitionNames.size())
        return {type.transitionNames[index], u""};
    return {type.displayName, u""};
}

void ActionGraph::SetTexts(std::int32_t id, std::int32_t index, std::optional<std::u16string> name,
                           std::optional<std::u16string> description, bool shift)
{
    // The later texts move only when this index already has one; otherwise there is nothing to
    // make room for.
    if (shift && visual_.actionTexts.count({id, index})) MoveTextsUp(id, index);
    // Creates the entry if there is none. A part that is not passed keeps its old text, or stays
    // empty in a new entry.
    auto& entry = visual_.actionTexts[{id, index}];
    if (name) entry.first = std::move(*name);
    if (description) entry.second = std::move(*description);
}

Platform::HRESULT ActionGraph::NextStateName(std::int32_t id, std::int32_t index, std::u16string& name) const
{
    name.clear();
    const auto found = table_.Records().find(id);
    if (found == table_.Records().end() || index < 0 ||
        static_cast<std::size_t>(index) >= found->second.transitions.size())
        return Platform::E_INVALIDARG;
    const std::int32_t target = found->second.transitions[index];
    // A transition without a target is no error: the name stays empty and the answer is S_FALSE.
    if (target == -1) return Platform::S_FALSE;
    name = Texts(target, -1).first;
    return Platform::S_OK;
}

void ActionGraph::ClearFirstAction()
{
    const std::int32_t first = table_.FirstActionId();
    if (first == -1) return;
    // The table lets go of the action first, and only then is it detached, so it is no longer the
    // first action when Detach decides its fate.
    table_.SetFirstActionId(-1);
    Detach(first);
}

Platform::HRESULT ActionGraph::ChangeFirstAction(const Choice& choice)
{
    std::int32_t id = choice.id;
    const std::int32_t first = table_.FirstActionId();
    if (!choice.create && id != -1 && id == first) {
        // Chosen again: it only loses its place under a transition. Detaching it first
        // would delete an action without service block (a new scenario's disconnect)
        // before it could be chosen.
        table_.SetFirstActionId(-1);
    } else {
        ClearFirstAction();
    }
    if (choice.create) {
        const ActionTypeInfo* type = catalogue_.FindByName(choice.typeName);
        if (!type) type = &catalogue_.Placeholder();
        id = MakeAction(*type);
        FillMinimumTransitions(id);
        visual_.actionTexts[{id, -1}] = {choice.name.empty() ? type->displayName : choice.name, u""};
    } else {
        // By now the former first action has been cleared, so S_FALSE means that the scenario has
        // no first action. Choosing -1 is thus a way to clear it.
        if (id == -1 || !table_.Records().count(id)) return Platform::S_FALSE;
        RemoveDetached(id);
    }
    // The first action has no place under a transition. With the entry gone, removing a transition
    // that still points to it will not detach it.
    visual_.relations.erase(id);
    table_.SetFirstActionId(id);
    return Platform::S_OK;
}

std::int32_t ActionGraph::AddDetached(std::int32_t id)
{
    // An action enters the list only once the view has accepted its node, and never twice.
    if (IsDetached(id) || !view_->AddDetachedNode(id)) return -1;
    visual_.detached.push_back(id);
    return 0;
}

void ActionGraph::RemoveDetached(std::int32_t id)
{
    const auto found = std::find(visual_.detached.begin(), visual_.detached.end(), id);
    // Does nothing for an action that is not detached, so callers need not check first.
    if (found == visual_.detached.end()) return;
    visual_.detached.erase(found);
    view_->RemoveDetachedNode(id);
    // With the last entry gone the flag is reset too, so the next Detach shows the folder again.
    if (visual_.detached.empty()) {
        visual_.hasDetached = false;
        view_->HideDetachedFolder();
    }
}

bool ActionGraph::IsDetached(std::int32_t id) const
{
    return std::find(visual_.detached.begin(), visual_.detached.end(), id) != visual_.detached.end();
}

void ActionGraph::MoveTextsUp(std::int32_t id, std::int32_t index)
{
    // The entries are taken out first and put back afterwards. Stored during the walk, a text
    // moved from 2 to 3 would meet the one already at 3. With texts at 2 and 3 and index 2, they
    // end at 3 and 4 and leave 2 free.
    std::vector<std::pair<std::int32_t, std::pair<std::u16string, std::u16string>>> moved;
    for (auto entry = visual_.actionTexts.lower_bound({id, index});
         entry != visual_.actionTexts.end() && entry->first.first == id;) {
        moved.emplace_back(entry->first.second + 1, std::move(entry->second));
        entry = visual_.actionTexts.erase(entry);
    }
    for (auto& [k, texts] : moved) visual_.actionTexts[{id, k}] = std::move(texts);
}

void ActionGraph::MoveTextsDown(std::int32_t id, std::int32_t index)
{
    // The text of the removed transition is dropped and the later ones close up: with texts at 2,
    // 3 and 5 and index 2, those at 3 and 5 move to 2 and 4. Gaps are kept, since a transition
    // need not have a text.
    visual_.actionTexts.erase({id, index});
    std::vector<std::pair<std::int32_t, std::pair<std::u16string, std::u16string>>> moved;
    for (auto entry = visual_.actionTexts.upper_bound({id, index});
         entry != visual_.actionTexts.end() && entry->first.first == id;) {
        moved.emplace_back(entry->first.second - 1, std::move(entry->second));
        entry = visual_.actionTexts.erase(entry);
    }
    for (auto& [k, texts] : moved) visual_.actionTexts[{id, k}] = std::move(texts);
}

} // namespace KELvo::ScenarioEditor
