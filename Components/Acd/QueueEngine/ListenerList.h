// The distributor's internal listeners of engine-wide changes: the live connection objects,
// told of every agent session and customer session created and of changed properties. The
// list's lock is held while the listeners are called, so a listener must not add or remove
// listeners from its calls.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

namespace KELvo::Acd {

class IEngineListener {
public:
    virtual void OnAgentSessionCreated(std::int32_t sessionNumber) = 0;
    virtual void OnCustomerSessionCreated(std::int32_t sessionNumber) = 0;
    virtual void OnPropertiesChanged(std::int32_t objectNumber) = 0;

protected:
    ~IEngineListener() = default;
};

class CListenerList {
public:
    void Add(IEngineListener* listener);
    // Removes the first entry of the listener; whether there was one.
    bool Remove(IEngineListener* listener);

    void NotifyAgentSessionCreated(std::int32_t number);
    void NotifyCustomerSessionCreated(std::int32_t number);
    void NotifyPropertiesChanged(std::int32_t number);

private:
    std::mutex m_lock;
    std::vector<IEngineListener*> m_listeners;
};

} // namespace KELvo::Acd
