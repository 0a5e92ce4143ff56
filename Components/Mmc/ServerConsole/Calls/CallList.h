// The live list of the calls on the virtual PBX's lines, without its window: one row per
// call, made by the call's creation event and changed only by its events, with the column
// texts kept preformatted; the kinds of lines watched (the display flags); the two sinks that
// turn the virtual PBX's events into calls of the list; and the subscription that advises
// them. GUI thread only: the node hands every event to this thread in arrival order.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Variant.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::ServerConsole {

// The state's name, the same in every language; "Unrecognized state (%x)" for a value that
// is no state.
std::u16string CallStateText(long state);
// "days,hh:mm:ss" of the seconds (string 402); a negative count shows as 0.
std::u16string CallDurationText(std::int64_t seconds);
// The time of day of a local DATE in the locale's long time format (LC_TIME).
std::u16string StartTimeText(Platform::DATE start);

// Which kinds of lines are watched: bit 0 internal, 1 external, 2 virtual lines.
inline constexpr char16_t kDisplayFlagsProperty[] = u"Current Calls display flags";
inline constexpr std::int32_t kAllLines = -1;
// The stored value: a VT_I4 is taken with all its bits, anything else (absent included)
// watches every kind.
std::int32_t DisplayFlagsFromValue(const Platform::Variant& value);
// A line of a kind outside 0..2 is always watched.
bool WatchesLineKind(std::int32_t flags, long kind);
// The flags the filter page writes: its three boxes, every other bit cleared.
std::int32_t DisplayFlagsFromBoxes(bool internal, bool external, bool virtualLines);

inline constexpr int kCallColumnCount = 16;
// The columns' header strings (405..420) and widths; kHiddenColumn is shown only on request.
inline constexpr int kHiddenColumn = -1;
struct CallColumn {
    unsigned header;
    int width;
};
extern const std::array<CallColumn, kCallColumnCount> kCallColumns;

inline constexpr unsigned kDisconnectCommand = 32787, kTransferCommand = 32788, kHoldCommand = 32789;

// One command's state in the row's menu: enabled, and the text string that replaces the
// menu's own (0 keeps it).
struct CallCommandState {
    bool enabled = false;
    unsigned text = 0;
};

// A row: the record the creation event carried, the call, and the texts shown.
class CCallRow {
public:
    // now: the local time; the call began the record's duration before it.
    CCallRow(ISwitchboardCall* call, const SwitchboardCallInfo& info, Platform::DATE now);
    ~CCallRow();
    CCallRow(const CCallRow&) = delete;
    CCallRow& operator=(const CCallRow&) = delete;

    ISwitchboardCall* Call() const { return call_.Get(); }
    const SwitchboardCallInfo& Info() const { return info_; }
    Platform::DATE Start() const { return start_; }
    // The column's text; empty for an index outside the columns.
    std::u16string ColumnText(int column) const;
    CallCommandState CommandState(unsigned command) const;

    void SetState(CCR_STATE state, long operations);
    void SetHub(ISwitchboardCallHub* hub, long id);
    void SetConnected(std::u16string_view id, std::u16string_view name);
    // Recomputes the duration; true when its text changed.
    bool SetNow(Platform::DATE now);

private:
    Platform::ComPtr<ISwitchboardCall> call_;
    SwitchboardCallInfo info_{};
    Platform::DATE start_;
    std::u16string lineName_, startText_, stateText_, hubText_, durationText_;
};

// What shows the rows: each change is told once, after it was made.
class ICallListView {
public:
    virtual ~ICallListView() = default;
    virtual void RowAdded(CCallRow& row) = 0;
    virtual void RowChanged(CCallRow& row) = 0;
    // The row is destroyed when this returns.
    virtual void RowRemoving(CCallRow& row) = 0;
};

// The targets the sinks call.
class ISwitchboardCallListTarget {
public:
    virtual ~ISwitchboardCallListTarget() = default;
    virtual void CallCreated(ISwitchboardCall* call, const SwitchboardCallInfo& info) = 0;
    virtual void CallDeleted(ISwitchboardCall* call) = 0;
    virtual void CallStateChanged(ISwitchboardCall* call, CCR_STATE state, long operations) = 0;
    virtual void CallHubChanged(ISwitchboardCall* call, ISwitchboardCallHub* hub, long id) = 0;
    virtual void ConnectedIDChanged(ISwitchboardCall* call, std::u16string_view id, std::u16string_view name) = 0;
};
class ISwitchboardLineListTarget {
public:
    virtual ~ISwitchboardLineListTarget() = default;
    virtual void Shutdown() = 0;
    virtual void LineCreated(ISwitchboardLine* line) = 0;
    virtual void LineDeleted(ISwitchboardLine* line) = 0;
};

// How the sinks hand an event to the list's thread: the call runs there, in the order posted.
// Without one they call the list at once.
using EventPoster = std::function<void(std::function<void()>)>;

// The sink advised on every watched line. A deleted call is first told as losing its hub
// and connected party and taking its final state, then as gone. Without a target (at the
// moment the event reaches the list's thread) every event is ignored.
class CLineEventSink final : public Platform::ComObject<CLineEventSink, ISwitchboardLinePrivateEventNotification,
                                                       Platform::Via<ISwitchboardLineEventNotification, ISwitchboardLinePrivateEventNotification>> {
public:
    void SetTarget(ISwitchboardCallListTarget* target) { target_ = target; }
    void SetPoster(EventPoster post) { post_ = std::move(post); }

    Platform::HRESULT OnShutdown() override { return Platform::S_OK; }
    Platform::HRESULT OnRingModeChanged(std::int32_t) override { return Platform::S_OK; }
    Platform::HRESULT OnStateChanged(SwitchboardLineState) override { return Platform::S_OK; }
    Platform::HRESULT OnIsBusyChanged(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    Platform::HRESULT OnDoNotDisturbChanged(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    Platform::HRESULT OnInitSwitchboardLine(std::int32_t, SwitchboardLineState, Platform::VARIANT_BOOL,
                                            Platform::VARIANT_BOOL) override
    {
        return Platform::S_OK;
    }
    Platform::HRESULT OnInitSwitchboardLinePrivate(std::int32_t, SwitchboardLineState, Platform::VARIANT_BOOL,
                                                   Platform::VARIANT_BOOL, Platform::VARIANT_BOOL) override
    {
        return Platform::S_OK;
    }
    Platform::HRESULT OnConfigurationChanged(const Platform::Bstr&, const Platform::Bstr&) override { return Platform::S_OK; }
    Platform::HRESULT OnForwardInfoChanged(ISwitchboardForwardInfo*) override { return Platform::S_OK; }
    Platform::HRESULT OnMessageWaitingChanged(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    Platform::HRESULT OnCallCreated(ISwitchboardCall* call, const SwitchboardCallInfo* info) override;
    Platform::HRESULT OnCallDeleted(ISwitchboardCall* call, CCR_STATE state) override;
    Platform::HRESULT OnAppSpecificChanged(ISwitchboardCall*, std::int32_t) override { return Platform::S_OK; }
    Platform::HRESULT OnConnectedIDChanged(ISwitchboardCall* call, const Platform::Bstr& id,
                                           const Platform::Bstr& name) override;
    Platform::HRESULT OnCallStateChanged(ISwitchboardCall* call, CCR_STATE state, std::int32_t operations) override;
    Platform::HRESULT OnCallHubChanged(ISwitchboardCall* call, ISwitchboardCallHub* hub, std::int32_t hubId,
                                       const Platform::Bstr& connectedId, const Platform::Bstr& connectedName) override;
    Platform::HRESULT OnIsMuteChanged(ISwitchboardCall*, Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    Platform::HRESULT OnTreatmentChanged(ISwitchboardCall*, SwitchboardCallTreatment) override { return Platform::S_OK; }
    Platform::HRESULT OnMonitorDigit(ISwitchboardCall*, std::uint8_t, SDT_MODE, std::int32_t) override
    {
        return Platform::S_OK;
    }
    Platform::HRESULT OnMonitorCustomTone(ISwitchboardCall*, std::int32_t, std::int32_t) override { return Platform::S_OK; }
    Platform::HRESULT OnGenerateComplete(ISwitchboardCall*, CE_REASON, std::int32_t, std::int32_t) override
    {
        return Platform::S_OK;
    }
    Platform::HRESULT OnMonitorMedia(ISwitchboardCall*, SwitchboardMediaType, std::int32_t) override
    {
        return Platform::S_OK;
    }

private:
    template <class F>
    void Deliver(F&& event);

    ISwitchboardCallListTarget* target_ = nullptr;
    EventPoster post_;
};

// The sink advised on the virtual PBX: lines created and deleted, in array order.
class CSwitchboardEventSink final : public Platform::ComObject<CSwitchboardEventSink, ISwitchboardEventNotification2> {
public:
    void SetTarget(ISwitchboardLineListTarget* target) { target_ = target; }
    void SetPoster(EventPoster post) { post_ = std::move(post); }
    Platform::HRESULT OnShutdown2() override;
    Platform::HRESULT OnLinesCreated(std::uint32_t count, ISwitchboardLine** lines) override;
    Platform::HRESULT OnLinesDeleted(std::uint32_t count, ISwitchboardLine** lines) override;

private:
    template <class F>
    void Deliver(F&& event);

    ISwitchboardLineListTarget* target_ = nullptr;
    EventPoster post_;
};

// The rows and the subscription. Events are applied only while connected() answers true;
// a failing call inside one is dropped with the event.
class CCallList final : public ISwitchboardCallListTarget, public ISwitchboardLineListTarget {
public:
    CCallList(std::function<bool()> connected, std::function<Platform::DATE()> now, std::int32_t flags);
    ~CCallList() override;
    CCallList(const CCallList&) = delete;
    CCallList& operator=(const CCallList&) = delete;

    void SetView(ICallListView* view) { view_ = view; }
    // Sinks made by the next Subscribe post their events through it.
    void SetPoster(EventPoster post) { post_ = std::move(post); }
    std::int32_t Flags() const { return flags_; }
    void SetFlags(std::int32_t flags) { flags_ = flags; }

    // Advises the line sink on every line of the kinds watched, then the PBX's sink. A
    // failure is raised; what was advised before it stays advised.
    void Subscribe(IVirtualPBX* pbx);
    // Unadvises everything (a PBX that went away refuses quietly); the rows stay.
    void Unsubscribe();
    // Destroys every row.
    void Clear();

    std::size_t RowCount() const { return rows_.size(); }
    // The row of the call, or null.
    CCallRow* Row(ISwitchboardCall* call) const;
    // The rows in the order they were made.
    std::vector<CCallRow*> Rows() const;
    std::size_t WatchedLines() const { return lines_.size(); }
    // The idle tick: every row's duration recomputed, the changed ones told.
    void Idle();

    ISwitchboardLinePrivateEventNotification* LineSink() const { return lineSink_.Get(); }
    ISwitchboardEventNotification2* PbxSink() const { return pbxSink_.Get(); }

    void CallCreated(ISwitchboardCall* call, const SwitchboardCallInfo& info) override;
    void CallDeleted(ISwitchboardCall* call) override;
    void CallStateChanged(ISwitchboardCall* call, CCR_STATE state, long operations) override;
    void CallHubChanged(ISwitchboardCall* call, ISwitchboardCallHub* hub, long id) override;
    void ConnectedIDChanged(ISwitchboardCall* call, std::u16string_view id, std::u16string_view name) override;

    void Shutdown() override {}
    void LineCreated(ISwitchboardLine* line) override;
    void LineDeleted(ISwitchboardLine* line) override;

private:
    void Watch(ISwitchboardLine* line);
    template <class F>
    void Update(ISwitchboardCall* call, F&& change);

    struct Watched {
        Platform::ComPtr<ISwitchboardLine> line;
        Platform::DWORD cookie = 0;
    };

    std::function<bool()> connected_;
    std::function<Platform::DATE()> now_;
    std::int32_t flags_;
    ICallListView* view_ = nullptr;
    EventPoster post_;
    Platform::ComPtr<CLineEventSink> lineSink_;
    Platform::ComPtr<CSwitchboardEventSink> pbxSink_;
    Platform::ComPtr<IVirtualPBX> pbx_;
    Platform::DWORD pbxCookie_ = 0;
    bool pbxAdvised_ = false;
    std::map<Platform::IUnknown*, Watched> lines_;
    std::map<Platform::IUnknown*, std::unique_ptr<CCallRow>> rows_;
    std::vector<CCallRow*> order_;
    bool inIdle_ = false;
};

} // namespace KELvo::ServerConsole
