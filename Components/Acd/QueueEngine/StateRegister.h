// State registers: per kind of object (agent, agent session, customer session) the states
// by name, each with its identifier (a full event identifier with the kind's bits) and a
// display name, loaded from the kind's state-id table and added to through its
// registration procedure. Names compare without regard to case.
#pragma once
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/Variant.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

namespace KELvo::Acd {

// A reader-writer lock in which acquirers take their turn: one waiting to acquire keeps
// those behind it waiting, so a waiting writer keeps later readers out until it has had
// its turn.
class CSharedLock {
public:
    void LockShared();
    void UnlockShared();
    void Lock();
    void Unlock();
    // Acquirers that have begun and not yet acquired (for tests of the turn order).
    int Waiters() const { return waiters_.load(); }

private:
    std::mutex entry_; // held by an acquirer from the start to the end of acquiring
    std::mutex state_;
    std::condition_variable free_;
    long count_ = 0; // shared holders; -1 while held exclusively
    std::atomic<int> waiters_{0};
};

class CStateRegister {
public:
    // The register of ACDObjectsType `type` (0 agent, 1 agent session, 2 customer
    // session), loaded from its table; another type raises E_FAIL "Assertion failed -
    // lType<countof(csaStatusRegisterSQL)", a failing read 0x8005090C.
    CStateRegister(CACDDatabase& db, int type);

    // The identifier of the name. A known name with an empty (or blank) display name, or
    // the display name it has, is answered from the register; otherwise the registration
    // procedure runs and its identifier and display name are kept.
    std::int32_t Register(const Platform::Bstr& name, const Platform::Bstr& displayName);

    // The name (display name) of the first state in name order with the identifier; false,
    // *out untouched, when none has it.
    bool GetName(std::int32_t id, Platform::Bstr* out);
    bool GetDisplayName(std::int32_t id, Platform::Bstr* out);
    // VT_ARRAY | VT_VARIANT: name, identifier per state in name order (List) or name,
    // display name, identifier (List2).
    Platform::Variant List();
    Platform::Variant List2();

    // Calls of the registration procedure so far (for tests).
    int DatabaseRegistrations() const { return registrations_.load(); }

private:
    struct Entry {
        Platform::Bstr name;
        std::int32_t id = 0;
        Platform::Bstr displayName;
    };
    void Load();
    std::int32_t RegisterInDatabase(const Platform::Bstr& name, const Platform::Bstr& displayName);
    Platform::Variant BuildList(bool withDisplayNames);

    CACDDatabase& db_;
    Procedures::StateTable table_;
    CSharedLock lock_;
    std::map<std::u16string, Entry> states_; // by folded name, so in name order without regard to case
    std::atomic<int> registrations_{0};
};

} // namespace KELvo::Acd
