/*
 * Turns the two documents of the call-center facade into lists of objects the console can edit,
 * and finds those objects by id. EnsureRead empties the lists and runs Load, which stores each
 * editable field twice, as current value and as read value. Edits touch the current values, append
 * new objects or set deleted ones aside, and a save later sends the differences. The indexes hold
 * raw pointers into the lists, so they are rebuilt when an object leaves its list. A failed Load
 * ends in Reset, which drops the facade too.
 */
#include "Components/Mmc/QueueConsole/Configuration.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/Variant.h"

#include <algorithm>

namespace KELvo::QueueConsole {

using Platform::Bstr;
using Platform::HRESULT;

namespace {

[[noreturn]] void Assertion(std::string_view what)
{
    ThrowComErrorDescription(Platform::E_FAIL, std::string("Assertion failed - ") + std::string(what));
}

// Compares the type before a caller takes the value, so GetText, GetScalar and GetNode below run
// only on an item of the expected kind. The assertion text goes into the error raised on a
// mismatch.
CPropertyMapItem& Required(CPropertyMap& map, std::u16string_view name, std::uint8_t type, std::string_view assertion)
{
    CPropertyMapItem& item = map.GetItem(name);
    if (item.Type() != type)
        Assertion(assertion);
    return item;
}

std::u16string RequiredString(CPropertyMap& map, std::u16string_view name, std::string_view assertion)
{
    return std::u16string(Required(map, name, TVMF_VT_STRING, assertion).GetText());
}

std::int32_t RequiredInt(CPropertyMap& map, std::u16string_view name, std::string_view assertion)
{
    return Required(map, name, TVMF_VT_INT, assertion).GetScalar();
}

CPropertyMap& RequiredNode(CPropertyMap& map, std::u16string_view name, std::string_view assertion)
{
    return *Required(map, name, TVMF_VT_NODE, assertion).GetNode();
}

// A missing item, an item of another type and the number 0 all read as false.
bool OptionalFlag(CPropertyMap& map, std::u16string_view name)
{
    const CPropertyMapItem* item = map.FindItem(name);
    return item && item->Type() == TVMF_VT_INT && item->GetScalar() != 0;
}

// Each child a Node; the callback gets its name and its items.
template <class F>
void ForEachNode(CPropertyMap& map, F&& f)
{
    // One child of another type stops the whole read with an error; it is not skipped.
    for (std::size_t i = 0; i < map.GetCount(); ++i) {
        CPropertyMapItem& item = map.GetAt(static_cast<std::ptrdiff_t>(i));
        if (item.Type() != TVMF_VT_NODE)
            Assertion("TVMF_VT_NODE == pItem->Type()");
        f(item.Name(), *item.GetNode());
    }
}

void ReadStates(CPropertyMap& node, std::map<std::int32_t, std::u16string>& states)
{
    states.clear();
    for (std::size_t i = 0; i < node.GetCount(); ++i) {
        CPropertyMapItem& item = node.GetAt(static_cast<std::ptrdiff_t>(i));
        if (item.Type() != TVMF_VT_STRING)
            Assertion("TVMF_VT_STRING == pItem->Type()");
        Platform::Variant id;
        // The item's name is the state's number written as text: an item named "3" with the text
        // "Break" becomes states[3] = "Break". A name that is no number raises the conversion's
        // error, and a repeated number keeps the later text.
        const HRESULT hr = Platform::ChangeType(id, Platform::Variant(Bstr(item.Name())), Platform::VT_I4);
        if (Platform::FAILED(hr))
            ThrowComError(hr);
        states[id.I4()] = std::u16string(item.GetText());
    }
}

// Compares exactly, so both sides must already be in lower case; ReadUsers passes a login that
// went through Lowered.
bool ContainsNoCase(std::u16string_view text, std::u16string_view lowerNeedle)
{
    return text.find(lowerNeedle) != std::u16string_view::npos;
}

// Changes only A to Z and leaves other letters as they are, so the result does not depend on the
// locale.
std::u16string Lowered(std::u16string_view text)
{
    std::u16string lower(text);
    for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return lower;
}

} // namespace

void ReadDocumentRoot(const Bstr& text, std::u16string_view rootName, CPropertyMap& into)
{
    const std::u16string_view view = text.View();
    CXmlReader reader(view.data(), view.size());
    CXmlAttributes root;
    const int flags = CXmlReader::TAG_NO_ATTRIBUTES |
                      (rootName.empty() ? 0 : CXmlReader::TAG_REQUIRED | CXmlReader::TAG_EXPECT_NAME);
    // Without a start tag to read, the map stays as it was and no error is raised here.
    if (!reader.ReadStartTag(root, flags, rootName))
        return;
    if (!root.HasContent()) {
        if (rootName.empty())
            return;
        ThrowComError(Platform::DISP_E_PARAMNOTFOUND);
    }
    // The items go straight into the caller's map, so those loaded before a later error stay
    // there. ReadUsers counts on this to keep the users that came before a fault.
    LoadPropertyMapItems(reader, into);
    const CXmlString end = reader.ReadEndTagName();
    if (end.View() != root.Name().View())
        ThrowComErrorDescription(Platform::E_FAIL,
                                 Bstr(u"Non-matching ending tag: '" + std::u16string(end.View()) + u"'"));
}

// SaveChanges cuts the root element off again by length: "<Changes>" is 9 characters and
// "</Changes>" is 10. An attribute or a line break added to the tags here would break that cut.
std::u16string WriteDocument(std::u16string_view rootName, const CPropertyMap& items)
{
    std::u16string text = u"<" + std::u16string(rootName) + u">";
    items.SaveXml(text);
    text += u"</" + std::u16string(rootName) + u">";
    return text;
}

// ---- binding and reading ----

void CObjConfiguration::AttachFacade(ZEZPortal* facade)
{
    // Reset sets m_facade to null, so it has to come before the new facade is stored. It also
    // marks the model for reading.
    Reset();
    m_facade = facade;
}

// The indexes point into the lists and must be emptied with them, or a Find call would return a
// pointer to a destroyed object.
void CObjConfiguration::Clear()
{
    queues.clear();
    agents.clear();
    algorithms.clear();
    users.clear();
    memberships.Clear();
    agentStates.clear();
    sessionStates.clear();
    m_queueIndex.clear();
    m_agentIndex.clear();
    m_userIndex.clear();
}

void CObjConfiguration::Reset()
{
    m_facade = nullptr;
    Clear();
    m_needsRead = true;
}

void CObjConfiguration::EnsureRead()
{
    if (!m_needsRead)
        return;
    // The readers append to the lists, so reading again without this would double every queue,
    // agent, algorithm and user. Edits not yet saved in those lists go as well.
    Clear();
    Load();
}

void CObjConfiguration::Load()
{
    try {
        if (!m_facade)
            Assertion("spCCPortal");
        Bstr text;
        // A failure here ends the load, unlike a failure to read the users below.
        CheckComResult(m_facade->Read(&text));
        ReadConfiguration(text);

        Bstr usersText;
        const HRESULT hr = m_facade->ReadKelvoUsers(&usersText);
        // The users only feed the import of agents: without them the configuration still loads.
        ReadUsers(Platform::SUCCEEDED(hr) ? usersText : Bstr());
        // Set only after both documents are in, so a load that stops halfway is never taken as
        // read.
        m_needsRead = false;
    } catch (...) {
        // This also lets go of the facade: a facade must be attached again before the next Load,
        // or its first check raises the assertion.
        Reset();
        throw;
    }
}

void CObjConfiguration::ReadConfiguration(const Bstr& text)
{
    CPropertyMapPtr doc(new CPropertyMap);
    ReadDocumentRoot(text, u"Configuration", *doc);
    CPropertyMap& map = *doc;

    roleMask = RequiredInt(map, u"RM", "TVMF_VT_INT == pRoleMask->Type()");
    logoffStatusId = RequiredInt(map, u"LID", "TVMF_VT_INT == pLogoffID->Type()");
    notReadyStatusId = RequiredInt(map, u"NRID", "TVMF_VT_INT == pNotReadyID->Type()");
    restStatusId = RequiredInt(map, u"RSTID", "TVMF_VT_INT == pRestID->Type()");
    // The only status id that may be missing; it is then 0, while the four numbers above raise an
    // error.
    const CPropertyMapItem* rid = map.FindItem(u"RID");
    readyStatusId = rid && rid->Type() == TVMF_VT_INT ? rid->GetScalar() : 0;
    CPropertyMap& states = RequiredNode(map, u"RS", "TVMF_VT_NODE == pStates->Type()");
    CPropertyMap& agentNodes = RequiredNode(map, u"A", "TVMF_VT_NODE == pAgents->Type()");
    CPropertyMap& queueNodes = RequiredNode(map, u"Q", "TVMF_VT_NODE == pQueues->Type()");
    CPropertyMap& algorithmNodes = RequiredNode(map, u"P", "TVMF_VT_NODE == pAlgorithms->Type()");
    // Clear does not touch the configuration's own properties, so they are emptied here, before
    // the new ones are read.
    ClearProperties();
    if (CPropertyMap* op = FindNode(map, u"OP"))
        ReadProperties(*op);

    ReadStates(RequiredNode(states, u"ARS", "TVMF_VT_NODE == pAgentStates->Type()"), agentStates);
    ReadStates(RequiredNode(states, u"CSRS", "TVMF_VT_NODE == pCustomerSessionStates->Type()"), sessionStates);

    ForEachNode(agentNodes, [&](std::u16string_view id, CPropertyMap& node) {
        auto agent = std::make_unique<CObjAgent>();
        agent->id = id;
        // Current and read value start out equal, which is how WriteChanges later sees that
        // nothing was edited. A field set on one side only would go out at the next save.
        agent->displayName = agent->readDisplayName = RequiredString(node, u"DN", "TVMF_VT_STRING == pName->Type()");
        agent->login = RequiredString(node, u"LN", "TVMF_VT_STRING == pLogin->Type()");
        agent->agentType = agent->readAgentType = RequiredInt(node, u"AgT", "TVMF_VT_INT == pAgentType->Type()");
        if (CPropertyMap* op = FindNode(node, u"OP"))
            agent->ReadProperties(*op);
        AppendAgent(std::move(agent));
    });

    ForEachNode(queueNodes, [&](std::u16string_view id, CPropertyMap& node) {
        auto queue = std::make_unique<CObjQueue>();
        queue->id = id;
        queue->displayName = queue->readDisplayName = RequiredString(node, u"DN", "TVMF_VT_STRING == pName->Type()");
        queue->status = queue->readStatus = RequiredInt(node, u"AAS", "TVMF_VT_INT == pStatus->Type()");
        queue->agentLimit = queue->readAgentLimit = RequiredInt(node, u"QDL", "TVMF_VT_INT == pLimit->Type()");
        queue->algorithmId = queue->readAlgorithmId =
            RequiredString(node, u"AgID", "TVMF_VT_STRING == pAlgID->Type()");
        queue->algorithmData = queue->readAlgorithmData = std::u16string(node.GetItem(u"AgDt").GetBstr().View());
        queue->psn = OptionalFlag(node, u"PSN");
        queue->queueType = RequiredInt(node, u"QT", "TVMF_VT_INT == pQueueType->Type()");
        if (CPropertyMap* op = FindNode(node, u"OP"))
            queue->ReadProperties(*op);
        queue->qfs = OptionalFlag(node, u"QfS");
        // The id is copied because `queue` is null once it has been moved into the list.
        const std::u16string queueId = queue->id;
        AppendQueue(std::move(queue));
        CPropertyMap& links = RequiredNode(node, u"AID", "TVMF_VT_NODE == pAgentLinks->Type()");
        // Only the names of the link items count; they are agent ids and are not checked against
        // the list of agents.
        for (std::size_t i = 0; i < links.GetCount(); ++i)
            memberships.AddRead(queueId, links.GetAt(static_cast<std::ptrdiff_t>(i)).Name());
    });

    ForEachNode(algorithmNodes, [&](std::u16string_view id, CPropertyMap& node) {
        algorithms.push_back(
            CObjAlgorithm{std::u16string(id), RequiredString(node, u"DN", "TVMF_VT_STRING == pName->Type()")});
    });
}

// A fault in the document's markup is tolerated, but a user without a proper name or login still
// raises an error, and Load then resets the whole model.
void CObjConfiguration::ReadUsers(const Bstr& text)
{
    CPropertyMapPtr doc(new CPropertyMap);
    if (!text.IsNull()) {
        try {
            ReadDocumentRoot(text, u"KelvoUsers", *doc);
        } catch (const std::exception&) {
            // The users read before the fault are offered.
        }
    }
    ForEachNode(*doc, [&](std::u16string_view id, CPropertyMap& node) {
        CObjKelvoUser user;
        user.id = id;
        user.displayName = RequiredString(node, u"DN", "TVMF_VT_STRING == pName->Type()");
        // The login is the key of the user index, so FindUser has to be given it in lower case.
        user.login = Lowered(RequiredString(node, u"LN", "TVMF_VT_STRING == pLogin->Type()"));
        if (const CPropertyMapItem* phone = node.FindItem(u"Ph"); phone && phone->Type() == TVMF_VT_STRING)
            user.phone = phone->GetText();
        // The server's own accounts are never made agents.
        if (ContainsNoCase(user.login, u"kelvoea") || ContainsNoCase(user.login, u"kelvoia"))
            return;
        users.push_back(std::move(user));
    });
    // Filled only once the list is complete: push_back can move the users in memory, which would
    // leave earlier pointers dangling. Of two users with the same login the later one is found.
    for (const CObjKelvoUser& user : users)
        m_userIndex[user.login] = &user;
}

// ---- indexes ----

void CObjConfiguration::AppendQueue(std::unique_ptr<CObjQueue> queue)
{
    // Must come before the move, which empties `queue`. The pointer stays good when the list
    // grows, because only the unique_ptr moves and not the queue it owns.
    m_queueIndex[queue->id] = queue.get();
    queues.push_back(std::move(queue));
}

void CObjConfiguration::AppendAgent(std::unique_ptr<CObjAgent> agent)
{
    m_agentIndex[agent->id] = agent.get();
    agents.push_back(std::move(agent));
}

// Going through the list in order lets a later queue overwrite an earlier one with the same id,
// the same result as appending them one by one.
void CObjConfiguration::IndexQueues()
{
    m_queueIndex.clear();
    for (const auto& queue : queues)
        m_queueIndex[queue->id] = queue.get();
}

void CObjConfiguration::IndexAgents()
{
    m_agentIndex.clear();
    for (const auto& agent : agents)
        m_agentIndex[agent->id] = agent.get();
}

// Ids are compared exactly, including case. The pointer is good only until the queue leaves the
// list or the model is read again.
CObjQueue* CObjConfiguration::FindQueue(std::u16string_view id) const
{
    auto it = m_queueIndex.find(std::u16string(id));
    return it == m_queueIndex.end() ? nullptr : it->second;
}

CObjAgent* CObjConfiguration::FindAgent(std::u16string_view id) const
{
    auto it = m_agentIndex.find(std::u16string(id));
    return it == m_agentIndex.end() ? nullptr : it->second;
}

const CObjKelvoUser* CObjConfiguration::FindUser(std::u16string_view login) const
{
    auto it = m_userIndex.find(std::u16string(login));
    return it == m_userIndex.end() ? nullptr : it->second;
}

std::vector<std::u16string> CObjConfiguration::AgentsOfQueue(std::u16string_view queueId) const
{
    return memberships.AgentsOfQueue(queueId);
}

std::vector<std::u16string> CObjConfiguration::QueuesOfAgent(std::u16string_view agentId) const
{
    return memberships.QueuesOfAgent(agentId);
}

// ---- edits ----

CObjQueue& CObjConfiguration::CreateQueue(std::u16string_view displayName)
{
    auto queue = std::make_unique<CObjQueue>();
    queue->isNew = true;
    // The id is made here so that memberships can name the queue before the server knows it.
    queue->id = Platform::GuidToString16(Platform::NewGuid());
    queue->displayName = displayName;
    queue->algorithmId = kDefaultAlgorithmId;
    // Both values are -1, so an untouched limit is not sent; a limit set to 5 differs from -1 and
    // goes out as 5.
    queue->agentLimit = queue->readAgentLimit = -1;
    CObjQueue& created = *queue;
    AppendQueue(std::move(queue));
    return created;
}

// Does not look for an agent that already has this id. If there is one, both stay in the list and
// FindAgent returns the new one.
CObjAgent& CObjConfiguration::AddAgentFromUser(const CObjKelvoUser& user)
{
    auto agent = std::make_unique<CObjAgent>();
    agent->isNew = true;
    agent->id = user.login;
    agent->displayName = user.displayName;
    agent->SetString(u"Extension", user.phone);
    CObjAgent& created = *agent;
    AppendAgent(std::move(agent));
    return created;
}

namespace {

// Moves the first object with the id out of the list (to `deleted` unless it is new).
template <class T>
bool MoveToDeleted(std::vector<std::unique_ptr<T>>& list, std::vector<std::unique_ptr<T>>& deleted,
                   std::u16string_view id)
{
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& o) { return o->id == id; });
    if (it == list.end())
        return false;
    // Taken out before the erase, which would otherwise destroy the object along with its place in
    // the list.
    std::unique_ptr<T> object = std::move(*it);
    list.erase(it);
    object->deleted = true;
    // The server does not know a new object, so there is no deletion to send, and it is destroyed
    // on return.
    if (!object->isNew)
        deleted.push_back(std::move(object));
    return true;
}

} // namespace

void CObjConfiguration::DeleteQueue(std::u16string_view queueId)
{
    // AgentsOfQueue returns a copy, so Remove can change the index during the loop. The links go
    // first because queueId may be a view of the queue's own id, which dies with a new queue in
    // MoveToDeleted.
    for (const std::u16string& agentId : memberships.AgentsOfQueue(queueId))
        memberships.Remove(queueId, agentId);
    // With the queue out of the index FindQueue returns null, and WriteChanges then leaves its
    // links out of the document: only the deletion of the queue is sent.
    if (MoveToDeleted(queues, deletedQueues, queueId))
        IndexQueues();
}

void CObjConfiguration::DeleteAgent(std::u16string_view agentId)
{
    // Links read from the server stay in the map marked as deleted, and links added since the read
    // vanish at once.
    for (const std::u16string& queueId : memberships.QueuesOfAgent(agentId))
        memberships.Remove(queueId, agentId);
    if (MoveToDeleted(agents, deletedAgents, agentId))
        IndexAgents();
}

void CObjConfiguration::AddMembership(std::u16string_view queueId, std::u16string_view agentId)
{
    memberships.Add(queueId, agentId);
}

void CObjConfiguration::RemoveMembership(std::u16string_view queueId, std::u16string_view agentId)
{
    memberships.Remove(queueId, agentId);
}

} // namespace KELvo::QueueConsole
