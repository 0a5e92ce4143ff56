/*
 * Holds one user's rules in memory and serves them through three interfaces over the same m_rules.
 * Init parses the stored text into m_rules, the IDataObj methods read and edit them, and GetData
 * packs them into text again for the manager to store. For a call, Identify first chooses the
 * current policy and notes the time, and the other policy getters then answer from that state.
 * Transactions are a chain of cloned snapshots hanging from m_pPrevDataObjHandle. Methods that
 * touch this state go through Guarded, which holds the object's lock.
 */
#include "Components/ProfileStoreDataLayers/PersonalRulesData/DataObj.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/LocalTime.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/PersonalRulesErrors.h"
#include "Platform/Com/SafeArray.h"

#include <string>

namespace KELvo::PersonalRules {

using Platform::E_POINTER;
using Platform::S_FALSE;
using Platform::S_OK;
using Platform::VARIANT_FALSE;
using Platform::VARIANT_TRUE;

// Runs the body under m_lock and turns what it throws into the returned HRESULT. The lock has to
// be re-entrant: BeginTrans calls Clone from inside its own body, and Clone locks again.
template <class F>
HRESULT CDataObj::Guarded(F&& body)
{
    std::lock_guard guard(m_lock);
    return Platform::ComBoundary(std::forward<F>(body));
}

// Takes no lock itself, so call it only from a Guarded body. Its text has to be in the form Init
// reads, because Clone feeds it straight back.
Bstr CDataObj::Packed() const
{
    CProfileStorePacker packer;
    packer.Pack(m_rules);
    return packer.GetText();
}

// --- IDataObjHandle ---------------------------------------------------------------------

HRESULT CDataObj::Init(REQUEST_TYPE eRequest, const Bstr& text)
{
    return Guarded([&]() -> HRESULT {
        // The object takes its text once; a second call changes nothing and answers S_FALSE, which
        // is not a failure. m_initialized is set only after the text was accepted, so a refused
        // text leaves Init open for another try.
        if (m_initialized) return S_FALSE;
        m_eRequest = eRequest;
        m_rules.Clear();
        m_empty = text.Empty();
        if (!text.IsNull()) {
            CProfileStorePacker packer(text.View());
            const UnpackOutcome outcome = packer.Unpack(m_rules);
            // A reader keeps what could be read; a writer would store that over the user's
            // rules and lose the rest, so it is refused.
            if (eRequest != RT_READ && !outcome.Complete()) {
                m_rules.Clear();
                if (!outcome.versionAccepted)
                    ThrowComErrorDescription(Platform::E_FAIL, "The stored personal rules are of version " +
                                                                   std::to_string(outcome.version) +
                                                                   ", which cannot be read; they are not opened for writing");
                // Reached only when the version was accepted, so faultAt must hold a value for
                // every other incomplete outcome: it is dereferenced without a test.
                ThrowComErrorDescription(Platform::E_FAIL, "The stored personal rules cannot be read from character " +
                                                               std::to_string(*outcome.faultAt) +
                                                               " on; they are not opened for writing");
            }
        }
        m_initialized = true;
        // Only a writer is given the initial rules; a reader of empty text does not get rules that
        // were never stored.
        if (eRequest != RT_READ && m_empty) m_rules.AddInitialRules();
        return S_OK;
    });
}

HRESULT CDataObj::GetData(Bstr* text)
{
    if (!text) return E_POINTER;
    return Guarded([&] { *text = Packed(); });
}

HRESULT CDataObj::GetUser(Bstr* user)
{
    if (!user) return E_POINTER;
    return Guarded([&] { *user = m_user; });
}

HRESULT CDataObj::PutUser(const Bstr& user)
{
    // CommitDataObj reads this back to check access and to choose the property group it writes, so
    // it has to be set before a commit.
    return Guarded([&] { m_user = user; });
}

HRESULT CDataObj::GetLine(Bstr* line)
{
    if (!line) return E_POINTER;
    return Guarded([&] { *line = m_line; });
}

HRESULT CDataObj::PutLine(const Bstr& line)
{
    return Guarded([&] { m_line = line; });
}

HRESULT CDataObj::GetRequestType(REQUEST_TYPE* eRequest)
{
    if (!eRequest) return E_POINTER;
    return Guarded([&] { *eRequest = m_eRequest; });
}

HRESULT CDataObj::Clone(IDataObjHandle** clone)
{
    if (!clone) return E_POINTER;
    *clone = nullptr;
    return Guarded([&] {
        ComPtr<CDataObj> copy = CDataObj::Make();
        // The copy is made through text, so edits to one object do not reach the other. It keeps
        // the request type, hence a write copy is refused if the text does not read back whole.
        // Open transactions, the current policy and its time are not carried over.
        HRESULT hr = copy->Init(m_eRequest, Packed());
        if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        copy->PutUser(m_user);
        copy->PutLine(m_line);
        *clone = static_cast<IDataObjHandle*>(copy.Get());
        (*clone)->AddRef();
    });
}

HRESULT CDataObj::BeginTrans()
{
    return Guarded([&] {
        ComPtr<IDataObjHandle> snapshot;
        // Snapshots form a stack: after two calls this object points to the second snapshot, and
        // that one to the first. The member is set last, so a failed clone leaves the open
        // transactions as they were.
        HRESULT hr = Clone(snapshot.Put());
        if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        if (m_pPrevDataObjHandle) snapshot->PutPrevHandle(m_pPrevDataObjHandle.Get());
        m_pPrevDataObjHandle = snapshot;
    });
}

HRESULT CDataObj::CommitTrans()
{
    return Guarded([&] {
        // The edits are already in m_rules, so committing only drops the newest snapshot; with two
        // open, the first remains and can still be rolled back to. Storing the rules is the
        // separate job of CommitDataObj.
        if (!m_pPrevDataObjHandle) ThrowAssertionFailed(E_PR_NO_TRANSACTION, "!!m_pPrevDataObjHandle");
        ComPtr<IDataObjHandle> prev;
        // GetPrevHandle adds a reference, which keeps the older snapshot alive when the assignment
        // below releases the newer one. A null result means the outermost transaction has ended.
        m_pPrevDataObjHandle->GetPrevHandle(prev.Put());
        m_pPrevDataObjHandle = prev;
    });
}

HRESULT CDataObj::RollbackTrans()
{
    return Guarded([&] {
        if (!m_pPrevDataObjHandle) ThrowAssertionFailed(E_PR_NO_TRANSACTION, "!!m_pPrevDataObjHandle");
        Bstr text;
        // The text is fetched before anything changes, so a failure here leaves the rules alone
        // and the transaction open. User, line and the policy chosen by Identify are not rolled
        // back.
        HRESULT hr = m_pPrevDataObjHandle->GetData(&text);
        if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        CProfileStorePacker packer(text.View());
        packer.Unpack(m_rules);
        ComPtr<IDataObjHandle> prev;
        m_pPrevDataObjHandle->GetPrevHandle(prev.Put());
        m_pPrevDataObjHandle = prev;
    });
}

HRESULT CDataObj::PutPrevHandle(IDataObjHandle* prev)
{
    return Guarded([&] { m_pPrevDataObjHandle = prev; });
}

HRESULT CDataObj::GetPrevHandle(IDataObjHandle** prev)
{
    if (!prev) return E_POINTER;
    return Guarded([&] {
        *prev = m_pPrevDataObjHandle.Get();
        if (*prev) (*prev)->AddRef();
    });
}

// --- IDataObj ---------------------------------------------------------------------------

HRESULT CDataObj::AddPolicy(Policy* pPolicy)
{
    // This and the plain forwarders below leave the checks of pointers, lengths and ids to
    // m_rules, and what it throws becomes the HRESULT. An edit stays in this object until the
    // manager commits it.
    return Guarded([&] { m_rules.AddPolicy(pPolicy); });
}
HRESULT CDataObj::EditPolicy(const Policy* pPolicy)
{
    return Guarded([&] { m_rules.EditPolicy(pPolicy); });
}
HRESULT CDataObj::RemovePolicy(std::int32_t PolicyID)
{
    return Guarded([&] { m_rules.RemovePolicy(PolicyID); });
}
HRESULT CDataObj::GetPolicy(Policy* pPolicy)
{
    return Guarded([&] { m_rules.GetPolicy(pPolicy); });
}
HRESULT CDataObj::GetPolicyList(std::int32_t nMax, std::int32_t* nLen, Policy* arr)
{
    return Guarded([&] { m_rules.GetPolicyList(nMax, nLen, arr); });
}
HRESULT CDataObj::AddCaller(Caller* pCaller)
{
    return Guarded([&] { m_rules.AddCaller(pCaller); });
}
HRESULT CDataObj::EditCaller(const Caller* pCaller)
{
    return Guarded([&] { m_rules.EditCaller(pCaller); });
}
HRESULT CDataObj::RemoveCaller(std::int32_t CallerID)
{
    return Guarded([&] { m_rules.RemoveCaller(CallerID); });
}
HRESULT CDataObj::GetCaller(Caller*)
{
    return S_OK;
}
HRESULT CDataObj::GetCallerList(std::int32_t PolicyID, std::int32_t nMax, std::int32_t* nLen, Caller* arr)
{
    return Guarded([&] { m_rules.GetCallerList(PolicyID, nMax, nLen, arr); });
}
HRESULT CDataObj::AddCallerList(std::int32_t PolicyID, std::int32_t n, Caller* arr)
{
    return Guarded([&] { m_rules.AddCallerList(PolicyID, n, arr); });
}
HRESULT CDataObj::RemoveCallerByPolicy(std::int32_t PolicyID)
{
    return Guarded([&] { m_rules.RemoveCallerByPolicy(PolicyID); });
}
HRESULT CDataObj::AddTimeInterval(TimeInterval* pTimeInterval, std::int32_t n, TimeEntry* arr)
{
    return Guarded([&] { m_rules.AddTimeInterval(pTimeInterval, n, arr); });
}
HRESULT CDataObj::EditTimeInterval(const TimeInterval* pTimeInterval, std::int32_t n, TimeEntry* arr)
{
    return Guarded([&] { m_rules.EditTimeInterval(pTimeInterval, n, arr); });
}
HRESULT CDataObj::RemoveTimeInterval(std::int32_t TimeIntervalID)
{
    return Guarded([&] { m_rules.RemoveTimeInterval(TimeIntervalID); });
}
HRESULT CDataObj::GetTimeIntervalList(std::int32_t nMax, std::int32_t* nLen, TimeInterval* arr)
{
    return Guarded([&] { m_rules.GetTimeIntervalList(nMax, nLen, arr); });
}
HRESULT CDataObj::GetTimeEntryList(std::int32_t TimeIntervalID, std::int32_t nMax, std::int32_t* nLen, TimeEntry* arr)
{
    return Guarded([&] { m_rules.GetTimeEntryList(TimeIntervalID, nMax, nLen, arr); });
}
HRESULT CDataObj::AddForward(Forward* pForward, std::int32_t n, ForwardEntry* arr)
{
    return Guarded([&] { m_rules.AddForward(pForward, n, arr); });
}
HRESULT CDataObj::EditForward(const Forward* pForward, std::int32_t n, ForwardEntry* arr)
{
    return Guarded([&] { m_rules.EditForward(pForward, n, arr); });
}
HRESULT CDataObj::EditForwardEntryList(std::int32_t ForwardID, std::int32_t n, ForwardEntry* arr)
{
    return Guarded([&] { m_rules.EditForwardEntryList(ForwardID, n, arr); });
}
HRESULT CDataObj::RemoveForward(std::int32_t ForwardID)
{
    return Guarded([&] { m_rules.RemoveForward(ForwardID); });
}
HRESULT CDataObj::GetForwardEntryList(std::int32_t ForwardID, std::int32_t nMax, std::int32_t* nLen,
                                      ForwardEntry* arr)
{
    return Guarded([&] { m_rules.GetForwardEntryList(ForwardID, nMax, nLen, arr); });
}
HRESULT CDataObj::GetForwardEntryListAllowTime(std::int32_t ForwardID, std::int32_t CurTime, std::int32_t nDays,
                                               std::int32_t nMax, std::int32_t* nLen, ForwardEntry* arr)
{
    return Guarded([&] { m_rules.GetForwardEntryListAllowTime(ForwardID, CurTime, nDays, nMax, nLen, arr); });
}
HRESULT CDataObj::RemoveForwardByPolicy(std::int32_t PolicyID)
{
    return Guarded([&] { m_rules.RemoveForwardByPolicy(PolicyID); });
}
HRESULT CDataObj::AddGreeting(Greeting* pGreeting, std::int32_t n, GreetingEntry* arr)
{
    return Guarded([&] { m_rules.AddGreeting(pGreeting, n, arr); });
}
HRESULT CDataObj::EditGreeting(const Greeting* pGreeting, std::int32_t n, GreetingEntry* arr)
{
    return Guarded([&] { m_rules.EditGreeting(pGreeting, n, arr); });
}
HRESULT CDataObj::RemoveGreeting(std::int32_t GreetingID)
{
    return Guarded([&] { m_rules.RemoveGreeting(GreetingID); });
}
HRESULT CDataObj::GetGreetingEntryList(std::int32_t GreetingID, std::int32_t nMax, std::int32_t* nLen,
                                       GreetingEntry* arr)
{
    return Guarded([&] { m_rules.GetGreetingEntryList(GreetingID, nMax, nLen, arr); });
}
HRESULT CDataObj::GetGreetingEntryListAllowTime(std::int32_t GreetingID, std::int32_t CurTime, std::int32_t nDays,
                                                std::int32_t nMax, std::int32_t* nLen, GreetingEntry* arr)
{
    return Guarded([&] { m_rules.GetGreetingEntryListAllowTime(GreetingID, CurTime, nDays, nMax, nLen, arr); });
}
HRESULT CDataObj::RemoveGreetingByPolicy(std::int32_t PolicyID)
{
    return Guarded([&] { m_rules.RemoveGreetingByPolicy(PolicyID); });
}
HRESULT CDataObj::GetGreetingIDList(std::int32_t nMax, std::int32_t* nLen, std::int32_t* arr)
{
    return Guarded([&] { m_rules.GetGreetingIDList(nMax, nLen, arr); });
}
HRESULT CDataObj::GetDefaultPolicy(Policy* pPolicy)
{
    return Guarded([&] { m_rules.GetDefaultPolicy(pPolicy); });
}
HRESULT CDataObj::GetDefaultTimeInterval(TimeInterval* pTimeInterval)
{
    return Guarded([&] { m_rules.GetDefaultTimeInterval(pTimeInterval); });
}
HRESULT CDataObj::NeedAskPIN(const Caller* pCaller, VARIANT_BOOL* bAsk)
{
    if (!bAsk) return E_POINTER;
    *bAsk = VARIANT_FALSE;
    return Guarded([&] { *bAsk = m_rules.NeedAskPIN(pCaller) ? VARIANT_TRUE : VARIANT_FALSE; });
}
HRESULT CDataObj::GetPolicyID(const Caller* pCaller, const Bstr& bstrPin, std::int32_t* PolicyID)
{
    if (!PolicyID) return E_POINTER;
    *PolicyID = IDNull;
    return Guarded([&]() -> HRESULT {
        *PolicyID = m_rules.FindPolicyID(pCaller, bstrPin);
        // Unlike Identify, this neither tries again without the PIN nor falls back to the default
        // policy, and it passes an empty PIN on as it is.
        if (*PolicyID != IDNull) return S_OK;
        // "No policy" is an answer, not a failure: no error information goes with it.
        Platform::SetErrorInfo(0, nullptr);
        return E_PR_NO_RECORD;
    });
}
HRESULT CDataObj::GetForwardPhoneList(std::int32_t ForwardID, std::int32_t CurTime, std::int32_t nDays, Variant* pList)
{
    if (!pList) return E_POINTER;
    return Guarded([&] { *pList = m_rules.GetForwardPhoneList(ForwardID, CurTime, nDays); });
}
HRESULT CDataObj::GetGreetingFileList(std::int32_t GreetingID, std::int32_t CurTime, std::int32_t nDays, Variant* pList)
{
    if (!pList) return E_POINTER;
    return Guarded([&] { *pList = m_rules.GetGreetingFileList(GreetingID, CurTime, nDays); });
}
HRESULT CDataObj::CheckCallerAmbiguity(const Policy* pPolicy, const Caller* pCaller, Policy* pPolicyAmb)
{
    return Guarded([&] { m_rules.CheckCallerAmbiguity(pPolicy, pCaller, pPolicyAmb); });
}
HRESULT CDataObj::GetForwardListAll(std::int32_t nMax, std::int32_t* nLen, Forward* arr)
{
    return Guarded([&] { m_rules.GetForwardListAll(nMax, nLen, arr); });
}
HRESULT CDataObj::GetForwardEntryListAll(std::int32_t nMax, std::int32_t* nLen, ForwardEntry* arr)
{
    return Guarded([&] { m_rules.GetForwardEntryListAll(nMax, nLen, arr); });
}
HRESULT CDataObj::GetTimeEntryListAll(std::int32_t nMax, std::int32_t* nLen, TimeEntry* arr)
{
    return Guarded([&] { m_rules.GetTimeEntryListAll(nMax, nLen, arr); });
}
HRESULT CDataObj::GetGreetingListAll(std::int32_t nMax, std::int32_t* nLen, Greeting* arr)
{
    return Guarded([&] { m_rules.GetGreetingListAll(nMax, nLen, arr); });
}
HRESULT CDataObj::GetGreetingEntryListAll(std::int32_t nMax, std::int32_t* nLen, GreetingEntry* arr)
{
    return Guarded([&] { m_rules.GetGreetingEntryListAll(nMax, nLen, arr); });
}
HRESULT CDataObj::GetCallerListAll(std::int32_t nMax, std::int32_t* nLen, Caller* arr)
{
    return Guarded([&] { m_rules.GetCallerListAll(nMax, nLen, arr); });
}

// --- IPolicyDataObj ---------------------------------------------------------------------

namespace {

// The caller description of a calling party: anonymous without a number.
Caller CallerOfPhone(const Bstr& phone)
{
    // An empty number and a null one give the same description, with bstrPhone left at its
    // default. This matters because MatchStrictly compares the phones as well as the types.
    Caller caller{};
    caller.eType = phone.Empty() ? CAT_ANONYMOUS : CAT_REGULAR;
    if (!phone.Empty()) caller.bstrPhone = phone;
    return caller;
}

void CheckForwardType(FORWARD_TYPE eType)
{
    // The value comes from the client and becomes an index into arrForward, so both ends are
    // tested; FT_TOTAL itself is already outside.
    if (!(eType >= FT_UNCOND && eType < FT_TOTAL))
        ThrowAssertionFailed(Platform::E_FAIL, "eType >= FT_UNCOND && eType < FT_TOTAL");
}

Variant VariantArray(const std::vector<Bstr>& items)
{
    // Each string is wrapped in a variant of its own. No items give an array of length zero, not
    // an empty variant.
    Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(items.size()), 0);
    for (std::size_t i = 0; i < items.size(); ++i) array.Elements()[i] = Variant(items[i]);
    return Variant::FromArray(std::move(array));
}

} // namespace

HRESULT CDataObj::get_PolicyType(POLICY_TYPE* pVal)
{
    if (!pVal) return E_POINTER;
    // The simple getters answer from the policy Identify stored, so later edits to it do not show
    // until Identify runs again. Forward numbers and greeting files are looked up in m_rules at
    // the time of asking.
    return Guarded([&] { *pVal = m_currentPolicy.eType; });
}

HRESULT CDataObj::get_ConnectType(CONNECT_TYPE* pVal)
{
    if (!pVal) return E_POINTER;
    return Guarded([&] { *pVal = m_currentPolicy.eConnect; });
}

HRESULT CDataObj::get_Flag(std::int32_t nFlag, VARIANT_BOOL* pVal)
{
    if (!pVal) return E_POINTER;
    // True when at least one of the asked bits is set: with nFlags 5, asking for 6 leaves 4 and
    // gives VARIANT_TRUE, while asking for 2 or 0 gives VARIANT_FALSE.
    return Guarded([&] { *pVal = (nFlag & m_currentPolicy.nFlags) != 0 ? VARIANT_TRUE : VARIANT_FALSE; });
}

HRESULT CDataObj::get_Pin(Bstr* pVal)
{
    if (!pVal) return E_POINTER;
    return Guarded([&] { *pVal = m_currentPolicy.bstrPin; });
}

// Expects the caller to hold m_lock. The policy has one forward id per type, and the numbers
// behind it are chosen by the time and day Identify kept; a type without a forward gives an empty
// list.
std::vector<Bstr> CDataObj::CurrentForwardNumbers(FORWARD_TYPE eType)
{
    CheckForwardType(eType);
    const std::int32_t forward = m_currentPolicy.arrForward[eType];
    if (forward == IDNull) return {};
    return m_rules.ValidForwardNumbers(forward, m_curTime, m_curDays);
}

HRESULT CDataObj::ForwardPhoneList(FORWARD_TYPE eType, Variant* pList)
{
    if (!pList) return E_POINTER;
    return Guarded([&] { *pList = VariantArray(CurrentForwardNumbers(eType)); });
}

HRESULT CDataObj::ForwardPhoneList2(FORWARD_TYPE eType, Variant* pList)
{
    if (!pList) return E_POINTER;
    return Guarded([&] {
        // Differs from ForwardPhoneList only when there are no numbers: the client then gets an
        // empty variant and need not look at array bounds.
        const std::vector<Bstr> numbers = CurrentForwardNumbers(eType);
        *pList = numbers.empty() ? Variant() : VariantArray(numbers);
    });
}

HRESULT CDataObj::get_GreetingFile(Bstr* pVal)
{
    if (!pVal) return E_POINTER;
    // Only the first greeting slot is used. Its id is passed on even when it is IDNull, so
    // FirstValidGreetingFile has to cope with that.
    return Guarded([&] { *pVal = m_rules.FirstValidGreetingFile(m_currentPolicy.arrGreeting[0], m_curTime, m_curDays); });
}

HRESULT CDataObj::NeedAskPIN(const Bstr& bstrPhone, VARIANT_BOOL* bAsk)
{
    if (!bAsk) return E_POINTER;
    *bAsk = VARIANT_FALSE;
    return Guarded([&] {
        const Caller caller = CallerOfPhone(bstrPhone);
        *bAsk = m_rules.NeedAskPIN(&caller) ? VARIANT_TRUE : VARIANT_FALSE;
    });
}

// Sets the policy and time that the other policy getters use, so it has to run before them. A
// caller whom no policy matches gets the default one, so VARIANT_TRUE says that a policy was set,
// not that the caller was recognised.
HRESULT CDataObj::Identify(const Bstr& bstrPin, const Bstr& bstrPhone, VARIANT_BOOL* bIdentified)
{
    if (!bIdentified) return E_POINTER;
    *bIdentified = VARIANT_FALSE;
    return Guarded([&] {
        const Caller caller = CallerOfPhone(bstrPhone);
        // An empty PIN becomes null, since PinsEqual keeps the two apart and null stands for no
        // PIN given. The null test below then also skips a second, identical lookup.
        const Bstr pin = bstrPin.Empty() ? Bstr() : bstrPin;
        const auto policyOf = [&](const Bstr& withPin) {
            try {
                return m_rules.FindPolicyID(&caller, withPin);
            } catch (const ComError&) {
                // A lookup that throws a ComError counts as no match, so the call still reaches
                // the retry or the default policy.
                return IDNull;
            }
        };
        std::int32_t id = policyOf(pin);
        // A caller who gave a wrong or unneeded PIN still gets the policy that asks for none.
        if (id == IDNull && !pin.IsNull()) id = policyOf(Bstr());
        m_currentPolicy = id != IDNull ? m_rules.PolicyById(id) : m_rules.DefaultPolicy();
        *bIdentified = VARIANT_TRUE;
        // The clock is read once, so later lists for this call are judged by the same minute and
        // day, even when asked for after midnight.
        const LocalMinute now = CurrentLocalTime();
        m_curTime = now.minuteOfDay;
        // A single day as a bit set: weekday 3 gives 8.
        m_curDays = 1 << now.weekday;
    });
}

HRESULT CDataObj::get_RingPattern(std::int32_t* pVal)
{
    if (!pVal) return E_POINTER;
    return Guarded([&] { *pVal = m_currentPolicy.nRingPattern; });
}

HRESULT CDataObj::get_PolicyName(Bstr* pVal)
{
    if (!pVal) return E_POINTER;
    return Guarded([&] { *pVal = m_currentPolicy.bstrName; });
}

HRESULT CDataObj::get_PolicyID(std::int32_t* pVal)
{
    if (!pVal) return E_POINTER;
    return Guarded([&] { *pVal = m_currentPolicy.pkID; });
}

} // namespace KELvo::PersonalRules
