// Saving the configuration: the change document, its sending, and the error document that
// comes back.
#include "Components/Mmc/QueueConsole/Configuration.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/EventLog/Format.h"

namespace KELvo::QueueConsole {

using Platform::Bstr;

namespace {

template <class T, class Select>
void WriteObjects(CPropertyMap& changes, std::u16string_view name, const std::vector<std::unique_ptr<T>>& list,
                  Select&& select)
{
    CPropertyMapPtr node(new CPropertyMap);
    for (const auto& object : list)
        if (select(*object))
            object->WriteChanges(*node);
    if (node->GetCount() > 0)
        SetNodeItem(changes, name, node.Get());
}

template <class T>
void WriteDeleted(CPropertyMap& changes, std::u16string_view name, const std::vector<std::unique_ptr<T>>& list)
{
    CPropertyMapPtr node(new CPropertyMap);
    for (const auto& object : list) {
        CPropertyMapPtr empty(new CPropertyMap);
        SetNodeItem(*node, object->id, empty.Get());
    }
    if (node->GetCount() > 0)
        SetNodeItem(changes, name, node.Get());
}

// Deletions the server refused come back to the end of the list; the rest are forgotten.
// Returns whether the list changed.
template <class T>
bool ApplyDeletions(CPropertyMap& errors, std::u16string_view name, std::vector<std::unique_ptr<T>>& list,
                    std::vector<std::unique_ptr<T>>& deleted)
{
    bool restored = false;
    CPropertyMap* refused = FindNode(errors, name);
    for (auto& object : deleted) {
        if (refused && refused->FindItem(object->id)) {
            object->deleted = false;
            list.push_back(std::move(object));
            restored = true;
        }
    }
    deleted.clear();
    return restored;
}

// New objects the server did not create (an Int) leave the list; every other object takes
// its error node, when it has one.
// Returns whether objects left the list.
template <class T>
bool ApplyObjects(CPropertyMap& errors, std::u16string_view newName, std::u16string_view changedName,
                  std::vector<std::unique_ptr<T>>& list)
{
    CPropertyMap* created = FindNode(errors, newName);
    CPropertyMap* changed = FindNode(errors, changedName);
    std::vector<std::unique_ptr<T>> kept;
    kept.reserve(list.size());
    bool dropped = false;
    for (auto& object : list) {
        CPropertyMap* fieldErrors = nullptr;
        if (object->isNew) {
            CPropertyMapItem* item = created ? created->FindItem(object->id) : nullptr;
            if (item && item->Type() == TVMF_VT_INT) {
                dropped = true;
                continue;
            }
            if (item && item->Type() == TVMF_VT_NODE)
                fieldErrors = item->GetNode();
            object->isNew = false;
        } else if (changed) {
            // A code for the object as a whole: none of its change was made (the distributor
            // went away, say). Its edits stay unsaved and go out again at the next save.
            const CPropertyMapItem* item = changed->FindItem(object->id);
            if (item && item->Type() == TVMF_VT_INT) {
                kept.push_back(std::move(object));
                continue;
            }
            fieldErrors = FindNode(*changed, object->id);
        }
        object->ApplyResult(fieldErrors);
        kept.push_back(std::move(object));
    }
    list = std::move(kept);
    return dropped;
}


} // namespace

void CObjConfiguration::WriteChanges(CPropertyMap& changes) const
{
    WriteDeleted(changes, u"DQ", deletedQueues);
    WriteObjects(changes, u"NQ", queues, [](const CObjQueue& q) { return q.isNew; });
    WriteObjects(changes, u"Q", queues, [](const CObjQueue& q) { return !q.isNew; });
    WriteDeleted(changes, u"DA", deletedAgents);
    WriteObjects(changes, u"NA", agents, [](const CObjAgent& a) { return a.isNew; });
    WriteObjects(changes, u"A", agents, [](const CObjAgent& a) { return !a.isNew; });
    memberships.WriteChanges(changes, [this](std::u16string_view queueId) { return FindQueue(queueId) != nullptr; });
    WriteProperties(changes);
}

void CObjConfiguration::SendChanges(CPropertyMap& changes)
{
    if (!m_facade)
        ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - spCCPortal");
    const Bstr document(WriteDocument(u"Changes", changes));
    Bstr answer;
    CheckComResult(m_facade->Change(document, &answer));
    changes.Clear();
    if (answer.Empty())
        return;
    try {
        ReadDocumentRoot(answer, u"", changes);
    } catch (...) {
        // What the server applied is not known now: the model reads it again.
        m_needsRead = true;
        throw;
    }
}

void CObjConfiguration::ApplyResult(CPropertyMap& errors)
{
    // The indexes are made again only when objects came back or went: a restored object may
    // be the last of its id again.
    const bool queuesRestored = ApplyDeletions(errors, u"DQ", queues, deletedQueues);
    if (ApplyObjects(errors, u"NQ", u"Q", queues) || queuesRestored)
        IndexQueues();
    const bool agentsRestored = ApplyDeletions(errors, u"DA", agents, deletedAgents);
    if (ApplyObjects(errors, u"NA", u"A", agents) || agentsRestored)
        IndexAgents();
    // An object whose deletion was refused keeps its memberships on the server, while the
    // model dropped them with the deletion: the model reads them again.
    if (queuesRestored || agentsRestored)
        m_needsRead = true;
    CommitProperties();
}

bool CObjConfiguration::SaveChanges(std::u16string* errorText, bool showDialog)
{
    CPropertyMapPtr changes(new CPropertyMap);
    WriteChanges(*changes);
    std::u16string text;
    if (changes->GetCount() > 0) {
        m_errors->Clear();
        try {
            SendChanges(*changes);
        } catch (const Platform::ComError& error) {
            // Nothing is taken as saved: every edit stays for the next attempt.
            text = ErrorMessageText(error);
            if (errorText)
                *errorText = text;
            if (showDialog && m_reporter)
                m_reporter(SaveReport::Failure, text);
            return false;
        }
        memberships.CommitWritten();
        ApplyResult(*changes);
        if (changes->GetCount() > 0) {
            text = WriteDocument(u"Changes", *changes);
            m_errors->LoadXml(std::u16string_view(text).substr(9, text.size() - 9 - 10));
            // A refused link leaves the model's memberships unlike the server's.
            if (changes->FindItem(u"NQA") || changes->FindItem(u"DQA"))
                m_needsRead = true;
        }
    }
    if (errorText)
        *errorText = text;
    if (!text.empty() && showDialog && m_reporter)
        m_reporter(SaveReport::Refusals, text);
    return text.empty();
}

} // namespace KELvo::QueueConsole
