/*
 * Converts a scenario's actions to and from the engine text and decides which of them may be
 * erased. Save and Load pass from the table through each record to its Data and targets, and both
 * sides walk the fields in the same order, so a field added to one must be added at the same place
 * in the other. The Data of a new action takes the same road: the text of a type's prototype is
 * read through an archive.
 */
#include "Components/ScenarioEditor/Model/ActionTable.h"

#include "Components/Common/Module/ComErrors.h"

#include <algorithm>

namespace KELvo::ScenarioEditor {

// The base class reads the values first; the loop then retypes each one that is not text. The bits
// stay the same, so a stored -1 is kept as 4294967295.
void NamedValueList::Deserialize(CTextArchive& archive)
{
    AA::SerializedVector<AA::CInput>::Deserialize(archive);
    for (AA::CInput& input : *this) {
        if (input.IsString()) continue;
        Platform::Variant number;
        number.SetUI4(static_cast<std::uint32_t>(input.Value().I4()));
        input.SetValue(number);
    }
}

void NumberList::Save(CTextArchive& archive) const
{
    archive.WriteInt(static_cast<std::int32_t>(size()));
    for (const std::int32_t n : *this) archive.WriteInt(n);
}

void NumberList::Load(CTextArchive& archive)
{
    clear();
    const std::size_t n = archive.ReadCount();
    reserve(n);
    for (std::size_t i = 0; i < n; ++i) push_back(archive.ReadInt());
}

void ActionRecord::Save(CTextArchive& archive) const
{
    archive.WriteString(reserved);
    archive.WriteString(classId);
    archive.WriteString(serviceBlockUrl);
    data.Save(archive);
    transitions.Save(archive);
}

void ActionRecord::Load(CTextArchive& archive)
{
    reserved = archive.ReadString();
    classId = archive.ReadString();
    serviceBlockUrl = archive.ReadString();
    data.Load(archive);
    transitions.Load(archive);
}

std::int32_t ActionTable::Add(const ActionRecord& record)
{
    const std::int32_t id = m_nextId++;
    m_actions.emplace(id, record);
    return id;
}

ActionRecord* ActionTable::Lookup(std::int32_t id)
{
    if (id == -1) return nullptr;
    const auto found = m_actions.find(id);
    if (found == m_actions.end()) return nullptr;
    // Set only on a hit: a failed lookup leaves the current id where the last successful one put
    // it.
    m_currentId = id;
    return &found->second;
}

// Scans the targets of all actions, the action's own included, so one that leads back to itself
// counts as referenced and Delete refuses it.
bool ActionTable::IsUnreferenced(std::int32_t id) const
{
    if (id == -1) return true;
    for (const auto& [actionId, record] : m_actions)
        if (std::find(record.transitions.begin(), record.transitions.end(), id) != record.transitions.end()) return false;
    return true;
}

bool ActionTable::IsVoid(std::int32_t id) const
{
    if (id == -1) return true;
    const auto found = m_actions.find(id);
    return found == m_actions.end() || found->second.serviceBlockUrl.empty();
}

void ActionTable::Erase(std::int32_t id)
{
    m_actions.erase(id);
}

// Goes one level deep: with 1 leading to 2 and 2 to 3, none having a service block, Delete(1)
// erases 2 and 1 and leaves 3 in the table. Only the targets must be void; a service block on the
// action itself does not stop its deletion.
bool ActionTable::Delete(std::int32_t id)
{
    if (id == -1) return true;
    const auto found = m_actions.find(id);
    if (found == m_actions.end()) return true;
    if (!IsUnreferenced(id)) return false;
    const NumberList targets = found->second.transitions;
    for (const std::int32_t target : targets) {
        // A target listed twice is absent the second time, which counts as void, and erasing it
        // again changes nothing.
        if (target == id || !IsVoid(target)) continue;
        // A target another action still reaches stays, so no transition is left leading to
        // a missing action.
        bool listedElsewhere = false;
        for (const auto& [otherId, record] : m_actions) {
            if (otherId == id) continue;
            if (std::find(record.transitions.begin(), record.transitions.end(), target) != record.transitions.end()) {
                listedElsewhere = true;
                break;
            }
        }
        if (!listedElsewhere) Erase(target);
    }
    Erase(id);
    return true;
}

void ActionTable::Save(CTextArchive& archive) const
{
    archive.WriteString(m_scenarioName);
    archive.WriteInt(m_firstActionId);
    archive.WriteInt(m_nextId);
    archive.WriteInt(static_cast<std::int32_t>(m_actions.size()));
    // The map yields ascending ids, so equal tables give equal texts whatever order their actions
    // were added in.
    for (const auto& [id, record] : m_actions) {
        archive.WriteInt(id);
        record.Save(archive);
    }
}

void ActionTable::Load(CTextArchive& archive)
{
    m_actions.clear();
    m_scenarioName = archive.ReadString();
    m_firstActionId = archive.ReadInt();
    m_nextId = archive.ReadInt();
    // A count larger than the text can hold comes from a damaged text: it reads what is
    // there instead of running on.
    const std::size_t count = archive.ReadCount();
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t id = archive.ReadInt();
        ActionRecord record;
        record.Load(archive);
        // An id that occurs twice in the text keeps its first record, as emplace does not replace
        // an entry.
        m_actions.emplace(id, std::move(record));
        if (archive.IsAtEnd()) break;
    }
    if (m_actions.empty()) m_firstActionId = -1;
    // Ids start at 1 because ActionGraph::Connect takes 0 as the request for a new action.
    if (m_nextId == 0) m_nextId = 1;
    m_currentId = m_firstActionId;
}

std::u16string EngineTextOf(const ActionTable& table)
{
    CTextArchive archive;
    table.Save(archive);
    return archive.Text();
}

void LoadEngineText(ActionTable& table, std::u16string_view text)
{
    CTextArchive archive(text);
    table.Load(archive);
}

// The put must precede the get, so that the text read back is the prototype's answer to a null
// text. The list is touched only after both calls succeeded; a failing prototype leaves it as it
// was.
void FillDataFromType(IFlowStep* prototype, NamedValueList& data)
{
    if (!prototype) ThrowComError(Platform::E_POINTER);
    CheckComResult(prototype->put_Data(Platform::Bstr()));
    Platform::Bstr text;
    CheckComResult(prototype->get_Data(&text));
    CTextArchive archive(text.View());
    data.Load(archive);
}

} // namespace KELvo::ScenarioEditor
