// The settings object: the record loaded once from the first source that holds a stored
// text, changed member by member, written back by ApplyChanges.
#include "Components/Acd/Common/DncManagerLookup.h"
#include "Components/Acd/Outbound/CampaignPlanner/CampaignObjects.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Platform/Com/SafeArray.h"

namespace KELvo::Outbound::Planner {

using namespace Platform;

namespace {

// Reads, edits and stores the dialling settings of a request, a campaign or the distributor-wide
// defaults. The constructor parses one stored text into s_ and corrects it from the queue; after
// that the plain getters and setters touch only memory, and setters whose values live in the text
// also raise changed_. ApplyChanges carries the result out: outgoing scenario and queue type
// first, then the formatted text, then the schedule. Start, end and recurrence are not kept in s_
// at all but pass straight to the bound activation object. Calls that leave the process memory run
// in Boundary under the asServer_ flag, while the redial table needs only ComBoundary.
constexpr char16_t kCampaignProperties[] = u"CampaignProperties";

// The stored text of one source; none when the property cannot be read or is empty. A value
// that does not convert to a string raises.
template <class Source>
std::optional<Bstr> StoredText(Source* source)
{
    // A null source counts as one without a text, so callers can pass whatever part of a binding
    // they have and fall through to the next.
    if (!source) return std::nullopt;
    Variant value;
    // A failed read is treated like a missing property. The search then moves on to the next
    // source instead of failing the whole load.
    if (FAILED(source->get_Property(Bstr(kCampaignProperties), &value)) || value.IsEmpty() || value.IsNull())
        return std::nullopt;
    Variant text;
    CheckComResult(ChangeType(text, value, VT_BSTR));
    // An empty text also means "nothing stored here"; otherwise it would hide the settings of the
    // sources after it.
    if (text.Str().View().empty()) return std::nullopt;
    return text.Str();
}

// The application phone number from the queue's outgoing scenario (step A) and predictive
// dialling only on a predictive queue (step B).
void CompleteFromQueue(IACDQueue* queue, CCampaignSettings& s)
{
    // Whatever number the parsed text carried is dropped: the queue's scenario property is the one
    // source, and without a queue or a readable scenario the number stays empty.
    s.application = Bstr(u"");
    if (!queue) return;
    Variant scenario;
    if (SUCCEEDED(queue->get_Property(Bstr(u"QueueOutgoingScenario"), &scenario)) && !scenario.IsEmpty() &&
        !scenario.IsNull()) {
        Variant text;
        // A scenario that does not convert to a string is ignored, unlike a settings text, whose
        // failed conversion raises in StoredText.
        if (SUCCEEDED(ChangeType(text, scenario, VT_BSTR))) s.application = text.Str();
    }
    // The stored mode must agree with the queue's real type. For example, a text saying predictive
    // on a queue of type Outbound is read as progressive. If the type cannot be read, the mode
    // stays predictive.
    if (s.dialingMode == OCM_DM_PREDICTIVE) {
        ACDQueueType type = ACDQueueType_Inbound;
        if (SUCCEEDED(queue->get_QueueType(&type)) && type != ACDQueueType_OutboundPredictive)
            s.dialingMode = OCM_DM_PROGRESSIVE;
    }
}

// Guards the index into the redial table. The value comes from a COM caller and may be any
// integer, so both ends are tested; OCM_ATTEMPT_RESULT_LAST itself is a valid row.
bool ValidResult(DialingAttemptResult result) { return result >= 0 && result <= OCM_ATTEMPT_RESULT_LAST; }

// Lets the string getters hand out an empty string where the record holds a null one.
Bstr NotNull(const Bstr& b) { return b.IsNull() ? Bstr(u"") : b; }

} // namespace

// The sources run from the most specific to the most general, and the first text found supplies
// everything; texts are not merged. The result is the text as parsed: the corrections from the
// queue that the settings object makes are not applied here. When nothing is found, out is left as
// the caller set it up.
bool LoadStoredSettings(IACDCustomerSession* session, IACDQueue* queue, IACDConnection* connection,
                        CCampaignSettings& out)
{
    std::optional<Bstr> text = StoredText(session);
    if (!text) text = StoredText(queue);
    if (!text) text = StoredText(connection);
    if (!text) return false;
    ParseCampaignSettings(*text, out, AbsentName::ReadsEmpty);
    return true;
}

std::vector<ComPtr<ZEZOutboundDNCList>> ResolveDncLists(const CCampaignSettings& settings)
{
    ComPtr<ZEZOutboundDNCListManager> manager = FindDncListManager();
    // Without a manager no identifier can be resolved, so this raises rather than returning an
    // empty result that would look like "no lists chosen".
    if (!manager) ThrowComError(E_POINTER);
    std::vector<ComPtr<ZEZOutboundDNCList>> lists;
    for (const std::u16string& id : settings.doNotCall) {
        ComPtr<ZEZOutboundDNCList> list;
        // An identifier the manager does not return a list for is skipped without an error, so the
        // result can be shorter than settings.doNotCall. With three identifiers stored and one
        // unknown, two lists come back; the unknown one stays in the settings.
        if (SUCCEEDED(manager->GetListByID(Bstr(id), list.Put())) && list) lists.push_back(std::move(list));
    }
    return lists;
}

// Follows the same source order as LoadStoredSettings, but needs to know which source answered,
// because the corrections differ. Parse errors leave the constructor as exceptions, so the code
// that creates the object must run inside a boundary. The corrections do not raise changed_:
// loading alone never causes the text to be written back.
COutboundCampaignProperties::COutboundCampaignProperties(Binding binding, bool asServer)
    : b_(std::move(binding)), asServer_(asServer)
{
    // A request's own text is still completed from its queue, since the application number and the
    // queue type belong to the queue and not to the session.
    if (auto text = StoredText(b_.session.Get())) {
        ParseCampaignSettings(*text, s_, AbsentName::ReadsEmpty);
        CompleteFromQueue(b_.queue.Get(), s_);
    } else if (auto queueText = StoredText(b_.queue.Get())) {
        ParseCampaignSettings(*queueText, s_, AbsentName::ReadsEmpty);
        CompleteFromQueue(b_.queue.Get(), s_);
    } else if (auto defaults = StoredText(b_.connection.Get())) {
        ParseCampaignSettings(*defaults, s_, AbsentName::ReadsEmpty);
        // The defaults are tied to no particular queue whose type could allow predictive dialling,
        // so the mode is lowered to progressive. With no text anywhere, s_ simply keeps the
        // initial values of CCampaignSettings.
        if (s_.dialingMode == OCM_DM_PREDICTIVE) s_.dialingMode = OCM_DM_PROGRESSIVE;
    }
}

HRESULT COutboundCampaignProperties::InterfaceSupportsErrorInfo(const IID& riid)
{
    return riid == IidOf<ZEZOutboundCampaignProperties>() ? S_OK : S_FALSE;
}

// Common tail of the getters that answer from s_. T is deduced from both arguments, so the value
// must have exactly the type the pointer points to; this is why some callers cast first.
template <class T>
HRESULT COutboundCampaignProperties::Get(T* out, T value)
{
    if (!out) return E_INVALIDARG;
    *out = value;
    return S_OK;
}

// Common path of the setters whose value is stored in the settings text. The flag goes up even if
// the new value equals the old one, and no range is checked. A setter that bypasses this must
// raise changed_ itself, or ApplyChanges will not store its value.
HRESULT COutboundCampaignProperties::Set(const std::function<void()>& change)
{
    change();
    changed_ = true;
    return S_OK;
}

// Reads one cell of the redial table: result picks the row and the member pointer picks the
// column. get_BusyAttempts and GetMaxAttemptsCount(OCM_ATTEMPT_RESULT_BUSY) therefore read the
// same number.
HRESULT COutboundCampaignProperties::Rule(DialingAttemptResult result, std::int32_t CRedialRule::*field,
                                          std::int32_t* out)
{
    if (!out) return E_INVALIDARG;
    return ComBoundary([&] {
        // The throw becomes an E_FAIL with this description for the caller; it must come before
        // the indexing below.
        if (!ValidResult(result)) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - result <=OCM_ATTEMPT_RESULT_LAST"));
        *out = s_.redial[static_cast<std::size_t>(result)].*field;
    });
}

// The writing counterpart of Rule. An invalid result throws before anything is stored, so neither
// the table nor changed_ is altered.
HRESULT COutboundCampaignProperties::SetRule(DialingAttemptResult result, std::int32_t CRedialRule::*field,
                                             std::int32_t value)
{
    return ComBoundary([&] {
        if (!ValidResult(result)) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - result <=OCM_ATTEMPT_RESULT_LAST"));
        s_.redial[static_cast<std::size_t>(result)].*field = value;
        changed_ = true;
    });
}

// Gateway to the activation object for the schedule members. Properties bound without one answer
// E_NOTIMPL. Values written through here go to that object at once and neither enter s_ nor raise
// changed_; ApplyChanges calls its Change only when s_.scheduled is 1.
HRESULT COutboundCampaignProperties::Schedule(const std::function<HRESULT(IActivationTime*)>& call)
{
    if (!b_.activation) return E_NOTIMPL;
    return Boundary(asServer_, [&] { CheckComResult(call(b_.activation.Get())); });
}

// The order matters: the queue type step may still alter the dialling mode, so it has to precede
// the formatting of the text. The steps are separate writes with no rollback; if a later one
// fails, the earlier ones remain in place and the call returns the error.
HRESULT COutboundCampaignProperties::ApplyChanges()
{
    return Boundary(asServer_, [&] {
        // Written whether or not changed_ is set, because the number is kept in the queue's own
        // property. An empty number is not written, so setting it to empty leaves the queue's
        // scenario as it was.
        if (b_.queue && !s_.application.IsNull() && !s_.application.View().empty()) {
            const Variant scenario(s_.application);
            CheckComResult(b_.queue->put_Property(Bstr(u"QueueOutgoingScenario"), &scenario));
        }
        VARIANT_BOOL personal = VARIANT_FALSE;
        // If the queue cannot tell whether it is personal, its type is left alone and the
        // remaining steps go on.
        if (b_.queue && SUCCEEDED(b_.queue->get_Personal(&personal))) {
            if (!personal) {
                // The queue type has only two outbound kinds, so preview and progressive both map
                // to ACDQueueType_Outbound; the finer distinction survives only in the settings
                // text.
                CheckComResult(b_.queue->put_QueueType(s_.dialingMode == OCM_DM_PREDICTIVE ? ACDQueueType_OutboundPredictive
                                                                                           : ACDQueueType_Outbound));
            } else if (s_.dialingMode == OCM_DM_PREDICTIVE) {
                // A personal queue keeps its type, so predictive dialling is lowered to
                // progressive. Raising changed_ makes sure the corrected mode is stored even if
                // nothing else was edited.
                s_.dialingMode = OCM_DM_PROGRESSIVE;
                changed_ = true;
            }
        }
        if (changed_) {
            const Variant text(FormatCampaignSettings(s_));
            // The text goes to the most specific object bound, not to the one it was loaded from.
            // A request that was showing its campaign's settings gets a text of its own here, and
            // from then on no longer follows the campaign's text.
            if (b_.session) {
                ComPtr<IACDProperties> properties;
                CheckComResult(b_.session->get_Properties(properties.Put()));
                if (!properties) ThrowComError(E_POINTER);
                // For a session the text is set through its property set as a persistent property
                // and takes a separate ApplyChanges on that set; queue and connection take it in
                // one put_Property.
                CheckComResult(properties->SetProperty(Bstr(kCampaignProperties), ACDPropType_Persistent, &text));
                CheckComResult(properties->ApplyChanges());
            } else if (b_.queue) {
                CheckComResult(b_.queue->put_Property(Bstr(kCampaignProperties), &text));
            } else if (b_.connection) {
                CheckComResult(b_.connection->put_Property(Bstr(kCampaignProperties), &text));
            }
        }
        // put_IsScheduled leaves 1 for on and 2 for off; with another value the activation object
        // is not touched. On commits the times and recurrence set through Schedule, off clears
        // them.
        if (b_.activation && s_.scheduled == 1) CheckComResult(b_.activation->Change());
        else if (b_.activation && s_.scheduled == 2) CheckComResult(b_.activation->Clear());
    });
}

HRESULT COutboundCampaignProperties::get_ApplicationPhoneNumber(Bstr* p) { return Get(p, NotNull(s_.application)); }
// Does not go through Set: ApplyChanges writes the number to the queue regardless of changed_, so
// a new number alone does not cause the settings text to be rewritten.
HRESULT COutboundCampaignProperties::put_ApplicationPhoneNumber(const Bstr& v)
{
    s_.application = v;
    return S_OK;
}
HRESULT COutboundCampaignProperties::get_InitialPriority(std::int32_t* p) { return Get(p, s_.initialPriority); }
HRESULT COutboundCampaignProperties::put_InitialPriority(std::int32_t v) { return Set([&] { s_.initialPriority = v; }); }
HRESULT COutboundCampaignProperties::get_ConnectedPriority(std::int32_t* p) { return Get(p, s_.connectedPriority); }
HRESULT COutboundCampaignProperties::put_ConnectedPriority(std::int32_t v) { return Set([&] { s_.connectedPriority = v; }); }

// The pointer is tested before the activation object, here and in the other schedule getters: a
// null pointer gives E_INVALIDARG even where a valid one would give E_NOTIMPL.
HRESULT COutboundCampaignProperties::get_StartTime(DATE* p)
{
    if (!p) return E_INVALIDARG;
    return Schedule([&](IActivationTime* a) { return a->get_StartTime(p); });
}
HRESULT COutboundCampaignProperties::put_StartTime(DATE v)
{
    return Schedule([&](IActivationTime* a) { return a->put_StartTime(v); });
}
HRESULT COutboundCampaignProperties::get_EndTime(DATE* p)
{
    if (!p) return E_INVALIDARG;
    return Schedule([&](IActivationTime* a) { return a->get_EndTime(p); });
}
HRESULT COutboundCampaignProperties::put_EndTime(DATE v)
{
    return Schedule([&](IActivationTime* a) { return a->put_EndTime(v); });
}
HRESULT COutboundCampaignProperties::get_RecurrenceType(std::int32_t* p)
{
    if (!p) return E_INVALIDARG;
    return Schedule([&](IActivationTime* a) {
        // The activation object works with its own enumeration, so the value is fetched into a
        // local and converted. The caller's variable is written only on success.
        ActivationTimeRecurrenceType type{};
        const HRESULT hr = a->get_RecurrenceType(&type);
        if (SUCCEEDED(hr)) *p = static_cast<std::int32_t>(type);
        return hr;
    });
}
HRESULT COutboundCampaignProperties::put_RecurrenceType(std::int32_t v)
{
    // The number is cast without a range check here; the activation object receives whatever the
    // caller passed.
    return Schedule([&](IActivationTime* a) { return a->put_RecurrenceType(static_cast<ActivationTimeRecurrenceType>(v)); });
}
HRESULT COutboundCampaignProperties::get_RecurrenceFlags(std::int32_t* p)
{
    if (!p) return E_INVALIDARG;
    return Schedule([&](IActivationTime* a) { return a->get_RecurrenceFlags(p); });
}
HRESULT COutboundCampaignProperties::put_RecurrenceFlags(std::int32_t v)
{
    return Schedule([&](IActivationTime* a) { return a->put_RecurrenceFlags(v); });
}
HRESULT COutboundCampaignProperties::get_RecurrencePeriod(std::int32_t* p)
{
    if (!p) return E_INVALIDARG;
    return Schedule([&](IActivationTime* a) { return a->get_RecurrencePeriod(p); });
}
HRESULT COutboundCampaignProperties::put_RecurrencePeriod(std::int32_t v)
{
    return Schedule([&](IActivationTime* a) { return a->put_RecurrencePeriod(v); });
}

// The Busy and NoAnswer members from here on are fixed-row shortcuts into the redial table. They
// share their cells with the members that take a DialingAttemptResult, so a change through one
// shows at once through the other.
HRESULT COutboundCampaignProperties::get_BusyRedialTimeout(std::int32_t* p)
{
    return Rule(OCM_ATTEMPT_RESULT_BUSY, &CRedialRule::redialTimeout, p);
}
HRESULT COutboundCampaignProperties::put_BusyRedialTimeout(std::int32_t v)
{
    return SetRule(OCM_ATTEMPT_RESULT_BUSY, &CRedialRule::redialTimeout, v);
}
HRESULT COutboundCampaignProperties::get_NoAnswerRedialTimeout(std::int32_t* p)
{
    return Rule(OCM_ATTEMPT_RESULT_NOANSWER, &CRedialRule::redialTimeout, p);
}
HRESULT COutboundCampaignProperties::put_NoAnswerRedialTimeout(std::int32_t v)
{
    return SetRule(OCM_ATTEMPT_RESULT_NOANSWER, &CRedialRule::redialTimeout, v);
}
HRESULT COutboundCampaignProperties::get_NoAnswerAttempts(std::int32_t* p)
{
    return Rule(OCM_ATTEMPT_RESULT_NOANSWER, &CRedialRule::attempts, p);
}
HRESULT COutboundCampaignProperties::put_NoAnswerAttempts(std::int32_t v)
{
    return SetRule(OCM_ATTEMPT_RESULT_NOANSWER, &CRedialRule::attempts, v);
}
HRESULT COutboundCampaignProperties::get_BusyAttempts(std::int32_t* p)
{
    return Rule(OCM_ATTEMPT_RESULT_BUSY, &CRedialRule::attempts, p);
}
HRESULT COutboundCampaignProperties::put_BusyAttempts(std::int32_t v)
{
    return SetRule(OCM_ATTEMPT_RESULT_BUSY, &CRedialRule::attempts, v);
}
HRESULT COutboundCampaignProperties::get_DailyNoAnswerAttempts(std::int32_t* p)
{
    return Rule(OCM_ATTEMPT_RESULT_NOANSWER, &CRedialRule::dailyAttempts, p);
}
HRESULT COutboundCampaignProperties::put_DailyNoAnswerAttempts(std::int32_t v)
{
    return SetRule(OCM_ATTEMPT_RESULT_NOANSWER, &CRedialRule::dailyAttempts, v);
}
HRESULT COutboundCampaignProperties::get_FirstDayNoAnswerAttempts(std::int32_t* p)
{
    return Rule(OCM_ATTEMPT_RESULT_NOANSWER, &CRedialRule::firstDayAttempts, p);
}
HRESULT COutboundCampaignProperties::put_FirstDayNoAnswerAttempts(std::int32_t v)
{
    return SetRule(OCM_ATTEMPT_RESULT_NOANSWER, &CRedialRule::firstDayAttempts, v);
}
HRESULT COutboundCampaignProperties::get_BusyPriorityDecrement(std::int32_t* p)
{
    return Rule(OCM_ATTEMPT_RESULT_BUSY, &CRedialRule::priorityDecrement, p);
}
HRESULT COutboundCampaignProperties::put_BusyPriorityDecrement(std::int32_t v)
{
    return SetRule(OCM_ATTEMPT_RESULT_BUSY, &CRedialRule::priorityDecrement, v);
}
HRESULT COutboundCampaignProperties::get_NoAnswerPriorityDecrement(std::int32_t* p)
{
    return Rule(OCM_ATTEMPT_RESULT_NOANSWER, &CRedialRule::priorityDecrement, p);
}
HRESULT COutboundCampaignProperties::put_NoAnswerPriorityDecrement(std::int32_t v)
{
    return SetRule(OCM_ATTEMPT_RESULT_NOANSWER, &CRedialRule::priorityDecrement, v);
}
HRESULT COutboundCampaignProperties::get_DailyBusyAttempts(std::int32_t* p)
{
    return Rule(OCM_ATTEMPT_RESULT_BUSY, &CRedialRule::dailyAttempts, p);
}
HRESULT COutboundCampaignProperties::put_DailyBusyAttempts(std::int32_t v)
{
    return SetRule(OCM_ATTEMPT_RESULT_BUSY, &CRedialRule::dailyAttempts, v);
}
HRESULT COutboundCampaignProperties::get_FirstDayBusyAttempts(std::int32_t* p)
{
    return Rule(OCM_ATTEMPT_RESULT_BUSY, &CRedialRule::firstDayAttempts, p);
}
HRESULT COutboundCampaignProperties::put_FirstDayBusyAttempts(std::int32_t v)
{
    return SetRule(OCM_ATTEMPT_RESULT_BUSY, &CRedialRule::firstDayAttempts, v);
}

HRESULT COutboundCampaignProperties::get_PreviewTimeout(std::int32_t* p) { return Get(p, s_.previewTimeout); }
HRESULT COutboundCampaignProperties::put_PreviewTimeout(std::int32_t v) { return Set([&] { s_.previewTimeout = v; }); }

// Preview has no flag of its own; it is one value of the dialling mode, so this and
// get_DialingMode cannot disagree.
HRESULT COutboundCampaignProperties::get_PreviewModeEnabled(VARIANT_BOOL* p)
{
    return Get(p, s_.dialingMode == OCM_DM_PREVIEW ? VARIANT_TRUE : VARIANT_FALSE);
}
HRESULT COutboundCampaignProperties::put_PreviewModeEnabled(VARIANT_BOOL v)
{
    return Set([&] {
        // Switching preview on replaces any mode. Switching it off acts only when preview is the
        // current mode, so a predictive campaign stays predictive. The mode before preview is not
        // remembered: predictive, then on, then off, ends as progressive.
        if (v) s_.dialingMode = OCM_DM_PREVIEW;
        else if (s_.dialingMode == OCM_DM_PREVIEW) s_.dialingMode = OCM_DM_PROGRESSIVE;
    });
}

// Reports the activation object's actual state, not the pending wish in s_.scheduled. After
// put_IsScheduled the old answer can therefore remain until ApplyChanges has run.
HRESULT COutboundCampaignProperties::get_IsScheduled(VARIANT_BOOL* p)
{
    if (!p) return E_INVALIDARG;
    return Schedule([&](IActivationTime* a) {
        VARIANT_BOOL empty = VARIANT_TRUE;
        const HRESULT hr = a->get_IsEmpty(&empty);
        if (SUCCEEDED(hr)) *p = empty ? VARIANT_FALSE : VARIANT_TRUE;
        return hr;
    });
}
HRESULT COutboundCampaignProperties::put_IsScheduled(VARIANT_BOOL v)
{
    if (!b_.activation) return E_NOTIMPL;
    // Only notes the wish; nothing reaches the activation object until ApplyChanges, which acts on
    // 1 or 2 even when changed_ is not set.
    s_.scheduled = v ? 1 : 2;
    return S_OK;
}
HRESULT COutboundCampaignProperties::GetNextStartTime(DATE base, DATE* p)
{
    if (!p) return E_INVALIDARG;
    return Schedule([&](IActivationTime* a) { return a->GetNextStartTime(base, p); });
}
HRESULT COutboundCampaignProperties::GetNextEndTime(DATE base, DATE* p)
{
    if (!p) return E_INVALIDARG;
    return Schedule([&](IActivationTime* a) { return a->GetNextEndTime(base, p); });
}
HRESULT COutboundCampaignProperties::IsInSchedule(DATE base, VARIANT_BOOL* p)
{
    if (!p) return E_INVALIDARG;
    return Schedule([&](IActivationTime* a) { return a->IsInActivationPeriod(base, p); });
}

HRESULT COutboundCampaignProperties::get_PhoneNumberPrefix(Bstr* p) { return Get(p, NotNull(s_.prefix)); }
// The value is stored as given, null included; the getter is what turns null into empty.
HRESULT COutboundCampaignProperties::put_PhoneNumberPrefix(const Bstr& v) { return Set([&] { s_.prefix = v; }); }
HRESULT COutboundCampaignProperties::get_CallerID(Bstr* p) { return Get(p, NotNull(s_.callerId)); }
HRESULT COutboundCampaignProperties::put_CallerID(const Bstr& v) { return Set([&] { s_.callerId = v; }); }
HRESULT COutboundCampaignProperties::get_CallerIDName(Bstr* p) { return Get(p, NotNull(s_.callerIdName)); }
HRESULT COutboundCampaignProperties::put_CallerIDName(const Bstr& v) { return Set([&] { s_.callerIdName = v; }); }
HRESULT COutboundCampaignProperties::get_NoAnswerTimeout(std::int32_t* p) { return Get(p, s_.noAnswerTimeout); }
HRESULT COutboundCampaignProperties::put_NoAnswerTimeout(std::int32_t v) { return Set([&] { s_.noAnswerTimeout = v; }); }
HRESULT COutboundCampaignProperties::get_DialingMode(OCM_DialingMode* p)
{
    return Get(p, static_cast<OCM_DialingMode>(s_.dialingMode));
}
// Accepts any mode, without a check against the queue. ApplyChanges settles it: predictive turns
// an ordinary queue into an OutboundPredictive one, and on a personal queue falls back to
// progressive.
HRESULT COutboundCampaignProperties::put_DialingMode(OCM_DialingMode v)
{
    return Set([&] { s_.dialingMode = static_cast<std::int32_t>(v); });
}
HRESULT COutboundCampaignProperties::get_PlayCallProgressTone(VARIANT_BOOL* p)
{
    // The tone reads as on only in the two modes named here. With the stored flag true, a change
    // to predictive makes this answer false, and a change back to progressive makes it true again,
    // since the flag itself is not altered.
    const bool tone =
        s_.playCallProgressTone && (s_.dialingMode == OCM_DM_PROGRESSIVE || s_.dialingMode == OCM_DM_PREVIEW);
    return Get(p, tone ? VARIANT_TRUE : VARIANT_FALSE);
}
HRESULT COutboundCampaignProperties::put_PlayCallProgressTone(VARIANT_BOOL v)
{
    // Any nonzero value counts as true, not just VARIANT_TRUE.
    return Set([&] { s_.playCallProgressTone = v != VARIANT_FALSE; });
}
// The rate is held in the record's predictiveIntensity member; look for that name when tracing it
// through the settings text.
HRESULT COutboundCampaignProperties::get_RequiredOccupancyRate(std::int32_t* p) { return Get(p, s_.predictiveIntensity); }
HRESULT COutboundCampaignProperties::put_RequiredOccupancyRate(std::int32_t v)
{
    return Set([&] { s_.predictiveIntensity = v; });
}
HRESULT COutboundCampaignProperties::get_MaxAbandonedRate(std::int32_t* p) { return Get(p, s_.maxAbandonedRate); }
HRESULT COutboundCampaignProperties::put_MaxAbandonedRate(std::int32_t v) { return Set([&] { s_.maxAbandonedRate = v; }); }

// The members taking a result, from here to SetPriorityDecrement, cover every row of the table,
// including results that have no named shortcut. A result outside the range is answered with
// E_FAIL by Rule or SetRule.
HRESULT COutboundCampaignProperties::GetMaxAttemptsCount(DialingAttemptResult r, std::int32_t* p)
{
    return Rule(r, &CRedialRule::attempts, p);
}
HRESULT COutboundCampaignProperties::SetMaxAttemptsCount(DialingAttemptResult r, std::int32_t v)
{
    return SetRule(r, &CRedialRule::attempts, v);
}
HRESULT COutboundCampaignProperties::GetMaxDailyAttemptsCount(DialingAttemptResult r, std::int32_t* p)
{
    return Rule(r, &CRedialRule::dailyAttempts, p);
}
HRESULT COutboundCampaignProperties::SetMaxDailyAttemptsCount(DialingAttemptResult r, std::int32_t v)
{
    return SetRule(r, &CRedialRule::dailyAttempts, v);
}
HRESULT COutboundCampaignProperties::GetMaxFirstDayAttemptsCount(DialingAttemptResult r, std::int32_t* p)
{
    return Rule(r, &CRedialRule::firstDayAttempts, p);
}
HRESULT COutboundCampaignProperties::SetMaxFirstDayAttemptsCount(DialingAttemptResult r, std::int32_t v)
{
    return SetRule(r, &CRedialRule::firstDayAttempts, v);
}
HRESULT COutboundCampaignProperties::GetRedialTimeout(DialingAttemptResult r, std::int32_t* p)
{
    return Rule(r, &CRedialRule::redialTimeout, p);
}
HRESULT COutboundCampaignProperties::SetRedialTimeout(DialingAttemptResult r, std::int32_t v)
{
    return SetRule(r, &CRedialRule::redialTimeout, v);
}
HRESULT COutboundCampaignProperties::GetPriorityDecrement(DialingAttemptResult r, std::int32_t* p)
{
    return Rule(r, &CRedialRule::priorityDecrement, p);
}
HRESULT COutboundCampaignProperties::SetPriorityDecrement(DialingAttemptResult r, std::int32_t v)
{
    return SetRule(r, &CRedialRule::priorityDecrement, v);
}

HRESULT COutboundCampaignProperties::get_MaxAgentAnswerWaitTime(std::int32_t* p)
{
    return Get(p, s_.maxAgentAnswerWaitTime);
}
HRESULT COutboundCampaignProperties::put_MaxAgentAnswerWaitTime(std::int32_t v)
{
    return Set([&] { s_.maxAgentAnswerWaitTime = v; });
}
HRESULT COutboundCampaignProperties::get_EnableMultiDial(VARIANT_BOOL* p)
{
    return Get(p, s_.multiDial ? VARIANT_TRUE : VARIANT_FALSE);
}
HRESULT COutboundCampaignProperties::put_EnableMultiDial(VARIANT_BOOL v)
{
    return Set([&] { s_.multiDial = v != VARIANT_FALSE; });
}

// Resolved through the list manager on each call, so lists added or removed on this object show up
// before ApplyChanges.
HRESULT COutboundCampaignProperties::get_dncLists(Variant* p)
{
    if (!p) return E_INVALIDARG;
    return Boundary(asServer_, [&] {
        const auto lists = ResolveDncLists(s_);
        // Sized from the resolved lists, not from the stored identifiers, so there are no empty
        // slots; with no lists the caller gets an array of length zero.
        SafeArray array(VT_VARIANT, static_cast<ULONG>(lists.size()));
        for (std::size_t i = 0; i < lists.size(); ++i)
            CheckComResult(array.Put({static_cast<LONG>(i)}, Variant(static_cast<IDispatch*>(lists[i].Get()))));
        *p = Variant::FromArray(std::move(array));
    });
}

// Keeps only the list's identifier, not the object. Adding a list twice leaves one entry, though
// changed_ is raised both times.
HRESULT COutboundCampaignProperties::AddDNCList(ZEZOutboundDNCList* list)
{
    if (!list) return E_INVALIDARG;
    return Boundary(asServer_, [&] {
        Bstr id;
        CheckComResult(list->get_ID(&id));
        s_.doNotCall.insert(std::u16string(id.View()));
        changed_ = true;
    });
}

// Matches by identifier, so any object for the same list will do. Removing a list that was not
// there succeeds and still raises changed_.
HRESULT COutboundCampaignProperties::RemoveDNCList(ZEZOutboundDNCList* list)
{
    if (!list) return E_INVALIDARG;
    return Boundary(asServer_, [&] {
        Bstr id;
        CheckComResult(list->get_ID(&id));
        s_.doNotCall.erase(std::u16string(id.View()));
        changed_ = true;
    });
}

} // namespace KELvo::Outbound::Planner
