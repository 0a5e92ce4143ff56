/*
 * Keeps a table of live calls fed by COM events. Subscribe advises one line sink on the watched
 * lines and another sink on the PBX; the sinks pack each event they pass on into a closure that
 * holds its arguments, and run it at once or through the poster. CCallList then finds the row by
 * the call's COM identity, changes it and tells the view. Unsubscribe cuts the sinks off from the
 * list before it unadvises them, so late events find no target.
 */
#include "Components/Mmc/ServerConsole/Calls/CallList.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/DateTime.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <ctime>
#include <locale.h>

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

// COM promises the same IUnknown pointer whenever one object is asked for IID_IUnknown, whichever
// interface is asked, which makes it usable as a map key. The raw result lives only as long as
// hold keeps its reference; a null object gives null and leaves hold alone.
IUnknown* Identity(IUnknown* object, ComPtr<IUnknown>* hold)
{
    if (!object) return nullptr;
    CheckComResult(object->QueryInterface(IID_IUnknown, hold->PutVoid()));
    return hold->Get();
}

// Any failing step throws, so a returned cookie belongs to an advise that took place and can be
// given to Unadvise.
DWORD Advise(IUnknown* source, const GUID& iid, IUnknown* sink)
{
    ComPtr<IConnectionPointContainer> container;
    CheckComResult(source->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()));
    ComPtr<IConnectionPoint> point;
    CheckComResult(container->FindConnectionPoint(iid, point.Put()));
    DWORD cookie = 0;
    CheckComResult(point->Advise(sink, &cookie));
    return cookie;
}

// A source that went away (its process ended) cannot be told; there is nothing left to undo.
void Unadvise(IUnknown* source, const GUID& iid, DWORD cookie) noexcept
{
    // This also runs from the list's destructor through Unsubscribe, so a failure returns quietly
    // instead of throwing.
    ComPtr<IConnectionPointContainer> container;
    if (FAILED(source->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()))) return;
    ComPtr<IConnectionPoint> point;
    if (FAILED(container->FindConnectionPoint(iid, point.Put())) || !point) return;
    (void)point->Unadvise(cookie);
}

// std::to_string gives only ASCII digits and a minus sign, so widening char by char is exact.
std::u16string Decimal(long long value)
{
    std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}


} // namespace

std::u16string CallStateText(long state)
{
    switch (state) {
    case CCR_STATE_UNKNOWN: return u"Unknown";
    case CCR_STATE_DIALTONE: return u"Dialtone";
    case CCR_STATE_DIALING: return u"Dialing";
    case CCR_STATE_PROCEEDING: return u"Proceeding";
    case CCR_STATE_RINGBACK: return u"Ringback";
    case CCR_STATE_OFFERED: return u"Offered";
    case CCR_STATE_ACCEPTED: return u"Accepted";
    case CCR_STATE_CONNECTED: return u"Connected";
    case CCR_STATE_CONNECTED_HELD: return u"Connected (held)";
    case CCR_STATE_ONHOLD: return u"On hold";
    case CCR_STATE_ONHOLD_PENDING_TRANSFER: return u"On hold (pending transfer)";
    case CCR_STATE_ONHOLD_PENDING_CONFERENCE: return u"On hold (pending conference)";
    case CCR_STATE_DISCONNECTED: return u"Disconnected";
    case CCR_STATE_DISCONNECTED_BUSY: return u"Disconnected (busy)";
    case CCR_STATE_DISCONNECTED_BADADDRESS: return u"Disconnected (bad address)";
    case CCR_STATE_DISCONNECTED_NOANSWER: return u"Disconnected (no answer)";
    case CCR_STATE_DISCONNECTED_CANCELLED: return u"Disconnected (canceled)";
    case CCR_STATE_DISCONNECTED_REJECTED: return u"Disconnected (rejected)";
    case CCR_STATE_DISCONNECTED_FAILED: return u"Disconnected (failed)";
    case CCR_STATE_DISCONNECTED_CONGESTION: return u"Disconnected (congestion)";
    case CCR_STATE_DISCONNECTED_DONOTDISTURB: return u"Disconnected (do not disturb)";
    case CCR_STATE_DISCONNECTED_FORWARDED: return u"Disconnected (forwarded)";
    case CCR_STATE_DISCONNECTED_NODIALTONE: return u"Disconnected (no dial tone)";
    case CCR_STATE_DISCONNECTED_PICKUP: return u"Disconnected (pickup)";
    case CCR_STATE_DISCONNECTED_UNKNOWN: return u"Disconnected (unknown)";
    case CCR_STATE_IDLE: return u"Idle";
    case CCR_STATE_IDLE_TRANSFER: return u"Idle (transfer)";
    default: break;
    }
    char hex[32];
    // The cast through 32 bits limits a negative state to eight digits where long has 64 bits: -1
    // becomes ffffffff.
    std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(static_cast<std::uint32_t>(state)));
    return u"Unrecognized state (" + std::u16string(hex, hex + std::char_traits<char>::length(hex)) + u")";
}

std::u16string CallDurationText(std::int64_t seconds)
{
    seconds = std::max<std::int64_t>(seconds, 0);
    // For example, 93784 seconds give 1 day, 26 % 24 = 2 hours, 1563 % 60 = 3 minutes and 4
    // seconds. Days have no upper limit.
    return FormatText(IDS_CALL_DURATION, {seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60, seconds % 60});
}

std::u16string StartTimeText(DATE start)
{
    auto calendar = CalendarFromDate(start);
    // A DATE that has no calendar form shows as an empty text.
    if (!calendar) return {};
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    tm.tm_year = calendar->year - 1900;
    tm.tm_mon = calendar->month - 1;
    tm.tm_mday = calendar->day;
    tm.tm_hour = calendar->hour;
    tm.tm_min = calendar->minute;
    tm.tm_sec = calendar->second;
    tm.tm_wday = calendar->dayOfWeek;
    tm.tm_isdst = -1;
    // An empty name takes the locale from the environment. A separate locale object leaves the
    // process-wide locale untouched, and "C" stands in when the environment's locale can't be
    // loaded.
    locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (!locale) locale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    char text[128] = {};
    // strftime_l returns 0 when the text doesn't fit, and the result is then empty.
    std::size_t length = locale ? strftime_l(text, sizeof text, "%X", &tm, locale) : 0;
    if (locale) freelocale(locale);
    return Utf8ToUtf16(std::string_view(text, length));
}

std::int32_t DisplayFlagsFromValue(const Variant& value)
{
    return value.Type() == VT_I4 ? value.I4() : kAllLines;
}

bool WatchesLineKind(std::int32_t flags, long kind)
{
    // Besides letting other kinds through, this keeps the shift below within a valid count.
    if (kind < SwitchboardLineKind_Internal || kind > SwitchboardLineKind_Virtual) return true;
    // The shift binds tighter than the &. With flags 5, kind 1 gives 5 >> 1 = 2, whose low bit is
    // 0, so the line is skipped; kind 2 gives 1 and the line is watched.
    return (flags >> kind & 1) != 0;
}

std::int32_t DisplayFlagsFromBoxes(bool internal, bool external, bool virtualLines)
{
    // Internal and virtual without external give 1 | 4 = 5. All three boxes give 7, not kAllLines,
    // though both watch the same kinds.
    return (internal ? 1 : 0) | (external ? 2 : 0) | (virtualLines ? 4 : 0);
}

// A column's position here is the index that CCallRow::ColumnText switches on, so the two must be
// reordered together.
const std::array<CallColumn, kCallColumnCount> kCallColumns{{
    {IDS_COLUMN_LINE_NAME, 120},
    {IDS_COLUMN_THIS_ID_NAME, 120},
    {IDS_COLUMN_THIS_ID, 80},
    {IDS_COLUMN_CONNECTED_ID_NAME, 120},
    {IDS_COLUMN_CONNECTED_ID, kHiddenColumn},
    {IDS_COLUMN_CALLER_ID_NAME, kHiddenColumn},
    {IDS_COLUMN_CALLER_ID, kHiddenColumn},
    {IDS_COLUMN_CALLED_ID_NAME, kHiddenColumn},
    {IDS_COLUMN_CALLED_ID, kHiddenColumn},
    {IDS_COLUMN_START_TIME, 80},
    {IDS_COLUMN_DURATION, 100},
    {IDS_COLUMN_CALL_STATE, 100},
    {IDS_COLUMN_CALL_HUB_ID, 80},
    {IDS_COLUMN_REDIRECTING_ID, kHiddenColumn},
    {IDS_COLUMN_REDIRECTING_ID_NAME, kHiddenColumn},
    {IDS_COLUMN_REDIRECTION_ID, kHiddenColumn},
}};

// ---- CCallRow -------------------------------------------------------------------------

CCallRow::CCallRow(ISwitchboardCall* call, const SwitchboardCallInfo& info, DATE now)
    : call_(call), info_(info), start_(now - info.lDuration / kSecondsPerDay)
{
    // A record without a parent line leaves the line name empty. A failing get_Name throws out of
    // the constructor, and CallCreated then drops the event without adding a row.
    if (info_.pParent) {
        Bstr name;
        CheckComResult(info_.pParent->get_Name(&name));
        lineName_ = std::u16string(name.View());
    }
    // start_ is fixed at construction, so its text is formatted only here. A record with a
    // duration of 90 seconds starts 90 / 86400 of a day before now, and the first duration shown
    // is again 90 seconds.
    startText_ = StartTimeText(start_);
    stateText_ = CallStateText(info_.State);
    hubText_ = Decimal(info_.lCallHubID);
    SetNow(now);
}

CCallRow::~CCallRow() = default;

std::u16string CCallRow::ColumnText(int column) const
{
    auto text = [](const Bstr& b) { return std::u16string(b.View()); };
    switch (column) {
    case 0: return lineName_;
    case 1: return text(info_.strThisIDName);
    case 2: return text(info_.strThisID);
    case 3: return text(info_.strConnectedIDName);
    case 4: return text(info_.strConnectedID);
    case 5: return text(info_.strCallerIDName);
    case 6: return text(info_.strCallerID);
    case 7: return text(info_.strCalledIDName);
    case 8: return text(info_.strCalledID);
    case 9: return startText_;
    case 10: return durationText_;
    case 11: return stateText_;
    case 12: return hubText_;
    case 13: return text(info_.strRedirectingID);
    case 14: return text(info_.strRedirectingIDName);
    case 15: return text(info_.strRedirectionID);
    default: return {};
    }
}

CallCommandState CCallRow::CommandState(unsigned command) const
{
    const long operations = info_.lOperations;
    switch (command) {
    case kDisconnectCommand: return {(operations & SwitchboardCallOperation_Disconnect) != 0, 0};
    case kTransferCommand: return {(operations & SwitchboardCallOperation_BlindTransfer) != 0, 0};
    case kHoldCommand:
        // Hold wins if both bits are set. With neither, the command is disabled and its text of 0
        // leaves the menu's own wording.
        if (operations & SwitchboardCallOperation_Hold) return {true, IDS_MENU_HOLD};
        if (operations & SwitchboardCallOperation_Unhold) return {true, IDS_MENU_UNHOLD};
        return {false, 0};
    default: return {};
    }
}

void CCallRow::SetState(CCR_STATE state, long operations)
{
    info_.State = state;
    // CommandState reads these bits, so the menu follows the new state; operations of 0 disable
    // all three commands.
    info_.lOperations = static_cast<std::int32_t>(operations);
    stateText_ = CallStateText(state);
}

// A null hub with id 0 is how OnCallDeleted detaches the call; the column then reads "0".
void CCallRow::SetHub(ISwitchboardCallHub* hub, long id)
{
    info_.pCallHub = ComPtr<ISwitchboardCallHub>(hub);
    info_.lCallHubID = static_cast<std::int32_t>(id);
    hubText_ = Decimal(id);
}

void CCallRow::SetConnected(std::u16string_view id, std::u16string_view name)
{
    info_.strConnectedID = Bstr(id);
    info_.strConnectedIDName = Bstr(name);
}

bool CCallRow::SetNow(DATE now)
{
    // Both times are to the second; rounding keeps a whole second from being lost to the
    // fraction of a day.
    auto text = CallDurationText(std::llround((now - start_) * kSecondsPerDay));
    // Idle relies on this answer to leave rows alone whose visible text hasn't moved on.
    if (text == durationText_) return false;
    durationText_ = std::move(text);
    return true;
}

// ---- Sinks ------------------------------------------------------------------------------

template <class F>
void CLineEventSink::Deliver(F&& event)
{
    if (!post_) {
        if (target_) event(target_);
        return;
    }
    // The closure holds a reference to the sink, which may outlive the list's own pointer to it.
    // The target is read when the closure runs, not when it is posted, so SetTarget(nullptr) also
    // silences events already queued and they can't reach a destroyed list.
    ComPtr<CLineEventSink> self(this);
    post_([self, event = std::forward<F>(event)]() mutable {
        if (self->target_) event(self->target_);
    });
}

HRESULT CLineEventSink::OnCallCreated(ISwitchboardCall* call, const SwitchboardCallInfo* info)
{
    // Without a record there is nothing to build a row from; the event is dropped and still
    // answered with S_OK.
    if (!info) return S_OK;
    // The record is copied because the caller's pointer need not outlast this call, while a posted
    // closure runs later.
    Deliver([call = ComPtr<ISwitchboardCall>(call), info = *info](ISwitchboardCallListTarget* target) {
        target->CallCreated(call.Get(), info);
    });
    return S_OK;
}

HRESULT CLineEventSink::OnCallDeleted(ISwitchboardCall* call, CCR_STATE state)
{
    // One closure carries all four steps, so no other posted event comes between them. For a call
    // that has a row, the view gets three RowChanged calls and then RowRemoving.
    Deliver([call = ComPtr<ISwitchboardCall>(call), state](ISwitchboardCallListTarget* target) {
        target->CallHubChanged(call.Get(), nullptr, 0);
        target->ConnectedIDChanged(call.Get(), {}, {});
        target->CallStateChanged(call.Get(), state, 0);
        target->CallDeleted(call.Get());
    });
    return S_OK;
}

HRESULT CLineEventSink::OnConnectedIDChanged(ISwitchboardCall* call, const Bstr& id, const Bstr& name)
{
    // The strings are captured as Bstr values; the views passed on are taken from those copies
    // when the closure runs and stay valid during the call.
    Deliver([call = ComPtr<ISwitchboardCall>(call), id, name](ISwitchboardCallListTarget* target) {
        target->ConnectedIDChanged(call.Get(), id.View(), name.View());
    });
    return S_OK;
}

HRESULT CLineEventSink::OnCallStateChanged(ISwitchboardCall* call, CCR_STATE state, std::int32_t operations)
{
    Deliver([call = ComPtr<ISwitchboardCall>(call), state, operations](ISwitchboardCallListTarget* target) {
        target->CallStateChanged(call.Get(), state, operations);
    });
    return S_OK;
}

HRESULT CLineEventSink::OnCallHubChanged(ISwitchboardCall* call, ISwitchboardCallHub* hub, std::int32_t hubId,
                                         const Bstr& connectedId, const Bstr& connectedName)
{
    // The hub and the connected party arrive in one event and are applied as two updates, so the
    // view is told twice.
    Deliver([call = ComPtr<ISwitchboardCall>(call), hub = ComPtr<ISwitchboardCallHub>(hub), hubId, connectedId,
             connectedName](ISwitchboardCallListTarget* target) {
        target->CallHubChanged(call.Get(), hub.Get(), hubId);
        target->ConnectedIDChanged(call.Get(), connectedId.View(), connectedName.View());
    });
    return S_OK;
}

template <class F>
void CSwitchboardEventSink::Deliver(F&& event)
{
    if (!post_) {
        if (target_) event(target_);
        return;
    }
    // As in the line sink, the reference keeps this object alive until the closure has run, and
    // the target is looked up only then.
    ComPtr<CSwitchboardEventSink> self(this);
    post_([self, event = std::forward<F>(event)]() mutable {
        if (self->target_) event(self->target_);
    });
}

HRESULT CSwitchboardEventSink::OnShutdown2()
{
    Deliver([](ISwitchboardLineListTarget* target) { target->Shutdown(); });
    return S_OK;
}

HRESULT CSwitchboardEventSink::OnLinesCreated(std::uint32_t count, ISwitchboardLine** lines)
{
    std::vector<ComPtr<ISwitchboardLine>> held;
    // A null array counts as empty whatever count says. The held pointers keep the lines alive
    // until a posted closure runs.
    for (std::uint32_t i = 0; lines && i < count; ++i) held.emplace_back(lines[i]);
    Deliver([held = std::move(held)](ISwitchboardLineListTarget* target) {
        for (const auto& line : held) target->LineCreated(line.Get());
    });
    return S_OK;
}

HRESULT CSwitchboardEventSink::OnLinesDeleted(std::uint32_t count, ISwitchboardLine** lines)
{
    std::vector<ComPtr<ISwitchboardLine>> held;
    // Deleted lines are held as well, because LineDeleted still has to ask them for their
    // identity.
    for (std::uint32_t i = 0; lines && i < count; ++i) held.emplace_back(lines[i]);
    Deliver([held = std::move(held)](ISwitchboardLineListTarget* target) {
        for (const auto& line : held) target->LineDeleted(line.Get());
    });
    return S_OK;
}

// ---- CCallList ------------------------------------------------------------------------

CCallList::CCallList(std::function<bool()> connected, std::function<DATE()> now, std::int32_t flags)
    : connected_(std::move(connected)), now_(now ? std::move(now) : std::function<DATE()>(CurrentLocalDate)), flags_(flags)
{
}

CCallList::~CCallList()
{
    // Posted closures can keep the sinks alive after the list, so their targets must be cleared
    // here. The rows are destroyed without RowRemoving; a view that needs it must be served by
    // Clear first.
    Unsubscribe();
}

void CCallList::Subscribe(IVirtualPBX* pbx)
{
    if (!pbx) throw ComError(E_POINTER);
    // Subscribing again starts afresh, so no line ends up advised twice. Existing rows are kept.
    Unsubscribe();
    // Made before the enumeration, because Watch advises lineSink_ on each line it accepts.
    lineSink_ = CLineEventSink::Make();
    lineSink_->SetTarget(this);
    lineSink_->SetPoster(post_);
    pbx_ = ComPtr<IVirtualPBX>(pbx);
    ComPtr<IEnumSwitchboardLine> lines;
    CheckComResult(pbx->EnumerateLines(lines.Put()));
    if (!lines) throw ComError(E_POINTER);
    for (;;) {
        ComPtr<ISwitchboardLine> line;
        std::uint32_t fetched = 0;
        if (lines->Next(1, line.Put(), &fetched) != S_OK || fetched != 1) break;
        Watch(line.Get());
    }
    pbxSink_ = CSwitchboardEventSink::Make();
    pbxSink_->SetTarget(this);
    pbxSink_->SetPoster(post_);
    pbxCookie_ = Advise(pbx, IidOf<ISwitchboardEventNotification2>(), static_cast<ISwitchboardEventNotification2*>(pbxSink_.Get()));
    // Set only once Advise has returned. If it throws, Unsubscribe sees false and doesn't hand
    // back a cookie that was never given.
    pbxAdvised_ = true;
}

void CCallList::Unsubscribe()
{
    if (pbxSink_) {
        // The target goes first, so an event arriving while the sink is being unadvised is
        // ignored.
        pbxSink_->SetTarget(nullptr);
        pbxSink_.Reset();
        if (pbxAdvised_) {
            pbxAdvised_ = false;
            Unadvise(pbx_.Get(), IidOf<ISwitchboardEventNotification2>(), pbxCookie_);
        }
    }
    // The map is emptied before any line is unadvised, so code called back from there finds no
    // watched lines. The local copy keeps the lines referenced until the loop is done.
    auto lines = std::move(lines_);
    lines_.clear();
    if (lineSink_) {
        lineSink_->SetTarget(nullptr);
        lineSink_.Reset();
    }
    for (auto& [identity, watched] : lines)
        Unadvise(watched.line.Get(), IidOf<ISwitchboardLinePrivateEventNotification>(), watched.cookie);
    // Released last, since unadvising the PBX sink above still needs it.
    pbx_.Reset();
}

void CCallList::Clear()
{
    // During RowRemoving, Rows() no longer lists these rows, yet rows_ still owns them, so the
    // reference handed to the view is valid until the final clear.
    auto order = std::move(order_);
    order_.clear();
    for (CCallRow* row : order)
        if (view_) view_->RowRemoving(*row);
    rows_.clear();
}

CCallRow* CCallList::Row(ISwitchboardCall* call) const
{
    ComPtr<IUnknown> hold;
    // A null call or a failed query answers null instead of throwing, which CallDeleted depends
    // on, as it has no try block around this lookup.
    if (!call || FAILED(call->QueryInterface(IID_IUnknown, hold.PutVoid()))) return nullptr;
    auto found = rows_.find(hold.Get());
    return found == rows_.end() ? nullptr : found->second.get();
}

std::vector<CCallRow*> CCallList::Rows() const
{
    // rows_ is sorted by pointer value, so the order of creation exists only in order_.
    return order_;
}

void CCallList::Idle()
{
    // Keeps a tick raised from within RowChanged from starting a second pass.
    if (inIdle_) return;
    inIdle_ = true;
    // Read once, so that all rows are measured against the same instant.
    const DATE now = now_();
    for (CCallRow* row : std::vector<CCallRow*>(order_))
        if (row->SetNow(now) && view_) view_->RowChanged(*row);
    inIdle_ = false;
}

void CCallList::Watch(ISwitchboardLine* line)
{
    if (!line) return;
    SwitchboardLineKind kind{};
    CheckComResult(line->get_Kind(&kind));
    // The flags count only at this moment: SetFlags neither drops lines already watched nor adds
    // skipped ones until the next Subscribe.
    if (!WatchesLineKind(flags_, kind)) return;
    ComPtr<IUnknown> identity;
    Identity(line, &identity);
    // A line may be met both in the enumeration and in a creation event; a second advise would
    // deliver its events twice.
    if (lines_.count(identity.Get())) return;
    DWORD cookie = Advise(line, IidOf<ISwitchboardLinePrivateEventNotification>(),
                          static_cast<ISwitchboardLinePrivateEventNotification*>(lineSink_.Get()));
    // The stored reference keeps the line alive, so its identity pointer can't be reused by
    // another object while it is a key.
    lines_[identity.Get()] = Watched{ComPtr<ISwitchboardLine>(line), cookie};
}

void CCallList::LineCreated(ISwitchboardLine* line)
{
    // A null lineSink_ means there is no subscription, and Watch would have nothing to advise.
    if (!connected_() || !lineSink_) return;
    try {
        Watch(line);
    } catch (const ComError&) {
    }
}

void CCallList::LineDeleted(ISwitchboardLine* line)
{
    if (!connected_()) return;
    try {
        ComPtr<IUnknown> identity;
        if (!Identity(line, &identity)) return;
        auto found = lines_.find(identity.Get());
        if (found == lines_.end()) return;
        // Moved out before the erase, because the line and its cookie are still needed to
        // unadvise. Rows of calls on this line stay until their own deletion events.
        Watched watched = std::move(found->second);
        lines_.erase(found);
        Unadvise(watched.line.Get(), IidOf<ISwitchboardLinePrivateEventNotification>(), watched.cookie);
    } catch (const ComError&) {
    }
}

void CCallList::CallCreated(ISwitchboardCall* call, const SwitchboardCallInfo& info)
{
    if (!connected_() || !call) return;
    try {
        ComPtr<IUnknown> identity;
        Identity(call, &identity);
        // A repeated creation event leaves the existing row and its start time as they are.
        if (rows_.count(identity.Get())) return;
        auto row = std::make_unique<CCallRow>(call, info, now_());
        CCallRow* shown = row.get();
        // The row holds the call, so the identity stays that of a live object.
        rows_[identity.Get()] = std::move(row);
        // Both containers hold the row before the view is told, so the view can already find it
        // through Row and Rows.
        order_.push_back(shown);
        if (view_) view_->RowAdded(*shown);
    } catch (const ComError&) {
    }
}

template <class F>
void CCallList::Update(ISwitchboardCall* call, F&& change)
{
    if (!connected_()) return;
    try {
        CCallRow* row = Row(call);
        // Only CallCreated makes rows; a change to a call without one is ignored.
        if (!row) return;
        change(*row);
        if (view_) view_->RowChanged(*row);
    } catch (const ComError&) {
    }
}

void CCallList::CallDeleted(ISwitchboardCall* call)
{
    if (!connected_()) return;
    CCallRow* row = Row(call);
    if (!row) return;
    // The row leaves the order first, is then shown to the view while still alive, and is
    // destroyed last by the erase from rows_.
    order_.erase(std::find(order_.begin(), order_.end(), row));
    if (view_) view_->RowRemoving(*row);
    // The key is queried again because Row returns only the row. Holding it here keeps the call's
    // identity valid while the row releases its own reference.
    ComPtr<IUnknown> identity;
    (void)call->QueryInterface(IID_IUnknown, identity.PutVoid());
    rows_.erase(identity.Get());
}

void CCallList::CallStateChanged(ISwitchboardCall* call, CCR_STATE state, long operations)
{
    Update(call, [&](CCallRow& row) { row.SetState(state, operations); });
}

void CCallList::CallHubChanged(ISwitchboardCall* call, ISwitchboardCallHub* hub, long id)
{
    Update(call, [&](CCallRow& row) { row.SetHub(hub, id); });
}

void CCallList::ConnectedIDChanged(ISwitchboardCall* call, std::u16string_view id, std::u16string_view name)
{
    Update(call, [&](CCallRow& row) { row.SetConnected(id, name); });
}

} // namespace KELvo::ServerConsole
