/*
 * Keeps the ordered list of switchboard lines, finds and removes them, and creates new ones.
 * Creating a line draws on two numberings: the index's count of numbers used in keys and names,
 * which yields a matching key and name, and an interval pool, which yields the internal address.
 * Both are derived from the lines, built at first use and thrown away when they may no longer fit
 * the list. SyncedIndex is the gate to the index: it loads the list, then catches up with appended
 * and changed lines before handing the index out. Creation runs from MakeUniqueLineNames through
 * NewLine to the provider, resource or service assignment, while Remove gives the address number
 * back to the pool.
 */
#include "Components/Configuration/SettingsKit/CtkSwitchboardLines.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkCollectionMembers.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkGenericLine.h"
#include "Components/Configuration/SettingsKit/CtkGenericLines.h"
#include "Components/Configuration/SettingsKit/CtkLineKinds.h"
#include "Components/Configuration/SettingsKit/CtkProxyStubLines.h"
#include "Components/Configuration/SettingsKitSupport/ToolkitTreeWalks.h"
#include "Components/Configuration/SettingsKitSupport/AddressText.h"

#include <limits>
#include <set>
#include <string>

namespace KELvo {

const CCtkClass g_ctkSwitchboardLinesClass(u"List", u"KELvo.ORB.Value.List", &CreateCtkInstance<CtkSwitchboardLines>,
                                           CCtkClass::Registration::Unregistered);

using Platform::Variant;

namespace {

// Raises a failed HRESULT as an exception, so a failing step ends the whole body up to the
// enclosing ComBoundary or catch.
constexpr auto Check = CheckComResult;

// 2147483647, held unsigned, so number + 1 in the pool's interval arithmetic cannot wrap for a
// number within the pool.
constexpr std::uint32_t kPoolHigh = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());

// The number after the prefix: one or more digits that fit the pool; none otherwise.
bool NumberAfter(std::u16string_view address, std::u16string_view prefix, std::uint32_t* out)
{
    // An address equal to the bare prefix fails here too, which guarantees that the loop below
    // sees at least one digit.
    if (address.size() <= prefix.size() || address.substr(0, prefix.size()) != prefix) return false;
    std::uint64_t number = 0;
    for (char16_t c : address.substr(prefix.size())) {
        if (c < u'0' || c > u'9') return false;
        // The bound is tested after each digit, so number is at most 2147483647 before the next
        // multiplication and the 64-bit value cannot overflow, however long the text is. Leading
        // zeros do not matter: "0000012" gives 12, while 2147483648 is refused.
        number = number * 10 + static_cast<std::uint64_t>(c - u'0');
        // A stored number beyond the pool was never made by it: passed over.
        if (number > kPoolHigh) return false;
    }
    *out = static_cast<std::uint32_t>(number);
    return true;
}

// The number after a prefix compared without regard to case: digits only, within the pool.
bool NumberAfterNoCase(std::u16string_view text, std::u16string_view prefix, std::uint32_t* out)
{
    if (text.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (ToLowerAscii(text[i]) != ToLowerAscii(prefix[i])) return false;
    // The exact comparison in NumberAfter would refuse another letter case, so the text is rebuilt
    // with the prefix's own spelling: "ext12" with the prefix "EXT" becomes "EXT12" and gives 12.
    return NumberAfter(std::u16string(prefix).append(text.substr(prefix.size())), prefix, out);
}

} // namespace

// Forgets all earlier intervals and starts with the single range low to high, both ends included.
void CtkNumberPool::Reset(std::uint32_t low, std::uint32_t high)
{
    m_intervals.clear();
    m_intervals[low] = high;
}

// Cuts one number out of the interval that holds it, leaving zero, one or two pieces. From 0-9,
// removing 4 leaves 0-3 and 5-9, and removing 0 leaves 1-9. A number that is not in the pool
// changes nothing.
void CtkNumberPool::Remove(std::uint32_t number)
{
    // upper_bound finds the first interval that starts above the number, so only the interval just
    // before it can contain the number.
    auto it = m_intervals.upper_bound(number);
    if (it == m_intervals.begin()) return;
    --it;
    // Both ends are copied because erasing the interval invalidates the iterator they are read
    // from.
    const std::uint32_t low = it->first, high = it->second;
    if (number > high) return;
    m_intervals.erase(it);
    // The comparison also keeps number - 1 from wrapping when the number is 0.
    if (low < number) m_intervals[low] = number - 1;
    if (number < high) m_intervals[number + 1] = high;
}

// Puts a number back and joins it with the intervals it touches, so neighbouring intervals stay
// merged. With 0-3 and 5-9, adding 4 gives 0-9 again.
void CtkNumberPool::Add(std::uint32_t number)
{
    auto next = m_intervals.upper_bound(number);
    if (next != m_intervals.begin()) {
        auto previous = std::prev(next);
        // The number is already free, so returning it twice leaves the pool as it was.
        if (number <= previous->second) return;
    }
    std::uint32_t low = number, high = number;
    if (next != m_intervals.end() && next->first == number + 1) {
        high = next->second;
        // erase returns the interval after the removed one, so the step back below still lands on
        // the interval under the number.
        next = m_intervals.erase(next);
    }
    if (next != m_intervals.begin()) {
        auto previous = std::prev(next);
        if (previous->second + 1 == number) {
            low = previous->first;
            m_intervals.erase(previous);
        }
    }
    m_intervals[low] = high;
}

bool CtkNumberPool::TakeSmallest(std::uint32_t* out)
{
    if (m_intervals.empty()) return false;
    *out = m_intervals.begin()->first;
    // The map is ordered by lower end, so its first key is the smallest free number. Remove then
    // shortens or deletes that interval.
    Remove(*out);
    return true;
}

CtkSwitchboardLines::~CtkSwitchboardLines()
{
    // SyncedIndex registers this object as a watcher when it makes an index, so the index is given
    // up through DropIndex here and not just destroyed with the members.
    DropIndex();
}

void CtkSwitchboardLines::Invalidate(bool deleted)
{
    // Clearing the flag is enough for the pool: the next allocation resets it and reads the lines
    // again.
    m_poolBuilt = false;
    DropIndex();
    CCtkCollectionBase::Invalidate(deleted);
}

void CtkSwitchboardLines::DropIndex() noexcept
{
    DropWatchedIndex(m_index, m_link, this);
}

void CtkSwitchboardLines::ElementChanged(CCtkObjectBase& line)
{
    // Only notes the line; it is read again at the next SyncedIndex. Repeated changes of one line
    // collapse into one entry, and without an index there is nothing to refresh, since a new one
    // reads every line.
    if (m_index) m_index->changed.insert(&line);
}

namespace {

// Adjusts how many keys and names use a number. One line can count twice, as with the key "EXT3"
// and the name "External3", so a number is free only when its count is back to zero. The entry is
// then erased, because MakeUniqueLineNames takes presence in the map as used, and firstFree is
// lowered if needed. That keeps the rule that every number below firstFree is in use.
void CountNumbersInto(std::uint32_t number, std::int32_t delta, std::unordered_map<std::uint32_t, std::int32_t>& counts,
                      std::uint32_t& firstFree)
{
    const std::int32_t count = counts[number] += delta;
    if (count > 0) return;
    counts.erase(number);
    firstFree = std::min(firstFree, number);
}

} // namespace

// Adds or withdraws one line's share in every prefix pair asked for so far. The withdrawal must
// see the same key and name that were counted before, otherwise the counts drift.
void CtkSwitchboardLines::CountNumbers(LineIndex& index, const LineFacts& facts, std::int32_t delta)
{
    for (auto& [prefixes, taken] : index.taken) {
        std::uint32_t number = 0;
        if (NumberAfterNoCase(facts.key, prefixes.first, &number))
            CountNumbersInto(number, delta, taken.counts, taken.firstFree);
        if (facts.name && NumberAfterNoCase(*facts.name, prefixes.second, &number))
            CountNumbersInto(number, delta, taken.counts, taken.firstFree);
    }
}

// Moves a virtual line from the unsettled set to the set of its folded service type, so later
// lookups need not ask the line. The folded text is also kept in the facts, because ReadLine needs
// it to find and undo the entry.
void CtkSwitchboardLines::SettleServiceType(LineIndex& index, std::int32_t at, const Bstr& type)
{
    LineFacts& facts = index.lines[static_cast<std::size_t>(at)];
    index.unsettled.erase(at);
    facts.serviceType = FoldedNoCase(type.View());
    index.byServiceType[*facts.serviceType].insert(at);
}

// Reads a line for the first time or again after a change. The key, object, position and kind are
// taken only the first time; a later read replaces the name and forgets the service type.
void CtkSwitchboardLines::ReadLine(LineIndex& index, std::int32_t at)
{
    LineFacts& facts = index.lines[static_cast<std::size_t>(at)];
    if (!facts.line) {
        facts.key = GetEntry(at, false)->name;
        CtkCollectionElementAt(*this, at, IID_ICtkSwitchboardGenericLine, facts.line.PutVoid());
        facts.core = GetEntry(at, false)->core;
        index.positions[facts.core].push_back(at);
        std::int32_t kind = -1;
        // Once a kind cannot be read, the flag stays false for the life of this index, and
        // FirstLineOfServiceType declines to answer from it.
        if (Platform::FAILED(facts.line->get_Type(&kind))) index.kindsKnown = false;
        ComPtr<ICtkSwitchboardVirtualLine> virtualLine;
        if (kind == VLT_VIRTUAL_LINE &&
            Platform::FAILED(facts.line->QueryInterface(IID_ICtkSwitchboardVirtualLine, virtualLine.PutVoid())))
            index.kindsKnown = false;
        facts.virtualLine = virtualLine != nullptr;
    } else {
        // The old name's numbers must be withdrawn before facts.name is overwritten below, since
        // nothing else remembers what was counted.
        CountNumbers(index, facts, -1);
        if (facts.serviceType) {
            auto typed = index.byServiceType.find(*facts.serviceType);
            typed->second.erase(at);
            // Emptied sets are removed, so a type that is found has at least one position and its
            // first element can be read directly.
            if (typed->second.empty()) index.byServiceType.erase(typed);
            facts.serviceType.reset();
        }
    }
    Bstr name;
    if (Platform::SUCCEEDED(facts.line->get_Name(&name)))
        facts.name = std::u16string(name.View());
    else
        facts.name.reset();
    CountNumbers(index, facts, 1);
    // The service type is asked at the next lookup, as the line would be.
    if (facts.virtualLine) index.unsettled.insert(at);
}

// The reference points into m_index and holds only until the index is dropped, so callers take the
// connection's lock first and keep it while they use the result. The lock is taken again here
// while they hold it.
CtkSwitchboardLines::LineIndex& CtkSwitchboardLines::SyncedIndex()
{
    CtkLock lock(m_link);
    EnsureLoaded();
    // A different reshape count means that the kept positions may no longer match the list, so the
    // index is built anew instead of being extended.
    if (m_index && m_index->reshapes != Reshapes()) DropIndex();
    if (!m_index) {
        m_index = LineIndex{};
        m_index->reshapes = Reshapes();
        lock.Connection().WatchElements(this);
    }
    LineIndex& index = *m_index;
    try {
        CatchUpElementIndex(index, index.lines, [&](std::int32_t at) { ReadLine(index, at); });
        // Reading a line never changes the list; should one ever do, nothing kept is trusted.
        if (index.reshapes != Reshapes()) ThrowComError(Platform::E_UNEXPECTED);
    } catch (...) {
        // A failure can leave lines half read or numbers half counted, so the whole index goes and
        // the next call starts from nothing.
        DropIndex();
        throw;
    }
    return index;
}

bool CtkSwitchboardLines::FirstLineOfServiceType(const Bstr& type, ComPtr<ICtkSwitchboardVirtualLine>* out)
{
    *out = nullptr;
    CtkLock lock(m_link);
    try {
        LineIndex& index = SyncedIndex();
        if (!index.kindsKnown) return false;
        std::int32_t best = std::numeric_limits<std::int32_t>::max();
        if (const auto typed = index.byServiceType.find(FoldedNoCase(type.View())); typed != index.byServiceType.end())
            best = *typed->second.begin();
        // The lines before it that keep no service type yet are asked in list order.
        for (auto next = index.unsettled.begin(); next != index.unsettled.end() && *next < best;) {
            // The iterator moves on before the line is handled, because SettleServiceType erases
            // this position from the set being walked.
            const std::int32_t at = *next++;
            ComPtr<ICtkSwitchboardVirtualLine> line;
            Check(index.lines[static_cast<std::size_t>(at)].line->QueryInterface(IID_ICtkSwitchboardVirtualLine,
                                                                                  line.PutVoid()));
            Bstr lineType;
            const HRESULT hr = line->get_ServiceType(&lineType);
            // Only a plain success with a non-empty type is kept. Any other answer leaves the line
            // unsettled, so it is asked again next time.
            if (hr == Platform::S_OK && !lineType.Empty()) SettleServiceType(index, at, lineType);
            if (Platform::FAILED(hr)) continue;
            if (IsEqualNoCase(lineType.Str().c_str(), type.Str().c_str())) {
                best = at;
                break;
            }
        }
        if (best != std::numeric_limits<std::int32_t>::max())
            Check(index.lines[static_cast<std::size_t>(best)].line->QueryInterface(IID_ICtkSwitchboardVirtualLine,
                                                                                    out->PutVoid()));
    } catch (...) {
        // Reading every line gives the failure its own error.
        *out = nullptr;
        // The failure is reported only by the return value, so the error object it may have left
        // on the thread is cleared.
        Platform::SetErrorInfo(0, nullptr);
        return false;
    }
    Platform::SetErrorInfo(0, nullptr);
    return true;
}

void CtkSwitchboardLines::AfterLoad()
{
    CCtkCollectionBase::AfterLoad();
    // The pool still reflects the lines before the load; the next allocation builds it from the
    // loaded ones.
    m_poolBuilt = false;
}

Bstr CtkSwitchboardLines::InternalPrefix()
{
    CtkLock lock(m_link);
    ComPtr<ICtkNumberingScheme> scheme;
    // The prefix is asked from the numbering scheme at every call and not cached in this object.
    Check(lock.Connection().get_NumberingScheme(scheme.Put()));
    Bstr prefix;
    Check(scheme->get_InternalLinePrefix(&prefix));
    return prefix;
}

Bstr CtkSwitchboardLines::AllocateInternalAddress()
{
    CtkLock lock(m_link);
    EnsureLoaded();
    const Bstr prefix = InternalPrefix();
    // Built on first demand: the full range minus each number that a line already uses after the
    // current prefix. If lines hold 0, 1 and 3, the first address drawn gets 2.
    if (!m_poolBuilt) {
        m_pool.Reset(0, kPoolHigh);
        for (std::int32_t i = 0, n = Count(); i < n; ++i) {
            auto* line = dynamic_cast<CCtkGenericLineCore*>(GetEntry(i, true)->core);
            std::uint32_t number = 0;
            // Entries that are not generic lines, and addresses with another prefix or no valid
            // number, reserve nothing.
            if (line && NumberAfter(line->InternalAddress().View(), prefix.View(), &number)) m_pool.Remove(number);
        }
        m_poolBuilt = true;
    }
    std::uint32_t number = 0;
    if (!m_pool.TakeSmallest(&number)) ThrowComError(Platform::E_UNEXPECTED);
    if (m_pool.Empty()) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - !m_InternalAddressPool.isEmpty()");
    std::string digits = std::to_string(number);
    // Pads to seven digits but does not cut: 42 becomes "0000042", and a number of eight digits or
    // more stays as it is.
    if (digits.size() < 7) digits.insert(0, 7 - digits.size(), '0');
    return Bstr(prefix.Str() + std::u16string(digits.begin(), digits.end()));
}

void CtkSwitchboardLines::ReleaseInternalAddress(std::u16string_view address)
{
    CtkLock lock(m_link);
    std::uint32_t number = 0;
    // Without a built pool there is nothing to return to; the next build finds the number free
    // because no line holds it any longer.
    if (!m_poolBuilt || !NumberAfter(address, InternalPrefix().View(), &number)) return;
    m_pool.Add(number);
}

HRESULT CtkSwitchboardLines::get_Count(std::int32_t* out) { return CtkCollectionCount(*this, out); }
HRESULT CtkSwitchboardLines::get__NewEnum(Platform::IUnknown** out) { return CtkCollectionNewEnum(*this, out); }

// Resolves a caller's variant to a position. The passes run one after the other over the whole
// list, so a key match at position 8 wins over a name match at position 2, and an identity counts
// only when neither matched.
std::int32_t CtkSwitchboardLines::Find(const Variant& which, bool byIdentity)
{
    Variant number;
    // A non-string value that converts to an integer is taken as a zero-based position and
    // returned without comparing it to the count. A string skips this, so the text "3" is looked
    // up as a key or name.
    if (which.Type() != Platform::VT_BSTR && Platform::SUCCEEDED(Platform::ChangeType(number, which, Platform::VT_I4)))
        return number.I4();
    Variant text;
    if (Platform::FAILED(Platform::ChangeType(text, which, Platform::VT_BSTR))) ThrowComError(Platform::DISP_E_BADINDEX);
    const std::u16string key = text.Str().IsNull() ? std::u16string() : text.Str().Str();
    const std::int32_t n = Count();
    for (std::int32_t i = 0; i < n; ++i)
        if (IsEqualNoCase(GetEntry(i, false)->name.c_str(), key.c_str())) return i;
    for (std::int32_t i = 0; i < n; ++i) {
        ComPtr<ICtkSwitchboardGenericLine> line;
        CtkCollectionElementAt(*this, i, IID_ICtkSwitchboardGenericLine, line.PutVoid());
        Bstr name;
        // A line that fails to give its name is passed over, so one unreadable line does not stop
        // the search.
        if (Platform::SUCCEEDED(line->get_Name(&name)) && IsEqualNoCase(name.Str().c_str(), key.c_str())) return i;
    }
    if (!byIdentity) return -1;
    for (std::int32_t i = 0; i < n; ++i) {
        Bstr id;
        const CtkEntryPtr entry = GetEntry(i, false);
        if (entry->config && Platform::SUCCEEDED(entry->config->get_ID(&id)) && IsEqualNoCase(id.Str().c_str(), key.c_str()))
            return i;
    }
    return -1;
}

HRESULT CtkSwitchboardLines::get_Item(const Variant& index, ICtkSwitchboardGenericLine** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        const std::int32_t at = Find(index, true);
        if (at < 0) ThrowComError(Platform::DISP_E_BADINDEX);
        CtkCollectionElementAt(*this, at, IID_ICtkSwitchboardGenericLine, reinterpret_cast<void**>(out));
    });
}

HRESULT CtkSwitchboardLines::Remove(const Variant& which)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        std::int32_t at = -1;
        if (which.Type() == Platform::VT_DISPATCH || which.Type() == Platform::VT_UNKNOWN) {
            ComPtr<ICtkObject> object;
            // An object is matched by its ICtkObject interface. A null pointer, or an object
            // without that interface, ends as -1 and so as S_FALSE.
            if (which.Unknown()) which.Unknown()->QueryInterface(IID_ICtkObject, object.PutVoid());
            at = object ? IndexOfObject(object.Get()) : -1;
        } else {
            // Identities are not accepted for removal; only a position, key or name is.
            at = Find(which, false);
        }
        if (at < 0 || at >= Count()) return Platform::S_FALSE;
        CtkEntryPtr entry = GetEntry(at, true);
        auto* line = dynamic_cast<CCtkGenericLineCore*>(entry->core);
        // Read while the line is still in the list, since the number is needed after the entry has
        // been taken out.
        const Bstr address = line ? line->InternalAddress() : Bstr();
        ComPtr<ICtkLineLifecycle> lifecycle;
        Check(entry->object->QueryInterface(IID_ICtkLineLifecycle, lifecycle.PutVoid()));
        // The line is told before it leaves the list, and a failure here stops the removal with
        // the entry and its number still in place.
        Check(lifecycle->BeforeRemove());
        RemoveAt(at, true);
        // Comes after RemoveAt, so a removal that raises does not free a number that a listed line
        // still uses.
        ReleaseInternalAddress(address.View());
        return Platform::S_OK;
    });
}

std::vector<ComPtr<ICtkSwitchboardGenericLine>> CtkSwitchboardLines::Snapshot()
{
    return CtkCollectionElements<ICtkSwitchboardGenericLine>(*this);
}

// A negative type selects lines of every kind. A line whose kind cannot be read fails the whole
// call, unlike in ServiceLines, which skips it.
HRESULT CtkSwitchboardLines::EnumerateLines(std::int32_t type, IEnumCtkSwitchboardLine** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        std::vector<ComPtr<ICtkSwitchboardGenericLine>> lines;
        for (ComPtr<ICtkSwitchboardGenericLine>& line : Snapshot()) {
            if (type >= 0) {
                std::int32_t kind = -1;
                Check(line->get_Type(&kind));
                if (kind != type) continue;
            }
            lines.push_back(std::move(line));
        }
        *out = MakeCtkEnumerator<IEnumCtkSwitchboardLine>(std::move(lines)).Detach();
    });
}

// Collects virtual lines in list order, all of them for an empty service and otherwise those whose
// service identity matches without regard to case. A line that fails at any step of the query is
// left out and raises nothing.
std::vector<ComPtr<ICtkSwitchboardGenericLine>> CtkSwitchboardLines::ServiceLines(const Bstr& service)
{
    std::vector<ComPtr<ICtkSwitchboardGenericLine>> lines;
    for (ComPtr<ICtkSwitchboardGenericLine>& line : Snapshot()) {
        std::int32_t kind = -1;
        if (Platform::FAILED(line->get_Type(&kind)) || kind != VLT_VIRTUAL_LINE) continue;
        if (!service.Empty()) {
            // A line without a service answers to no service's name.
            ComPtr<ICtkSwitchboardVirtualLine> virtualLine;
            ComPtr<ICtkService> itsService;
            Bstr id;
            if (Platform::FAILED(line->QueryInterface(IID_ICtkSwitchboardVirtualLine, virtualLine.PutVoid())) ||
                Platform::FAILED(virtualLine->get_Service(itsService.Put())) || !itsService ||
                Platform::FAILED(itsService->get_ID(&id)) || !IsEqualNoCase(id.Str().c_str(), service.Str().c_str()))
                continue;
        }
        lines.push_back(std::move(line));
    }
    // Skipped lines may have left error information behind, which must not reach the caller of a
    // call that succeeds.
    Platform::SetErrorInfo(0, nullptr);
    return lines;
}

HRESULT CtkSwitchboardLines::EnumerateServiceLines(const Bstr& service, IEnumCtkSwitchboardLine** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary(
        [&] { *out = MakeCtkEnumerator<IEnumCtkSwitchboardLine>(ServiceLines(service)).Detach(); });
}

HRESULT CtkSwitchboardLines::GetServiceLines(const Bstr& service, ICtkSwitchboardGenericLines** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] { *out = MakeGenericLineList(ServiceLines(service)).Detach(); });
}

// Uses one number for both texts. With the key "EXT0" and the names "External0" and "External1" in
// use, the result is "EXT2" and "External2", since a number used on either side is refused for
// both. Nothing is reserved: the number counts as used only once a line carrying it is in the
// list.
void CtkSwitchboardLines::MakeUniqueLineNames(std::u16string_view keyPrefix, std::u16string_view namePrefix, Bstr* key,
                                              Bstr* name)
{
    CtkLock lock(m_link);
    EnsureLoaded();
    LineIndex& index = SyncedIndex();
    auto [kept, made] = index.taken.try_emplace(std::pair(std::u16string(keyPrefix), std::u16string(namePrefix)));
    TakenNumbers& taken = kept->second;
    // A prefix pair asked for the first time is counted over all lines here. From then on ReadLine
    // keeps its counts current through CountNumbers, so this pass must not run again for the same
    // pair.
    if (made) {
        for (const LineFacts& facts : index.lines) {
            std::uint32_t number = 0;
            if (NumberAfterNoCase(facts.key, keyPrefix, &number)) CountNumbersInto(number, 1, taken.counts, taken.firstFree);
            if (facts.name && NumberAfterNoCase(*facts.name, namePrefix, &number))
                CountNumbersInto(number, 1, taken.counts, taken.firstFree);
        }
    }
    // Every number below firstFree is in use, so the search can start there and still find the
    // smallest free one.
    while (taken.counts.contains(taken.firstFree)) {
        // Going further would give names whose numbers NumberAfter refuses, and they could not be
        // recognised as used later.
        if (taken.firstFree == kPoolHigh) ThrowComError(Platform::E_UNEXPECTED);
        ++taken.firstFree;
    }
    const std::string digits = std::to_string(taken.firstFree);
    const std::u16string suffix(digits.begin(), digits.end());
    *key = Bstr(std::u16string(keyPrefix) + suffix);
    *name = Bstr(std::u16string(namePrefix) + suffix);
}

// Builds the object, appends it under its key, draws an internal address, and lets the line's own
// lifecycle interface store the name and address. Through core the caller also gets the
// implementation object, which CreatePooledLine needs for the resource assignment.
ComPtr<ICtkObject> CtkSwitchboardLines::NewLine(const CCtkClass& cls, const Bstr& key, const Bstr& name,
                                                CCtkObjectBase** core)
{
    CtkLock lock(m_link);
    ComPtr<ICtkObject> object = lock.Connection().NewCtkObject(cls, core);
    InsertEntry(-1, MakeNamedEntry(key.IsNull() ? std::u16string() : key.Str(), object));
    const Bstr address = AllocateInternalAddress();
    ComPtr<ICtkLineLifecycle> lifecycle;
    Check(object->QueryInterface(IID_ICtkLineLifecycle, lifecycle.PutVoid()));
    Check(lifecycle->Setup(name, address));
    return object;
}

namespace {

// The first resource provider of the virtual PBX; null when there is none.
ComPtr<ICtkSwitchboardResourceProvider> FirstProvider(CtkConnection& connection)
{
    ComPtr<ICtkSwitchboardResourceProvider> provider;
    Check(GetFirstResourceProvider(&connection, provider.Put()));
    return provider;
}

// Raises when the object lacks the interface, so the result can be used without a null check.
template <class I>
ComPtr<I> As(const ComPtr<ICtkObject>& object)
{
    ComPtr<I> typed;
    Check(object->QueryInterface(Platform::IidOf<I>(), typed.PutVoid()));
    return typed;
}

} // namespace

// Internal and external lines: a new line that takes a pool of the first provider.
template <class I>
HRESULT CtkSwitchboardLines::CreatePooledLine(const CCtkClass& cls, std::u16string_view keyPrefix,
                                              std::u16string_view namePrefix, std::int32_t poolType,
                                              const Bstr& poolName, const Bstr& resourceName, I** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        // Tested before anything is created, so an empty pool name leaves the list unchanged.
        if (poolName.Empty()) ThrowComError(Platform::E_INVALIDARG);
        Bstr key, name;
        MakeUniqueLineNames(keyPrefix, namePrefix, &key, &name);
        CCtkObjectBase* core = nullptr;
        ComPtr<ICtkObject> line = NewLine(cls, key, name, &core);
        ComPtr<ICtkSwitchboardResourceProvider> provider = FirstProvider(lock.Connection());
        // The unchecked cast relies on cls being a class whose core derives from CCtkLineKindCore.
        // A new caller with another kind of line must keep to that.
        static_cast<CCtkLineKindCore&>(*core).AssignResource(provider.Get(), poolType, poolName, resourceName);
        *out = As<I>(line).Detach();
    });
}

HRESULT CtkSwitchboardLines::CreateExternalLine(std::int32_t poolType, const Bstr& poolName, const Bstr& resourceName,
                                                ICtkSwitchboardExternalLine** out)
{
    // Numbering starts at 0, so the first line made in an empty list is "EXT0" with the name
    // "External0".
    return CreatePooledLine(g_ctkExternalLineClass, u"EXT", u"External", poolType, poolName, resourceName, out);
}

HRESULT CtkSwitchboardLines::CreateInternalLine(std::int32_t poolType, const Bstr& poolName, const Bstr& resourceName,
                                                ICtkSwitchboardInternalLine** out)
{
    return CreatePooledLine(g_ctkInternalLineClass, u"INT", u"Internal", poolType, poolName, resourceName, out);
}

HRESULT CtkSwitchboardLines::CreateVirtualLine(const Bstr& serviceName, ICtkSwitchboardVirtualLine** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        ComPtr<ICtkServices> services;
        Check(lock.Connection().get_Services(services.Put()));
        ComPtr<ICtkService> service;
        // The service and its type are resolved before a line is made, so an unknown service adds
        // nothing to the list.
        Check(services->get_Item(Variant(serviceName), service.Put()));
        ComPtr<ICtkServiceType> type;
        Check(service->get_Type(type.Put()));
        Bstr shortName, typeName;
        Check(type->get_ShortName(&shortName));
        Check(type->get_Name(&typeName));
        Bstr key, name;
        // The type's short name becomes the key prefix and its full name the line name prefix, so
        // lines for services of one type share a numbering.
        MakeUniqueLineNames(shortName.View(), typeName.View(), &key, &name);
        ComPtr<ICtkSwitchboardVirtualLine> line;
        Check(CreateNamedVirtualLine(key, name, line.Put()));
        // The service is assigned last, after CreateNamedVirtualLine has set up the line and given
        // it a provider.
        Check(line->put_Service(service.Get()));
        *out = line.Detach();
    });
}

HRESULT CtkSwitchboardLines::CreateNamedVirtualLine(const Bstr& lineId, const Bstr& telephonyLineName,
                                                    ICtkSwitchboardVirtualLine** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        // A line must be found again by its key: none, and none that another line has.
        if (lineId.Empty()) ThrowComError(Platform::E_INVALIDARG);
        CCtkObjectBase* core = nullptr;
        ComPtr<ICtkSwitchboardVirtualLine> line = As<ICtkSwitchboardVirtualLine>(
            NewLine(g_ctkVirtualLineClass, lineId, telephonyLineName, &core));
        Check(line->put_Provider(FirstProvider(lock.Connection()).Get()));
        *out = line.Detach();
    });
}

// Creates a proxy line and a stub line, gives each the first provider, then links them. The two
// are numbered separately by their own prefixes, so a pair may be "PRX1" with "STB0".
HRESULT CtkSwitchboardLines::CreateProxyStubLines(ICtkProxyStubLines** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        CCtkObjectBase* core = nullptr;
        Bstr key, name;
        MakeUniqueLineNames(u"PRX", u"Proxy", &key, &name);
        ComPtr<ICtkSwitchboardProxyLine> proxy = As<ICtkSwitchboardProxyLine>(NewLine(g_ctkProxyLineClass, key, name, &core));
        Check(proxy->put_Provider(FirstProvider(lock.Connection()).Get()));
        MakeUniqueLineNames(u"STB", u"Stub", &key, &name);
        ComPtr<ICtkSwitchboardStubLine> stub = As<ICtkSwitchboardStubLine>(NewLine(g_ctkStubLineClass, key, name, &core));
        Check(stub->put_Provider(FirstProvider(lock.Connection()).Get()));

        ComPtr<ICtkSwitchboardProxyLineInternal> proxyInternal;
        if (Platform::FAILED(proxy->QueryInterface(IID_ICtkSwitchboardProxyLineInternal, proxyInternal.PutVoid())))
            ThrowComError(Platform::E_INVALIDARG);
        // The link is set from both sides, here and in SetProxy below, so both lines must exist
        // first.
        Check(proxyInternal->SetStub(stub.Get()));
        ComPtr<ICtkSwitchboardStubLineInternal> stubInternal;
        if (Platform::FAILED(stub->QueryInterface(IID_ICtkSwitchboardStubLineInternal, stubInternal.PutVoid())))
            ThrowComError(Platform::E_INVALIDARG);
        Check(stubInternal->SetProxy(proxy.Get()));
        *out = ComPtr<ICtkProxyStubLines>(CtkProxyStubLines::Make(proxy, stub).Get()).Detach();
    });
}

HRESULT CtkSwitchboardLines::RenamePrefix(const Bstr& oldPrefix, const Bstr& newPrefix)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        for (const ComPtr<ICtkSwitchboardGenericLine>& line : Snapshot()) {
            ComPtr<ICtkAddressPrefixRename> rename;
            // Lines that do not offer the rename interface are passed over; a rename that fails
            // ends the walk with its error.
            if (Platform::FAILED(line->QueryInterface(IID_ICtkAddressPrefixRename, rename.PutVoid())) || !rename) continue;
            Check(rename->RenamePrefix(oldPrefix, newPrefix));
        }
    });
}

HRESULT CtkSwitchboardLines::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkSwitchboardLines, false);
}

} // namespace KELvo
