/*
 * Reads one user's conversations from the call log and turns the rows into journal records. A
 * journal must be bound with SetUser before Read works. Read then asks for the process's manager,
 * gets the connection pool through its session, borrows a connection and runs one of two ledger
 * procedures. Both methods do their work inside ComBoundary, so what they throw reaches the client
 * as an HRESULT. A mutex in each journal serialises its calls, so only different journals read in
 * parallel.
 */
#include "Components/Logging/Journal/UserJournal.h"

#include "Platform/Com/DateTime.h"

#include <limits>

namespace KELvo::Journal {

namespace Reg = Platform::Registry;
using Platform::ComBoundary;
using Platform::ComError;

namespace {

constexpr std::uint32_t kDefaultInitialCount = 500;

Bstr TextOrNull(const std::string& text)
{
    return text.empty() ? Bstr() : Bstr(Platform::Utf8ToUtf16(text));
}

} // namespace

JournalTime JournalTimeFromDate(const std::optional<double>& date)
{
    JournalTime t{};
    if (!date) return t;
    const std::optional<Platform::CalendarTime> c = Platform::CalendarFromDate(*date);
    // A date the calendar cannot express gives the same all-zero time as a missing one; it does
    // not fail the read.
    if (!c) return t;
    t.year = static_cast<std::int16_t>(c->year);
    t.month = static_cast<std::uint16_t>(c->month);
    t.day = static_cast<std::uint16_t>(c->day);
    t.hour = static_cast<std::uint16_t>(c->hour);
    t.minute = static_cast<std::uint16_t>(c->minute);
    t.second = static_cast<std::uint16_t>(c->second);
    return t;
}

CUserJournal::CUserJournal()
{
    // A key that cannot be made stays closed: InitialCount then takes its default.
    Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kUserJournalKeyPath, settings_, Reg::KEY_READ | Reg::KEY_WRITE);
}

// Queried on each first or later read, so a changed setting takes effect without reopening the
// journal. A stored 0 is returned as 0 and is not the same as a missing value, which gives 500.
std::uint32_t CUserJournal::InitialCount() const
{
    std::uint32_t count = 0;
    if (settings_.QueryDword("InitialCount", count) != Reg::ERROR_SUCCESS) return kDefaultInitialCount;
    return count;
}

HRESULT CUserJournal::SetManager(IJournalMrgHandle*)
{
    // Every read asks for the manager of the process anew.
    std::lock_guard lock(lock_);
    return Platform::S_OK;
}

HRESULT CUserJournal::SetUser(const Bstr& user)
{
    return ComBoundary([&] {
        std::lock_guard lock(lock_);
        // Checked before the argument, so a bound journal refuses even a null user and keeps its
        // first one.
        if (!user_.IsNull()) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - !m_bstrUser");
        if (user.IsNull()) throw ComError(Platform::E_INVALIDARG);
        user_ = user;
    });
}

HRESULT CUserJournal::Read(std::int32_t capacity, std::int32_t* count, JournalRecord* records, std::int32_t lastKey)
{
    return ComBoundary([&] {
        std::lock_guard lock(lock_);
        // The count is zeroed before the other checks, so a read that fails later still leaves 0
        // there.
        if (!count) throw ComError(Platform::E_POINTER);
        *count = 0;
        if (capacity < 0 || (capacity > 0 && !records)) throw ComError(Platform::E_INVALIDARG);
        if (user_.IsNull()) ThrowComErrorDescription(kJournalAssertion, "Assertion failed - !!m_bstrUser");

        ComPtr<IJournalMrgHandle> manager = CJournalMgr::Current();
        ComPtr<Platform::IUnknown> session;
        if (HRESULT hr = manager->GetSession(session.Put()); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        ComPtr<IOpenRowset> rowsets;
        if (session) session->QueryInterface(IID_IOpenRowset, rowsets.PutVoid());
        if (!rowsets) ThrowComErrorDescription(kJournalAssertion, "Assertion failed - !!pConnection");
        // The cast relies on the manager handing out a CJournalSession. The shared pointer keeps
        // the pool alive until this read ends.
        const std::shared_ptr<CJournalDatabase> database = static_cast<CJournalSession*>(rowsets.Get())->Database();

        const std::uint32_t initial = InitialCount();
        const std::string sid = user_.Utf8();
        std::vector<CallLedger::JournalRow> rows;
        try {
            CJournalDatabase::Lease lease = database->Borrow();
            // With InitialCount 3 and keys 1 to 6, lastKey 0 takes FirstRead and gives 4, 5, 6,
            // while lastKey 4 pages and gives 5, 6.
            if (initial == 0 || lastKey != 0) {
                rows = lease.Procedures().GetUserJournal(sid, lastKey);
            } else {
                // The setting is unsigned and the limit signed: without the clamp 0xFFFFFFFF would
                // become -1.
                const auto limit = static_cast<std::int32_t>(
                    std::min<std::uint32_t>(initial, static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())));
                rows = lease.Procedures().FirstRead(sid, limit);
            }
        } catch (const Platform::Db::Error& e) {
            throw ComError(Platform::E_FAIL, std::string_view(e.what()));
        }

        // Rows past the capacity are dropped from the end; the client gets them by reading on
        // after its largest key.
        const std::size_t filled = std::min(rows.size(), static_cast<std::size_t>(capacity));
        std::vector<JournalRecord> out(filled);
        for (std::size_t i = 0; i < filled; ++i) {
            const CallLedger::JournalRow& r = rows[i];
            JournalRecord& j = out[i];
            j.DictKey = r.dictKey;
            j.ClientType = r.clientType;
            j.ConvType = r.convType;
            j.ConnectedTime = JournalTimeFromDate(r.connectedTime);
            j.EndTime = JournalTimeFromDate(r.endTime);
            j.DispName1 = TextOrNull(r.dispName1);
            j.DialAddress1 = TextOrNull(r.dialAddress1);
            j.DispName2 = TextOrNull(r.dispName2);
            j.DialAddress2 = TextOrNull(r.dialAddress2);
            j.LineID1 = TextOrNull(r.lineId1);
            j.LineID2 = TextOrNull(r.lineId2);
        }
        // Nothing is handed over until every record is ready.
        for (std::size_t i = 0; i < filled; ++i) records[i] = std::move(out[i]);
        *count = static_cast<std::int32_t>(filled);
    });
}

HRESULT CUserJournal::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IUserJournal || riid == IID_IJournalHandle ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::Journal
