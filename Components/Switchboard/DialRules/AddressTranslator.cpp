/*
 * Loads a node of a dialling tree and uses it to translate or check a dialled address. Loading
 * turns the reader's properties into a sealed group map, a list of lines, length limits, affixes
 * and blocked numbers, which later calls only read. A call matches the address against the groups
 * and hands it to the child translator found; where no child matches, the walk ends and that level
 * judges the address. On the way back each level adds its part of the number, and the deepest
 * level that does not inherit its parent's lines picks the line. Line entries are filled on first
 * use under lineLock_, the state that concurrent calls share.
 */
#include "Components/Switchboard/DialRules/AddressTranslator.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Orb/WorkingObjectPool.h"
#include "Components/Switchboard/DialRules/DialRulesModule.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Variant.h"

#include <algorithm>

namespace KELvo::DialRules {

namespace {

using Platform::Variant;

// Every property of a translator is optional and read as a referrer.
constexpr std::int32_t kOptionalProperty = 3;
// In-process server and handler, local and remote server.
constexpr Platform::DWORD kSecurityManagerContext = 23;

// Only ASCII digits count; a letter, separator or digit of another script is skipped in matching.
bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Black list pieces and dialled addresses both pass through here, so "01-90" and "0190" compare
// equal.
std::u16string DigitsOf(std::u16string_view text)
{
    std::u16string digits;
    for (char16_t c : text)
        if (IsDigit(c)) digits += c;
    return digits;
}

// The property, or VT_EMPTY when it is missing; a failure raises the reader's error.
Variant ReadOptional(IConfigObjectReader* reader, const char16_t* name, Platform::VARTYPE type)
{
    Variant value;
    if (HRESULT hr = reader->GetPropertyValue(Bstr(name), type, kOptionalProperty, &value); Platform::FAILED(hr))
        ThrowComErrorInfo(hr);
    return value;
}

// The collection behind a list property.
ComPtr<IValueCollection> CollectionOf(IValue* value)
{
    ComPtr<IValueCollection> collection;
    if (HRESULT hr = value->GetInterface(IID_IValueCollection, collection.PutVoid()); Platform::FAILED(hr))
        ThrowComErrorInfo(hr);
    return collection;
}

std::int32_t CountOf(IValueCollection* collection)
{
    std::int32_t count = 0;
    if (HRESULT hr = collection->get_Count(&count); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    return count;
}

// Item `index` of a translator's list as the key-value pair it holds.
ComPtr<IKVPair> PairAt(IValueCollection* collection, std::int32_t index)
{
    Variant item;
    if (HRESULT hr = collection->get_Item(index, &item); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    Variant object;
    if (HRESULT hr = Platform::ChangeType(object, item, Platform::VT_UNKNOWN); Platform::FAILED(hr)) ThrowComError(hr);
    ComPtr<IKVPair> pair;
    // A variant of type VT_UNKNOWN can still hold a null pointer, so it is tested before the call
    // through it.
    if (!object.Unknown()) ThrowComError(Platform::E_UNEXPECTED);
    if (HRESULT hr = object.Unknown()->QueryInterface(IID_IKVPair, pair.PutVoid()); Platform::FAILED(hr))
        ThrowComError(hr);
    return pair;
}

// Serves groups and lines alike: in both lists the pair's value is a pool, which Serve later asks
// for the real object.
ComPtr<IWorkingObjectPool> PoolOf(IKVPair* pair)
{
    ComPtr<IWorkingObjectPool> pool;
    if (HRESULT hr = pair->GetInterface(IID_IWorkingObjectPool, pool.PutVoid()); Platform::FAILED(hr))
        ThrowComErrorInfo(hr);
    return pool;
}

// The object a pool serves, asked for its interface Itf (a child translator's or a line's).
template <class Itf>
ComPtr<Itf> Serve(IWorkingObjectPool* pool)
{
    ComPtr<Itf> object;
    if (HRESULT hr = Orb::WorkingObjectPoolGet2(pool, Itf::iid, object.PutVoid()); Platform::FAILED(hr))
        ThrowComErrorInfo(hr);
    return object;
}

} // namespace

CAddressTranslator::CAddressTranslator() : serverLock_(Module()) {}

HRESULT CAddressTranslator::Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags)
{
    if (!plRegisterFlags || !pReader) return Platform::E_POINTER;
    *plRegisterFlags = 1;
    // LoadFrom reports failures by throwing; the boundary turns them into the HRESULT a COM caller
    // expects.
    return Platform::ComBoundary([&] { LoadFrom(pReader); });
}

// Expects a fresh object: a missing number or flag leaves its field as it was, and black list
// entries are added to the set without clearing it. It must finish before the first translation,
// since the loaded fields are read without a lock.
void CAddressTranslator::LoadFrom(IConfigObjectReader* reader)
{
    if (HRESULT hr = Platform::CoCreateInstance(CLSID_SecurityManager, nullptr, kSecurityManagerContext,
                                                IID_ISecurityManager, securityManager_.PutVoid());
        Platform::FAILED(hr))
        ThrowComErrorInfo(hr);

    const Variant map = ReadOptional(reader, u"Map", Platform::VT_UNKNOWN);
    if (map.Type() != Platform::VT_EMPTY) {
        if (!map.Unknown()) ThrowComError(Platform::E_UNEXPECTED);
        // Built aside and moved to routing_ only when complete, so a bad key or failed read never
        // leaves a half-filled, unsealed map behind.
        auto routing = std::make_unique<Routing>();
        if (HRESULT hr = map.Unknown()->QueryInterface(IID_IValue, routing->map.PutVoid()); Platform::FAILED(hr))
            ThrowComError(hr);
        const ComPtr<IValueCollection> groups = CollectionOf(routing->map.Get());
        const std::int32_t count = CountOf(groups.Get());
        // A negative count would become a huge size in the cast, hence the max. The reserve only
        // saves reallocations: the map's handles are the pool pointers themselves, not positions
        // or addresses in this vector.
        routing->children.reserve(static_cast<std::size_t>(std::max(count, 0)));
        for (std::int32_t i = 0; i < count; ++i) {
            const ComPtr<IKVPair> pair = PairAt(groups.Get(), i);
            Bstr key;
            if (HRESULT hr = pair->get_Key(&key); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
            const std::optional<CtkAddressGroupValue> group = ParseGroupKey(key.View());
            if (!group)
                ThrowComErrorDescription(Platform::E_INVALIDARG,
                                         "The address group key '" + key.Utf8() + "' of Map is not valid.");
            // The child is kept even when Add does not keep its group, because Add then gives the
            // new target to the earliest group it overlaps. With "P:04" for child A followed by
            // "P:049" for child B, the map still holds only the text "04", but it now leads to B.
            routing->children.push_back(PoolOf(pair.Get()));
            // The group's handle is the child itself (children holds it), so a look-up
            // reaches it without another table.
            routing->groups.Add(*group, reinterpret_cast<std::uintptr_t>(routing->children.back().Get()));
        }
        // Sealing comes first because TakeDefault searches the sealed table. The default group is
        // taken out so that it no longer takes part in digit searches; MatchGroup falls back on it
        // when no group overlaps the digits.
        routing->groups.Seal();
        if (const std::optional<std::size_t> target = routing->groups.TakeDefault())
            routing->defaultTranslator = reinterpret_cast<IWorkingObjectPool*>(*target);
        routing_ = std::move(routing);
    }

    const Variant lines = ReadOptional(reader, u"Lines", Platform::VT_UNKNOWN);
    // Lines is read like the optional properties but is required, and its absence gets a message
    // of its own. A list that is present but empty loads; ChooseLine reports it when a line is
    // needed.
    if (lines.Type() == Platform::VT_EMPTY)
        ThrowComErrorDescription(Platform::E_INVALIDARG, "The address translator has no Lines.");
    if (!lines.Unknown()) ThrowComError(Platform::E_UNEXPECTED);
    if (HRESULT hr = lines.Unknown()->QueryInterface(IID_IValue, lines_.PutVoid()); Platform::FAILED(hr))
        ThrowComError(hr);

    // A missing property leaves the field's preset value in place; the same holds for readBool.
    const auto readLong = [&](const char16_t* name, std::int32_t& field) {
        const Variant v = ReadOptional(reader, name, Platform::VT_I4);
        if (v.Type() != Platform::VT_EMPTY) field = v.I4();
    };
    const auto readBool = [&](const char16_t* name, bool& field) {
        const Variant v = ReadOptional(reader, name, Platform::VT_BOOL);
        // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE and any other value
        // counts as true.
        if (v.Type() != Platform::VT_EMPTY) field = v.Bool() != Platform::VARIANT_FALSE;
    };
    const auto readText = [&](const char16_t* name) {
        const Variant v = ReadOptional(reader, name, Platform::VT_BSTR);
        return v.Type() == Platform::VT_EMPTY ? Bstr() : v.Str();
    };
    readLong(u"MinAddressLength", minLength_);
    readLong(u"MaxAddressLength", maxLength_);
    readBool(u"InheritParentLines", inheritParentLines_);
    readBool(u"GenerateDialtone", generateDialtone_);
    readLong(u"LineAllocationPolicy", allocationPolicy_);
    readBool(u"WaitForDialtone", waitForDialtone_);

    // -1 means no limit and must stand in both fields or in neither. A minimum of 3 with a maximum
    // of -1 fails the first test, -1 with 5 fails the second, and -1 with -1 passes.
    if (maxLength_ < minLength_ || ((minLength_ == -1) != (maxLength_ == -1))) ThrowComError(Platform::E_INVALIDARG);

    const Bstr prefix = readText(u"AddressPrefix");
    // Needs waitForDialtone_ read before it. A prefix "9" becomes "w9", and a missing prefix
    // becomes "w" alone.
    prefix_ = waitForDialtone_ ? Bstr(u"w" + std::u16string(prefix.View())) : prefix;
    suffix_ = readText(u"AddressSuffix");
    serviceType_ = readText(u"ServiceType");

    // Splits at line ends and semicolons and keeps the digits of each piece: "0190;00-44" gives
    // "0190" and "0044". Neighbouring separators, such as CR and LF, give empty pieces, which are
    // dropped.
    const Bstr blackList = readText(u"BlackList");
    std::u16string_view rest = blackList.View();
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of(u"\r\n;");
        // A piece without digits would block every address without digits: it is dropped.
        if (std::u16string digits = DigitsOf(rest.substr(0, end)); !digits.empty())
            blackList_.insert(std::move(digits));
        rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
    }

    // Taken after the default group has left the map, so it tells whether any ordinary group
    // remains. An empty Map counts as none, like a missing one.
    hasGroups_ = routing_ && !routing_->groups.Empty();
    lineItems_ = CollectionOf(lines_.Get());
    lineCount_ = CountOf(lineItems_.Get());
    // Entry 0 lives in firstLine_ and the others here. The size is set once, because LineAt and
    // ChooseLine keep references to entries while the lock is released; a later resize would leave
    // them dangling.
    if (lineCount_ > 1) moreLines_.resize(static_cast<std::size_t>(lineCount_ - 1));
    sd_ = readText(u"SD");
}

HRESULT CAddressTranslator::Get(Platform::IUnknown** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = static_cast<ISwitchboardAddressTranslator2*>(this);
    // The caller receives a reference of its own and has to release it.
    AddRef();
    return Platform::S_OK;
}

// Finds the group for an address and where the rest of the address starts. The result's child is a
// plain pointer that routing_ keeps alive. Three outcomes matter to callers: matched, incomplete
// (more digits could reach a group), or neither, when the address is judged at this level.
CAddressTranslator::GroupMatch CAddressTranslator::MatchGroup(std::u16string_view address) const
{
    GroupMatch m;
    if (!routing_) return m;
    // The digits and where each stands in the address; an address of digits alone (the
    // usual one) is its own digits, and nothing is copied.
    std::u16string kept;
    // Maps a count of digits back to a place in the address. For "0-49 1" the digits are "0491"
    // and the positions 0, 2, 3, 5; a matched prefix "04" uses two digits, so the rest starts at
    // position 3, "9 1".
    std::vector<std::size_t> positions;
    std::u16string_view digits = address;
    if (!std::all_of(address.begin(), address.end(), IsDigit)) {
        for (std::size_t i = 0; i < address.size(); ++i) {
            if (!IsDigit(address[i])) continue;
            kept += address[i];
            positions.push_back(i);
        }
        digits = kept;
    }
    const AddressGroupMap::Match found = routing_->groups.Find(digits);
    if (found.outcome == AddressGroupMap::Outcome::None) {
        // Without a default the address belongs to this level, and m goes back with neither
        // matched nor incomplete set.
        if (!routing_->defaultTranslator) return m;
        m.matched = true;
        m.include = true;
        m.wholeAddress = true;
        m.child = routing_->defaultTranslator.Get();
        return m;
    }
    if (found.outcome == AddressGroupMap::Outcome::Incomplete) {
        m.incomplete = true;
        return m;
    }
    const std::size_t used = found.first.size();
    m.matched = true;
    m.include = found.include;
    // A range only selects the child, which gets the full address; after a prefix the child gets
    // only what follows it.
    m.wholeAddress = found.IsRange();
    m.child = reinterpret_cast<IWorkingObjectPool*>(found.target);
    // The child is seldom in the cache in a large plan: it is asked for now, while the rest
    // of this level is worked out.
    __builtin_prefetch(m.child);
    // Equal data pointers mean nothing was copied, so digit counts are also positions in the
    // address. Otherwise the rest starts at the first unused digit, and separators before it stay
    // with the group's part; with no digit left the rest is empty.
    if (digits.data() == address.data())
        m.restStart = std::min(used, address.size());
    else
        m.restStart = used < positions.size() ? positions[used] : address.size();
    return m;
}

void CAddressTranslator::FetchHotFields() const
{
    // One translator of a large plan is seldom in the cache: its fields are asked for at once
    // rather than one miss after another as the translation reads them.
    const char* from = reinterpret_cast<const char*>(this);
    // The range ends with blackList_, so a field that each translation reads should be declared
    // ahead of it. The fetch is only a hint and does not affect results.
    const char* to = reinterpret_cast<const char*>(&blackList_ + 1);
    for (const char* p = from; p < to; p += 64) __builtin_prefetch(p);
}

void CAddressTranslator::FetchFirstLine() const
{
    // The line a translation most often ends on is another object: asked for as soon as its
    // address is known, so that it arrives while the address to dial is put together.
    if (!inheritParentLines_)
        if (const IWorkingObjectPool* line = firstLine_.pool.Get()) __builtin_prefetch(line);
}

// A number that ends here is the number of this translator's own lines, though longer
// numbers go on below it: a user's extension, where her settings line is the extension
// followed by a digit, would otherwise be a number nobody can dial.
bool CAddressTranslator::EndsAtOwnLines(const GroupMatch& m, std::u16string_view rest, bool reachedByGroup) const
{
    // For example, a parent's group "12" leads here and this map holds "5": dialling "12" leaves
    // an empty rest, which is incomplete for the map yet valid as this translator's own number. At
    // the top level reachedByGroup is false, so an empty address does not pass this way.
    return reachedByGroup && m.incomplete && rest.empty() && minLength_ == -1 && lineCount_ > 0 && !inheritParentLines_;
}

bool CAddressTranslator::MayDial(const Bstr& descriptor, const Bstr& trustee) const
{
    // An empty descriptor means no restriction, and the security manager is not asked.
    if (descriptor.Empty()) return true;
    std::int32_t rights = 0;
    if (HRESULT hr = securityManager_->CheckAccessUser(trustee, descriptor, &rights); Platform::FAILED(hr))
        ThrowComErrorInfo(hr);
    // Only the lowest bit of the rights decides; other rights do not permit dialling.
    return (rights & 1) != 0;
}

// Translates at this level and, through a matched child, at those below. An unfit address is no
// error here: the flags in the result tell it and travel up through each parent. The right to dial
// is checked where the walk ends, with the descriptor handed down on the way.
CAddressTranslator::Translation CAddressTranslator::TranslateOneLevel(const Bstr& trustee, const Bstr& address,
                                                                      std::int32_t flags, const Bstr& parentSd,
                                                                      bool reachedByGroup) const
{
    FetchHotFields();
    FetchFirstLine();
    const std::u16string_view a = address.View();
    // Whole numbers are compared, not prefixes: an entry "0190" blocks "01-90" but not "01901".
    // Each level checks the address as it received it, so a child reached by a prefix sees only
    // the remaining digits. The empty test spares the copy of the digits.
    if (!blackList_.empty() && blackList_.contains(DigitsOf(a))) throw Platform::ComError(Platform::E_ACCESSDENIED);

    const Bstr& sd = EffectiveSd(parentSd);
    Translation t;
    t.prefix = prefix_.View();
    std::u16string part;
    std::u16string childPrefix;
    const GroupMatch m = MatchGroup(a);
    if (m.matched) {
        const Bstr given = m.wholeAddress ? address : Bstr(std::u16string(a.substr(m.restStart)));
        Bstr toDial, prefix;
        std::uint32_t result = 0;
        const HRESULT hr = Serve<_ISwitchboardAddressTranslator2>(m.child)->TranslateAddressEx(
            trustee, given, flags, sd, &toDial, &prefix, &result, t.lock.Put(), t.line.Put());
        if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        part = m.wholeAddress ? std::u16string(a.substr(m.restStart)) : std::u16string(toDial.View());
        childPrefix = prefix.View();
        t.result = result;
    } else {
        part = a;
        // Without limits and groups any address is valid. With groups but no limits, the cast in
        // the next test turns -1 into 4294967295, which no real address reaches, so an address
        // that misses the groups stays invalid unless EndsAtOwnLines accepts it.
        if (minLength_ == -1 && maxLength_ == -1 && !hasGroups_)
            t.result |= kAddressValid;
        else if (!m.incomplete && a.size() >= static_cast<std::uint32_t>(minLength_))
            t.result |= kAddressValid;
        else if (EndsAtOwnLines(m, a, reachedByGroup))
            t.result |= kAddressValid;
        // Set apart from kAddressValid so that TranslateAddress can tell a blocked address from an
        // invalid one.
        if (MayDial(sd, trustee)) t.result |= kMayDial;
    }
    // Both flags are needed before a number is put together or a line taken, so a refused address
    // never locks a line.
    if ((t.result & (kAddressValid | kMayDial)) != (kAddressValid | kMayDial)) return t;

    // The group's own digits go ahead of the child's prefix: with address "0123", an including
    // group "0" and a child prefix "9", the number becomes "0", "9", then the child's "123". This
    // level's prefix stays in t.prefix for the caller to place.
    if (m.include) t.addressToDial = a.substr(0, m.restStart);
    t.addressToDial += childPrefix;
    // A child that picked a line may have appended an apostrophe and the line's key. The suffix
    // belongs to the number, so it goes before that mark: "123'L1" with suffix "#" becomes
    // "123#'L1".
    const std::size_t apostrophe = part.find(u'\'');
    if (apostrophe == std::u16string::npos)
        part += suffix_.View();
    else
        part.insert(apostrophe, suffix_.View());
    t.addressToDial += part;

    // A line chosen further down is kept. The suffix is already in place here, since ChooseLine
    // appends the line's key at the very end.
    if (!inheritParentLines_ && !t.line) ChooseLine(trustee, flags, t);
    return t;
}

// Returns entry k, reading it from the list on first use. The caller must hold the lock and holds
// it again on return, but it may have been released in between, so nothing read earlier under it
// can be relied on.
CAddressTranslator::LineEntry& CAddressTranslator::LineAt(std::int32_t k, std::unique_lock<std::mutex>& lock) const
{
    LineEntry& entry = k == 0 ? firstLine_ : moreLines_[static_cast<std::size_t>(k - 1)];
    if (!entry.pool) {
        // Read outside the lock, as the list is a value of another module.
        lock.unlock();
        const ComPtr<IKVPair> pair = PairAt(lineItems_.Get(), k);
        ComPtr<IWorkingObjectPool> pool = PoolOf(pair.Get());
        Bstr key;
        if (HRESULT hr = pair->get_Key(&key); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        lock.lock();
        // Another thread may have filled the entry while the lock was released; the first to store
        // wins and this copy is dropped.
        if (!entry.pool) {
            entry.pool = std::move(pool);
            entry.key = std::move(key);
        }
    }
    return entry;
}

// Tries each line once until one is permitted and, unless the flags say otherwise, locked. The
// line, its lock and its key go into t; when none fits, it throws.
void CAddressTranslator::ChooseLine(const Bstr& trustee, std::int32_t flags, Translation& t) const
{
    const std::int32_t n = lineCount_;
    if (n <= 0) ThrowComError(SWITCHBOARD_E_NO_ASSOCIATED_LINES);
    // A non-zero policy starts each search one line further on: with 3 lines and a counter at 4,
    // the order is 1, 2, 0. Policy 0 starts at the first line each time.
    const std::uint32_t start = allocationPolicy_ != 0 ? rotation_.fetch_add(1) % static_cast<std::uint32_t>(n) : 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t k = static_cast<std::int32_t>((start + static_cast<std::uint32_t>(i)) % n);
        t.result |= kLinesSearched;
        std::unique_lock lock(lineLock_);
        LineEntry& entry = LineAt(k, lock);
        const ComPtr<IWorkingObjectPool> line = entry.pool;
        // The line's descriptor is read once and kept for later calls. The flag is set last, so a
        // failed read throws and is tried again by the next call.
        if (!entry.read) {
            Bstr sd;
            if (HRESULT hr = Serve<ISwitchboardPrivateLine>(line.Get())->get_SD(&sd); Platform::FAILED(hr))
                ThrowComErrorInfo(hr);
            entry.sd = sd;
            entry.read = true;
        }
        bool permitted = entry.sd.Empty();
        if (!permitted) {
            // Copied, because the entry is shared and the access check runs with the lock
            // released, so a slow answer does not hold up other callers.
            const Bstr sd = entry.sd;
            lock.unlock();
            permitted = MayDial(sd, trustee);
            lock.lock();
        }
        if (!permitted) continue;
        const Bstr& key = entry.key;
        if (!(flags & ATF_DontLock)) {
            ComPtr<ISwitchboardLineLock> lineLock;
            ComPtr<Platform::IUnknown> held;
            // A line that cannot be served or locked is passed over and the next one tried, unlike
            // a failed descriptor read, which ends the call. GetLock must return exactly S_OK;
            // S_FALSE means no lock was obtained.
            if (Platform::FAILED(Orb::WorkingObjectPoolGet2(line.Get(), IID_ISwitchboardLineLock, lineLock.PutVoid())) ||
                lineLock->GetLock(held.Put()) != Platform::S_OK)
                continue;
            t.lock = held;
        }
        t.line = line;
        if (!key.Empty()) t.addressToDial += u'\'' + std::u16string(key.View());
        return;
    }
    // Lines the trustee may not use and lines that could not be locked both end here, with the
    // same error.
    ThrowComError((t.result & kLinesSearched) ? SWITCHBOARD_E_NO_FREE_LINES : SWITCHBOARD_E_NO_ASSOCIATED_LINES);
}

// The entry a parent translator calls. The prefix is returned apart from the number, so that the
// parent can put its group's digits before it.
HRESULT CAddressTranslator::TranslateAddressEx(const Bstr& strTrusteeGUID, const Bstr& strDestAddress,
                                               std::int32_t lFlags, const Bstr& strParentSD,
                                               Bstr* pstrAddressToDial, Bstr* pstrAddressPrefix,
                                               std::uint32_t* pdwResult, Platform::IUnknown** ppLock,
                                               IWorkingObjectPool** ppLine)
{
    if (!pdwResult || !pstrAddressPrefix) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        Translation t = TranslateOneLevel(strTrusteeGUID, strDestAddress, lFlags, strParentSD, true);
        *pdwResult = t.result;
        *pstrAddressPrefix = Bstr(t.prefix);
        if (pstrAddressToDial) *pstrAddressToDial = Bstr(t.addressToDial);
        // Detach passes the reference to the caller. Without an out pointer t keeps it and
        // releases it at the end of the call.
        if (ppLock) *ppLock = t.lock.Detach();
        if (ppLine) *ppLine = t.line.Detach();
    });
}

HRESULT CAddressTranslator::TranslateAddress(const Bstr& strTrusteeGUID, const Bstr& strDestAddress,
                                             std::int32_t lFlags, Bstr* pstrAddressToDial,
                                             Platform::IUnknown** ppLock, IWorkingObjectPool** ppLine)
{
    if (!ppLock || !ppLine || !pstrAddressToDial) return Platform::E_INVALIDARG;
    *ppLock = nullptr;
    *ppLine = nullptr;
    return Platform::ComBoundary([&]() -> HRESULT {
        // The top of the walk: there is no parent descriptor, and no group led here.
        Translation t = TranslateOneLevel(strTrusteeGUID, strDestAddress, lFlags, Bstr(), false);
        *pstrAddressToDial = Bstr(t.prefix + t.addressToDial);
        if (!(t.result & kAddressValid)) return SWITCHBOARD_E_INVALID_ADDRESS;
        if (!(t.result & kMayDial)) return SWITCHBOARD_E_ADDRESS_BLOCKED;
        // ChooseLine throws when it finds nothing, so a missing line here means that no level on
        // the path looked for one, as when all of them inherit their parent's lines.
        if (!t.line)
            return (t.result & kLinesSearched) ? SWITCHBOARD_E_NO_FREE_LINES : SWITCHBOARD_E_NO_ASSOCIATED_LINES;
        *ppLock = t.lock.Detach();
        *ppLine = t.line.Detach();
        return Platform::S_OK;
    });
}

// Follows the same path as a translation but also tells whether more digits may follow, and asks
// lines whether they are busy instead of locking one.
std::int32_t CAddressTranslator::Validate(const Bstr& trustee, const Bstr& sequence, const Bstr& parentSd,
                                          bool reachedByGroup) const
{
    FetchHotFields();
    FetchFirstLine();
    const std::u16string_view s = sequence.View();
    const GroupMatch m = MatchGroup(s);
    std::int32_t result = SVR_S_VALID_SEQUENCE;
    if (m.matched) {
        const Bstr given = m.wholeAddress ? sequence : Bstr(std::u16string(s.substr(m.restStart)));
        const HRESULT hr = Serve<ITranslatorValidation>(m.child)->ValidateSequence(trustee, given,
                                                                                 EffectiveSd(parentSd), &result);
        if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    } else {
        // With limits 3 and 5, "12" is incomplete, "123" is valid with more digits possible, and
        // "12345" is valid and complete. Without limits, a sequence that misses the groups is
        // invalid, while a translator without groups accepts any.
        const auto length = static_cast<std::int64_t>(s.size());
        // Valid as a translation finds it, with more digits possible.
        if (EndsAtOwnLines(m, s, reachedByGroup))
            result = SVR_S_VALID_INCOMPLETE_SEQUENCE;
        else if (m.incomplete)
            result = SVR_E_INCOMPLETE_SEQUENCE;
        else if (minLength_ == -1)
            result = hasGroups_ ? SVR_E_INVALID_SEQUENCE : SVR_S_VALID_SEQUENCE;
        else if (length < minLength_)
            result = SVR_E_INCOMPLETE_SEQUENCE;
        else if (length < maxLength_)
            result = SVR_S_VALID_INCOMPLETE_SEQUENCE;
        else
            result = SVR_S_VALID_SEQUENCE;
        if (s.empty() && generateDialtone_) result |= SVR_S_DIALTONE_NEEDED;
    }
    // Either line flag set by a child means the lines were already looked at below, so the deepest
    // level with lines of its own decides.
    if (!inheritParentLines_ && !(result & (SVR_S_LINES_ARE_BUSY | SVR_S_LINES_PRESENT)) && lineCount_ > 0) {
        result |= SVR_S_LINES_ARE_BUSY;
        for (std::int32_t i = 0; i < lineCount_; ++i) {
            ComPtr<IWorkingObjectPool> line;
            {
                // The lock covers only the look-up of the entry; the local reference keeps the
                // pool alive while the line is asked outside it.
                std::unique_lock lock(lineLock_);
                line = LineAt(i, lock).pool;
            }
            Platform::VARIANT_BOOL busy = Platform::VARIANT_TRUE;
            if (HRESULT hr = Serve<ISwitchboardLine>(line.Get())->get_IsBusy(&busy); Platform::FAILED(hr))
                ThrowComErrorInfo(hr);
            if (busy == Platform::VARIANT_FALSE) {
                result = (result & ~SVR_S_LINES_ARE_BUSY) | SVR_S_LINES_PRESENT;
                break;
            }
        }
    }
    return result;
}

HRESULT CAddressTranslator::ValidateSequence(const Bstr& strTrustee, const Bstr& strSequence,
                                             const Bstr& strParentSD, std::int32_t* plResult)
{
    if (!plResult) return Platform::E_POINTER;
    return Platform::ComBoundary([&]() -> HRESULT {
        *plResult = Validate(strTrustee, strSequence, strParentSD, true);
        // S_FALSE is a success code too, so a parent's failure check lets it through and the
        // verdict is read from plResult.
        return (*plResult & SVR_S_VALID_SEQUENCE) ? Platform::S_OK : Platform::S_FALSE;
    });
}

HRESULT CAddressTranslator::IsSequenceValid(const Bstr& strTrusteeNameOrSID, const Bstr& strSequence,
                                            _SV_RESULT* pResult)
{
    if (!pResult) return Platform::E_POINTER;
    // Stays 0 if the check throws, so pResult gets a defined value on failure as well. Free lines
    // are not reported to this caller: the LINES_PRESENT flag is masked out, while the busy flag
    // remains.
    std::int32_t result = 0;
    const HRESULT hr = Platform::ComBoundary([&]() -> HRESULT {
        result = Validate(strTrusteeNameOrSID, strSequence, Bstr(), false);
        return (result & SVR_S_VALID_SEQUENCE) ? Platform::S_OK : Platform::S_FALSE;
    });
    *pResult = static_cast<_SV_RESULT>(result & ~SVR_S_LINES_PRESENT);
    return hr;
}

HRESULT CAddressTranslator::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    // IActiveObject too, so that the reason of a failed Load reaches the manager's report.
    return riid == IID_ISequenceValidator || riid == IID_ISwitchboardAddressTranslator2 || riid == IID_IActiveObject
               ? Platform::S_OK
               : Platform::S_FALSE;
}

} // namespace KELvo::DialRules
