/*
 * Gives the engine fixed answers for most line properties and writes its lifecycle and locator
 * calls to a journal. The engine drives the line through its COM methods, while the test steers it
 * through setters and the call list and reads the journal back. Journal and call list each have
 * their own mutex, so test and engine threads can use them at once. Until AttachEngine has run,
 * get_Parent gives null.
 */
#include "Components/Switchboard/tests/EngineTestLine.h"

#include "Components/Switchboard/Engine/VirtualPBX.h"
#include "Platform/Com/SnapshotEnum.h"

#include <algorithm>
#include <cstdio>

namespace Testing {

using Platform::HRESULT;

void LineJournal::Add(std::string entry)
{
    std::lock_guard<std::mutex> g(lock_);
    entries_.push_back(std::move(entry));
}

std::vector<std::string> LineJournal::Entries() const
{
    // The copy is made under the lock, so the result stays fixed while later entries go into the
    // journal.
    std::lock_guard<std::mutex> g(lock_);
    return entries_;
}

void LineJournal::Clear()
{
    std::lock_guard<std::mutex> g(lock_);
    entries_.clear();
}

CTestLine::CTestLine(std::u16string name, std::u16string guid, std::shared_ptr<LineJournal> journal,
                     KELvo::SwitchboardLineKind kind)
    : name_(std::move(name)), guid_(std::move(guid)), journal_(std::move(journal)), kind_(kind)
{
}

HRESULT CTestLine::get_Name(Platform::Bstr* pVal)
{
    *pVal = Platform::Bstr(name_);
    return Platform::S_OK;
}

HRESULT CTestLine::get_Guid(Platform::Bstr* pVal)
{
    *pVal = Platform::Bstr(guid_);
    return Platform::S_OK;
}

HRESULT CTestLine::get_Parent(KELvo::IVirtualPBX** pVal)
{
    *pVal = engine_;
    // The caller receives a reference of its own to release; with no engine attached the result is
    // null, still with S_OK.
    if (engine_) engine_->AddRef();
    return Platform::S_OK;
}

HRESULT CTestLine::get_DialableAddress(Platform::Bstr* pVal)
{
    *pVal = Platform::Bstr(u"");
    return Platform::S_OK;
}

HRESULT CTestLine::get_Kind(KELvo::SwitchboardLineKind* pVal)
{
    *pVal = kind_;
    return Platform::S_OK;
}

HRESULT CTestLine::get_State(KELvo::SwitchboardLineState* pVal)
{
    *pVal = KELvo::SwitchboardLineState_InOrder;
    return Platform::S_OK;
}

HRESULT CTestLine::get_RingMode(std::int32_t* pVal)
{
    *pVal = 0;
    return Platform::S_OK;
}

HRESULT CTestLine::get_IsBusy(Platform::VARIANT_BOOL* pVal)
{
    *pVal = Platform::VARIANT_FALSE;
    return Platform::S_OK;
}

HRESULT CTestLine::get_DoNotDisturb(Platform::VARIANT_BOOL* pVal)
{
    *pVal = Platform::VARIANT_FALSE;
    return Platform::S_OK;
}

HRESULT CTestLine::AttachEngine(KELvo::CVirtualPBX* engine)
{
    engine_ = engine;
    journal_->Add("attach " + Platform::Utf16ToUtf8(name_));
    return Platform::S_OK;
}

HRESULT CTestLine::AbandonStart()
{
    journal_->Add("abandon " + Platform::Utf16ToUtf8(name_));
    return Platform::S_OK;
}

HRESULT CTestLine::Start()
{
    // Logged before the result is returned, so a start told to fail leaves its "start A" entry
    // too.
    journal_->Add("start " + Platform::Utf16ToUtf8(name_));
    return startFailure_;
}

HRESULT CTestLine::Stop()
{
    journal_->Add("stop " + Platform::Utf16ToUtf8(name_));
    return Platform::S_OK;
}

namespace {

void HoldCall(KELvo::ISwitchboardCall* const& call)
{
    if (call) call->AddRef();
}

using CallsEnum = Platform::Detail::SnapshotEnum<KELvo::IEnumSwitchboardCall, KELvo::ISwitchboardCall*, HoldCall>;

} // namespace

void CTestLine::AddCall(Platform::ComPtr<KELvo::ISwitchboardCall> call)
{
    std::lock_guard<std::mutex> g(callsLock_);
    calls_.push_back(std::move(call));
}

void CTestLine::RemoveCall(KELvo::ISwitchboardCall* call)
{
    std::lock_guard<std::mutex> g(callsLock_);
    // Matches by pointer and drops duplicates as well: removing X from X, Y, X leaves Y, and an
    // unknown pointer changes nothing.
    calls_.erase(std::remove_if(calls_.begin(), calls_.end(), [&](const auto& c) { return c.Get() == call; }),
                 calls_.end());
}

HRESULT CTestLine::EnumerateCalls(KELvo::IEnumSwitchboardCall** pVal)
{
    auto items = std::make_shared<std::vector<KELvo::ISwitchboardCall*>>();
    {
        // The lock covers just the copying; the enumerator walks its own vector, which a later
        // AddCall doesn't alter.
        std::lock_guard<std::mutex> g(callsLock_);
        for (const auto& c : calls_) items->push_back(c.Get());
    }
    // The enumerator hands out raw pointers; the line keeps the calls alive meanwhile.
    *pVal = CallsEnum::Make(CallsEnum::Items(std::move(items)), 0).Detach();
    return Platform::S_OK;
}

// Several bases bring an IUnknown, so the cast names the one to hand out; the caller owns the
// added reference.
HRESULT CTestLine::Get(Platform::IUnknown** ret)
{
    *ret = static_cast<KELvo::ISwitchboardLineInternal*>(this);
    AddRef();
    return Platform::S_OK;
}

HRESULT CTestLine::GetLock(Platform::IUnknown** ppLock)
{
    // QueryInterface gives the object's identity pointer, the same for each request, and takes the
    // caller's reference itself.
    return QueryInterface(Platform::IID_IUnknown, reinterpret_cast<void**>(ppLock));
}

HRESULT CTestLine::OnLmEvent(KELvo::LM_EVENT event, KELvo::ILmUserInfo*, KELvo::ILmLineInfo*, const Platform::Bstr&)
{
    char text[16];
    // Hexadecimal without padding, so event 0x100 on line A is logged as "locator A 0x100"; 32
    // bits need at most 11 characters with the terminator.
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(event));
    journal_->Add("locator " + Platform::Utf16ToUtf8(name_) + " " + text);
    return Platform::S_OK;
}

} // namespace Testing
