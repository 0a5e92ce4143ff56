/*
 * Keeps plain listener pointers, without a reference, in the order added and calls them one after
 * another on the notifying thread. One mutex covers every operation, so Remove waits for a running
 * notification to end, and a listener may go once its last entry is out.
 */
#include "Components/Acd/QueueEngine/ListenerList.h"

#include <algorithm>

namespace KELvo::Acd {

void CListenerList::Add(IEngineListener* listener)
{
    std::lock_guard<std::mutex> g(m_lock);
    // Duplicates are kept: a listener added twice is called twice and needs two removals.
    m_listeners.push_back(listener);
}

bool CListenerList::Remove(IEngineListener* listener)
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it == m_listeners.end())
        return false;
    m_listeners.erase(it);
    return true;
}

void CListenerList::NotifyAgentSessionCreated(std::int32_t number)
{
    std::lock_guard<std::mutex> g(m_lock);
    for (IEngineListener* l : m_listeners)
        l->OnAgentSessionCreated(number);
}

void CListenerList::NotifyCustomerSessionCreated(std::int32_t number)
{
    std::lock_guard<std::mutex> g(m_lock);
    for (IEngineListener* l : m_listeners)
        l->OnCustomerSessionCreated(number);
}

void CListenerList::NotifyPropertiesChanged(std::int32_t number)
{
    std::lock_guard<std::mutex> g(m_lock);
    for (IEngineListener* l : m_listeners)
        l->OnPropertiesChanged(number);
}

} // namespace KELvo::Acd
