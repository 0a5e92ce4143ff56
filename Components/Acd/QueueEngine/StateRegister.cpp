/*
 * Keeps the states of one kind in a map keyed by folded name, so lookups are answered from memory
 * and the database is reached when the map is loaded and when a registration is new or changes a
 * display name. Construction checks the type and loads the table; afterwards readers share lock_,
 * while Register takes it exclusively to run the procedure and store the result. The two hold
 * structs tie each acquisition to a scope, so lock_ is also released when a database call raises.
 */
#include "Components/Acd/QueueEngine/StateRegister.h"

#include "Components/Acd/QueueEngine/RegistryKey.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/SafeArray.h"

namespace KELvo::Acd {

namespace Db = Platform::Db;

void CSharedLock::LockShared()
{
    ++waiters_;
    // Kept through the wait below, so later acquirers queue here; releasing needs state_ alone, so
    // holders can still leave. A thread that already holds the lock must not acquire it again:
    // with a writer waiting inside, it would block on itself.
    std::lock_guard entry(entry_);
    std::unique_lock state(state_);
    free_.wait(state, [&] { return count_ >= 0; });
    ++count_;
    --waiters_;
}

void CSharedLock::UnlockShared()
{
    {
        std::lock_guard state(state_);
        --count_;
    }
    free_.notify_all();
}

void CSharedLock::Lock()
{
    ++waiters_;
    std::lock_guard entry(entry_);
    std::unique_lock state(state_);
    free_.wait(state, [&] { return count_ == 0; });
    count_ = -1;
    --waiters_;
}

void CSharedLock::Unlock()
{
    {
        std::lock_guard state(state_);
        count_ = 0;
    }
    free_.notify_all();
}

namespace {

struct SharedHold {
    explicit SharedHold(CSharedLock& l) : lock(l) { lock.LockShared(); }
    ~SharedHold() { lock.UnlockShared(); }
    CSharedLock& lock;
};
struct ExclusiveHold {
    explicit ExclusiveHold(CSharedLock& l) : lock(l) { lock.Lock(); }
    ~ExclusiveHold() { lock.Unlock(); }
    CSharedLock& lock;
};

bool IsBlank(const Platform::Bstr& text)
{
    for (char16_t ch : text.View())
        if (ch != u' ' && ch != u'\t' && ch != u'\r' && ch != u'\n') return false;
    return true;
}

Platform::Bstr TextOrNull(const Db::Value& v)
{
    return v.IsNull() ? Platform::Bstr() : Platform::Bstr::FromUtf8(v.AsText());
}

} // namespace

CStateRegister::CStateRegister(CACDDatabase& db, int type) : db_(db)
{
    if (type < 0 || type > 2)
        ThrowComErrorDescription(Platform::E_FAIL, std::string_view("Assertion failed - lType<countof(csaStatusRegisterSQL)"));
    table_ = static_cast<Procedures::StateTable>(type);
    Load();
}

void CStateRegister::Load()
{
    const std::string sql = std::string("SELECT StateID, Name, DisplayName FROM ") + Procedures::StateTableName(table_);
    Db::Recordset rows;
    db_.Gated(sql, [&](Db::Connection& c) { rows = c.Query(sql); });
    ExclusiveHold hold(lock_);
    for (const Db::Row& row : rows) {
        Entry e;
        e.id = row["StateID"].IsNull() ? 0 : row["StateID"].AsInt32();
        e.name = TextOrNull(row["Name"]);
        e.displayName = TextOrNull(row["DisplayName"]);
        // Rows whose names differ in case alone share a key, so the later row replaces the
        // earlier. The key is folded before the assignment moves e.
        states_[FoldRegistryKey(e.name.View())] = std::move(e);
    }
}

std::int32_t CStateRegister::Register(const Platform::Bstr& name, const Platform::Bstr& displayName)
{
    const std::u16string key = FoldRegistryKey(name.View());
    {
        SharedHold hold(lock_);
        if (auto it = states_.find(key); it != states_.end()) {
            if (IsBlank(displayName) || displayName.View() == it->second.displayName.View()) return it->second.id;
        }
    }
    // Held across the procedure call, so lookups wait for the database. The map is changed after
    // the call returns, so a raised failure leaves no half-filled entry.
    ExclusiveHold hold(lock_);
    const std::int32_t id = RegisterInDatabase(name, displayName);
    Entry& e = states_[key];
    e.name = name;
    e.id = id;
    // A blank display name never replaces one already stored. It gets here for a name missing
    // above, which another thread may have added between the two holds.
    if (!IsBlank(displayName) || e.displayName.IsNull()) e.displayName = displayName;
    return id;
}

std::int32_t CStateRegister::RegisterInDatabase(const Platform::Bstr& name, const Platform::Bstr& displayName)
{
    // Indexed by table_, so the order must stay that of types 0, 1 and 2.
    static const char* const procedures[] = {"ACD_RegisterAgentState", "ACD_RegisterAgentSessionState",
                                             "ACD_RegisterCustomerSessionState"};
    ++registrations_;
    std::int32_t id = 0;
    db_.Gated(procedures[static_cast<int>(table_)], [&](Db::Connection& c) {
        id = Procedures::RunAcdProcedure(c, [&](Db::Connection& t) {
            return Procedures::RegisterState(t, table_, name.Utf8(), displayName.Utf8());
        });
    });
    return id;
}

bool CStateRegister::GetName(std::int32_t id, Platform::Bstr* out)
{
    SharedHold hold(lock_);
    for (const auto& [key, e] : states_)
        if (e.id == id) {
            *out = e.name;
            return true;
        }
    return false;
}

bool CStateRegister::GetDisplayName(std::int32_t id, Platform::Bstr* out)
{
    SharedHold hold(lock_);
    for (const auto& [key, e] : states_)
        if (e.id == id) {
            *out = e.displayName;
            return true;
        }
    return false;
}

Platform::Variant CStateRegister::BuildList(bool withDisplayNames)
{
    SharedHold hold(lock_);
    // Two states listed with display names take 2 * 3 = 6 elements: the second state's name,
    // display name and identifier land at 3, 4 and 5.
    const Platform::ULONG per = withDisplayNames ? 3 : 2;
    Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(states_.size()) * per);
    Platform::LONG i = 0;
    for (const auto& [key, e] : states_) {
        CheckComResult(array.Put({i++}, Platform::Variant(e.name)));
        if (withDisplayNames) CheckComResult(array.Put({i++}, Platform::Variant(e.displayName)));
        CheckComResult(array.Put({i++}, Platform::Variant(e.id)));
    }
    return Platform::Variant::FromArray(std::move(array));
}

Platform::Variant CStateRegister::List()
{
    return BuildList(false);
}

Platform::Variant CStateRegister::List2()
{
    return BuildList(true);
}

} // namespace KELvo::Acd
