/*
 * Reads and edits the numbering plan directly on configuration objects and keeps only three
 * prefixes in memory. A prefix change runs through put_AddressPrefix, which writes the property,
 * brings the switchboard's address translators in line, and then updates the caches and other
 * settings that hold the old prefix. Range work goes through Ranges(), which opens the array of
 * one line type, or AllRanges(), which finds the arrays by property name. The search for a free
 * address subtracts the groups the switchboard already holds from the range. Methods holding the
 * connection's lock call others that take it again, so the lock has to be re-entrant.
 */
#include "Components/Configuration/SettingsKit/CtkNumberingScheme.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkAddressGroups.h"
#include "Components/Configuration/SettingsKit/CtkCollectionMembers.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkSwitchboard.h"
#include "Components/Configuration/SettingsKitSupport/AddressText.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"

#include <utility>

namespace KELvo {

const CCtkClass g_ctkNumberingSchemeClass(u"NumberingScheme", u"", &CreateCtkInstance<CtkNumberingScheme>);
const CCtkClass g_ctkLineAddressRangeClass(u"LineAddressRange", u"", &CreateCtkInstance<CtkLineAddressRange>);
// Marked Unregistered, so Ranges() passes this class object explicitly when it opens an array
// property.
const CCtkClass g_ctkLineAddressRangesClass(u"Array", u"KELvo.ORB.Value.Array", &CreateCtkInstance<CtkLineAddressRanges>,
                                            CCtkClass::Registration::Unregistered);

using Platform::Variant;
using Platform::VARIANT_BOOL;

namespace {

// A line type or prefix type is appended to these to form the property name, so type "System" is
// stored under "AddressPrefix_System".
constexpr std::u16string_view kPrefixProperty = u"AddressPrefix_";
constexpr std::u16string_view kRangesProperty = u"AddressRanges_";

// Callers rely on success codes such as S_FALSE passing through without a throw, and test for them
// afterwards.
constexpr auto Check = CheckComResult;

// Turns a null string into an empty one, so callers can concatenate and compare without a null
// test. Inside CtkLineAddressRange the member of the same name hides this function.
std::u16string Text(const Bstr& text) { return text.IsNull() ? std::u16string() : text.Str(); }

// Null and empty count as equal here, because both pass through Text() first.
bool SameNoCase(const Bstr& a, const Bstr& b) { return IsEqualNoCase(Text(a).c_str(), Text(b).c_str()); }

// Bounds of a range: non-empty, one length; with digits, only digits in order.
bool BoundsValid(const Bstr& begin, const Bstr& end, bool checkDigits)
{
    if (begin.Empty() || end.Empty() || begin.Length() != end.Length()) return false;
    // The lookups stop here and accept bounds that are not digits. AddNew asks for the full check
    // before it stores anything.
    if (!checkDigits) return true;
    // Text order matches numeric order only because the lengths are equal: "099" sorts before
    // "100", but "99" would not. Equal bounds pass and make a range of one address.
    return IsDigitString(begin.View()) && IsDigitString(end.View()) && begin.View() <= end.View();
}

// Wraps the text as a prefix group under the base group interface that MatchAddress takes. The
// returned pointer needs its own reference, since the temporary from MakeAddressPrefix ends with
// this statement.
ComPtr<ICtkSwitchboardAddressGroup> PrefixGroup(std::u16string_view text)
{
    return ComPtr<ICtkSwitchboardAddressGroup>(MakeAddressPrefix(Bstr(text)).Get());
}

// The facade's walk, through the connection's facade.
CtkSwitchboard::Walk WalkAddress(CtkConnection& connection, std::u16string_view address)
{
    ComPtr<ICtkSwitchboard> facade;
    Check(connection.get_Switchboard(facade.Put()));
    // WalkAddress is called on the implementation class, so the interface pointer is taken back to
    // its core object and cast. Any other class behind the interface ends in E_NOINTERFACE.
    auto* core = dynamic_cast<CtkSwitchboard*>(CtkCoreOf(facade.Get()));
    if (!core) ThrowComError(Platform::E_NOINTERFACE);
    return core->WalkAddress(address);
}

// Decimal digit strings of one width, stepped in place.
void StepUp(std::u16string& digits)
{
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != u'9') {
            ++*it;
            return;
        }
        *it = u'0';
    }
}

// Subtracts one with borrow: "1100" becomes "1099". All zeros wrap to all nines, so a caller must
// know that a lower address exists.
void StepDown(std::u16string& digits)
{
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != u'0') {
            --*it;
            return;
        }
        *it = u'9';
    }
}

// Brings a group's text to the width of the range's addresses. With width 5, "412" becomes "41200"
// for the low end and "41299" for the high end. Longer text is cut, so at width 4 "412345" claims
// "4123", the shorter address that leads to it.
std::u16string Fill(std::u16string text, std::size_t width, char16_t digit)
{
    if (text.size() > width) text.resize(width);
    text.append(width - text.size(), digit);
    return text;
}

using Interval = std::pair<std::u16string, std::u16string>;

// Takes [a, z] out of the sorted, disjoint free intervals.
void Claim(std::vector<Interval>& free, const std::u16string& a, const std::u16string& z)
{
    // All strings must have one width, or the text comparisons no longer follow numeric order. The
    // index moves on only when an interval is kept, because an erase brings the next one into the
    // same place.
    for (std::size_t i = 0; i < free.size();) {
        Interval& interval = free[i];
        // The intervals are sorted, so none after this one can overlap either.
        if (interval.first > z) return;
        if (interval.second < a) {
            ++i;
            continue;
        }
        // Says which ends of the interval survive. Taking 4150-4169 out of 4110-4199 keeps both
        // and leaves 4110-4149 and 4170-4199. A kept end also proves that the neighbouring address
        // exists, so the steps below cannot wrap.
        const bool keepLow = a > interval.first, keepHigh = z < interval.second;
        if (keepLow && keepHigh) {
            std::u16string lowEnd = a, highStart = z;
            StepDown(lowEnd);
            StepUp(highStart);
            Interval upper{highStart, interval.second};
            // The low part must be stored before the insert, which may reallocate the vector and
            // leave the reference dangling. Nothing further can overlap, since the claim ended
            // inside this interval.
            interval.second = lowEnd;
            free.insert(free.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(upper));
            return;
        }
        if (keepLow) {
            interval.second = a;
            StepDown(interval.second);
            ++i;
        } else if (keepHigh) {
            interval.first = z;
            StepUp(interval.first);
            ++i;
        } else {
            free.erase(free.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

} // namespace

// Shared body of the string getters. The output is cleared first, so a failed read does not leave
// the caller's old text in place.
HRESULT CtkLineAddressRange::Text(std::u16string_view name, Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Bstr();
    return GetConfigPropertyString(m_spConfigObject.Get(), name, out);
}

HRESULT CtkLineAddressRange::get_RangeBegin(Bstr* out) { return Text(u"RangeBegin", out); }
HRESULT CtkLineAddressRange::get_RangeEnd(Bstr* out) { return Text(u"RangeEnd", out); }
HRESULT CtkLineAddressRange::get_Description(Bstr* out) { return Text(u"Description", out); }
HRESULT CtkLineAddressRange::get_Type(Bstr* out) { return Text(u"Type", out); }
HRESULT CtkLineAddressRange::put_Description(const Bstr& value)
{
    return PutConfigPropertyString(m_spConfigObject.Get(), u"Description", value);
}

HRESULT CtkLineAddressRange::RenamePrefix(const Bstr& oldPrefix, const Bstr& newPrefix)
{
    // An empty prefix on either side means there is nothing to replace and counts as success, so a
    // caller walking many ranges is not stopped by it.
    if (oldPrefix.Empty() || newPrefix.Empty()) return Platform::S_OK;
    return Platform::ComBoundary([&] {
        // One lock covers both bounds, so other holders of the lock do not see a range with just
        // one end renamed.
        CtkLock lock(m_link);
        EnsureLoaded();
        RenamePrefixInProperty(u"RangeBegin", oldPrefix.View(), newPrefix.View());
        RenamePrefixInProperty(u"RangeEnd", oldPrefix.View(), newPrefix.View());
    });
}

HRESULT CtkLineAddressRange::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkLineAddressRange, true);
}

HRESULT CtkLineAddressRanges::AddNew(const Bstr& begin, const Bstr& end, const Bstr& description, std::int32_t index,
                                     ICtkLineAddressRange** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    if (!BoundsValid(begin, end, true)) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        ComPtr<ICtkNumberingScheme> scheme;
        Check(lock.Connection().get_NumberingScheme(scheme.Put()));
        // The search covers the ranges of every line type, not only this array, so one address
        // cannot belong to two types. It runs before the insert, while the new entry is not yet
        // among the ranges searched.
        const HRESULT found = scheme->FindLineAddressRange(begin, end, nullptr);
        Check(found);
        // S_OK means an overlapping range was found, which is the failure case here; S_FALSE lets
        // the call go on.
        if (found == Platform::S_OK) ThrowComError(E_CTK_PREFIX_CONFLICT);
        CCtkObjectBase* core = nullptr;
        ComPtr<ICtkObject> made = lock.Connection().NewCtkObject(g_ctkLineAddressRangeClass, &core);
        // An index out of bounds is not an error. With three entries, 0 to 3 are passed on as
        // given, while 4 or -2 turn into -1.
        InsertEntry(index >= 0 && index <= Count() ? index : -1, MakeNumberedEntry(made));
        IConfigObject* config = core->Config();
        // The type comes from the array, not from the caller, so SetLineType must have run before
        // a range is added.
        Check(PutConfigPropertyString(config, u"Type", m_lineType));
        if (!BoundsValid(begin, end, true)) ThrowComError(Platform::E_INVALIDARG);
        Check(PutConfigPropertyString(config, u"RangeBegin", begin));
        Check(PutConfigPropertyString(config, u"RangeEnd", end));
        ComPtr<ICtkLineAddressRange> range;
        Check(made->QueryInterface(IID_ICtkLineAddressRange, range.PutVoid()));
        Check(range->put_Description(description));
        *out = range.Detach();
    });
}

HRESULT CtkLineAddressRanges::get_Count(std::int32_t* out) { return CtkCollectionCount(*this, out); }
HRESULT CtkLineAddressRanges::get_Item(const Variant& index, ICtkLineAddressRange** out)
{
    return CtkCollectionItem(*this, index, out);
}
HRESULT CtkLineAddressRanges::get__NewEnum(Platform::IUnknown** out) { return CtkCollectionNewEnum(*this, out); }
HRESULT CtkLineAddressRanges::EnumerateAddressRanges(IEnumCtkLineAddressRange** out)
{
    return CtkCollectionEnumerate<IEnumCtkLineAddressRange, ICtkLineAddressRange>(*this, out);
}

// Accepts either the range object itself or an index. An object that is not in the array gives
// S_FALSE, while an index out of bounds is an error.
HRESULT CtkLineAddressRanges::Remove(const Variant& which)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        std::int32_t at = -1;
        if (which.Type() == Platform::VT_DISPATCH || which.Type() == Platform::VT_UNKNOWN) {
            ComPtr<ICtkObject> object;
            // The variant may hold a null pointer, and an object without ICtkObject leaves the
            // pointer empty. Both end as not found.
            if (which.Unknown()) which.Unknown()->QueryInterface(IID_ICtkObject, object.PutVoid());
            at = object ? IndexOfObject(object.Get()) : -1;
            if (at < 0) return Platform::S_FALSE;
        } else {
            at = CtkItemIndex(which);
            if (at < 0 || at >= Count()) ThrowComError(Platform::DISP_E_BADINDEX);
        }
        RemoveAt(at, true);
        return Platform::S_OK;
    });
}

HRESULT CtkLineAddressRanges::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkLineAddressRanges, false);
}

// Fills the three cached prefixes. The results are not checked, so a prefix that cannot be read
// does not make the load fail.
void CtkNumberingScheme::Load()
{
    IConfigObject* config = m_spConfigObject.Get();
    GetConfigPropertyString(config, u"AddressPrefix_System", &m_system);
    GetConfigPropertyString(config, u"AddressPrefix_Internal", &m_internal);
    GetConfigPropertyString(config, u"AddressPrefix_UserVirtualLine", &m_userVirtualLine);
}

void CtkNumberingScheme::Invalidate(bool deleted)
{
    // Drops the cached text together with the base state, so that text read before the
    // invalidation is not served afterwards.
    m_system = m_internal = m_userVirtualLine = Bstr();
    CCtkObjectBase::Invalidate(deleted);
}

HRESULT CtkNumberingScheme::Cached(const Bstr& prefix, Bstr* out)
{
    if (!out) return Platform::E_POINTER;
    *out = Bstr();
    return Platform::ComBoundary([&] {
        // The prefix parameter refers to one of the cached members, which EnsureLoaded may fill.
        // It must stay a reference and be copied only after that call; passed by value, it would
        // hold the text from before the load.
        CtkLock lock(m_link);
        EnsureLoaded();
        *out = prefix;
    });
}

HRESULT CtkNumberingScheme::PutCached(const Bstr& cached, std::u16string_view type, const Bstr& value)
{
    if (value.Empty()) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        // Setting the current value again succeeds without a write. The digit check is left to
        // put_AddressPrefix, which also updates the cached member.
        if (SameNoCase(cached, value)) return Platform::S_OK;
        return put_AddressPrefix(Bstr(type), value);
    });
}

HRESULT CtkNumberingScheme::get_AddressPrefix(const Bstr& type, Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Bstr();
    if (type.Empty()) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        return GetConfigPropertyString(m_spConfigObject.Get(), std::u16string(kPrefixProperty) + Text(type), out);
    });
}

// Sets one named prefix and carries the change to everything that uses the old one. The type is
// free text; only the three cached types get extra treatment.
HRESULT CtkNumberingScheme::put_AddressPrefix(const Bstr& type, const Bstr& prefix)
{
    if (type.Empty() || prefix.Empty() || !IsDigitString(prefix.View())) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        CtkConnection& connection = lock.Connection();
        const std::u16string property = std::u16string(kPrefixProperty) + Text(type);
        Bstr old;
        GetConfigPropertyString(m_spConfigObject.Get(), property, &old);
        // An unchanged prefix ends here, before any write or any call to the switchboard.
        if (SameNoCase(old, prefix)) return;
        Check(PutConfigPropertyString(m_spConfigObject.Get(), property, prefix));

        ComPtr<ICtkSwitchboard> facade;
        Check(connection.get_Switchboard(facade.Put()));
        // A type that had no prefix has no child translator to rename, so one is created for the
        // new prefix.
        if (old.Empty()) {
            ComPtr<ICtkSwitchboardAddressTranslator2> child;
            Check(facade->CreateChildAddressTranslator(prefix, Bstr(), child.Put()));
        } else {
            Check(facade->RenameChildAddressTranslator(old, prefix));
        }

        struct Cache {
            const char16_t* type;
            Bstr* prefix;
        };
        // Ties each cached type to its member. The first loop stores the new value for the type
        // being set; the second looks for the old prefix inside the other cached ones.
        const Cache caches[] = {{u"System", &m_system}, {u"Internal", &m_internal}, {u"UserVirtualLine", &m_userVirtualLine}};
        for (const Cache& cache : caches)
            if (SameNoCase(type, Bstr(cache.type))) *cache.prefix = prefix;
        // Without an old prefix there is nothing to replace in the remaining settings.
        if (old.Empty()) return;

        for (const Cache& cache : caches) {
            // The type being set already holds its new value, and running the replacement over it
            // could change it again.
            if (SameNoCase(type, Bstr(cache.type)) || cache.prefix->Empty()) continue;
            // Works on a copy, so the cached member changes only after the property has been
            // written.
            Bstr renamed = *cache.prefix;
            if (!ReplaceAddressPrefixInList(renamed, old.View(), prefix.View())) continue;
            Check(PutConfigPropertyString(m_spConfigObject.Get(), std::u16string(kPrefixProperty) + cache.type, renamed));
            *cache.prefix = renamed;
        }
        // Passes the rename on to the connection's other settings. The default SDA value below is
        // handled separately, since it sits in an object of its own under the connection's
        // configuration.
        Check(connection.RenamePrefix(old, prefix));
        ComPtr<IConfigObject> defaultSda;
        Check(GetConfigPropertyObject(connection.Config(), u"DefaultSDA", defaultSda.Put()));
        Bstr value;
        GetConfigPropertyString(defaultSda.Get(), u"Value", &value);
        if (!value.Empty() && ReplaceAddressPrefixInList(value, old.View(), prefix.View()))
            Check(PutConfigPropertyString(defaultSda.Get(), u"Value", value));
    });
}

// Opens the array object stored for one line type. The result is a bare reference without a count
// of its own, so get_LineAddressRanges wraps it in a ComPtr before handing it out.
CtkLineAddressRanges& CtkNumberingScheme::Ranges(const Bstr& lineType)
{
    CtkLock lock(m_link);
    EnsureLoaded();
    CCtkObjectBase* core = nullptr;
    lock.Connection().GetCtkObjectFromProperty(m_spConfigObject.Get(), std::u16string(kRangesProperty) + Text(lineType),
                                               &g_ctkLineAddressRangesClass, &core);
    auto* ranges = dynamic_cast<CtkLineAddressRanges*>(core);
    if (!ranges) ThrowComError(Platform::E_NOINTERFACE);
    // Must happen before anyone can call AddNew, which writes this text as the type of each new
    // range.
    ranges->SetLineType(lineType);
    return *ranges;
}

HRESULT CtkNumberingScheme::get_LineAddressRanges(const Bstr& lineType, ICtkLineAddressRanges** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    if (lineType.Empty()) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLineAddressRanges& ranges = Ranges(lineType);
        *out = ComPtr<ICtkLineAddressRanges>(static_cast<ICtkLineAddressRanges*>(&ranges)).Detach();
    });
}

// Collects the ranges of all line types into a list that holds its own references, so callers can
// walk it without keeping the property enumeration open.
std::vector<ComPtr<ICtkLineAddressRange>> CtkNumberingScheme::AllRanges()
{
    CtkLock lock(m_link);
    EnsureLoaded();
    std::vector<ComPtr<ICtkLineAddressRange>> all;
    ComPtr<IEnumConfigProperty> properties;
    Check(m_spConfigObject->EnumerateProperties(properties.Put()));
    for (;;) {
        ComPtr<IConfigProperty> property;
        std::uint32_t fetched = 0;
        const HRESULT hr = properties->Next(1, property.Put(), &fetched);
        // A failure throws, while S_FALSE or an empty fetch is the normal end of the list.
        Check(hr);
        if (hr != Platform::S_OK || fetched == 0) break;
        Bstr name;
        Check(property->get_Name(&name));
        if (!IsEqualNoCaseN(name.Str().c_str(), kRangesProperty.data(), kRangesProperty.size())) continue;
        // The match above guarantees that the name is at least as long as the marker, so the cut
        // is in bounds. "AddressRanges_User" yields "User".
        const Bstr lineType(name.View().substr(kRangesProperty.size()));
        for (ComPtr<ICtkLineAddressRange>& range : CtkCollectionElements<ICtkLineAddressRange>(Ranges(lineType)))
            all.push_back(std::move(range));
    }
    return all;
}

HRESULT CtkNumberingScheme::EnumerateLineAddressRanges(const Bstr& lineType, IEnumCtkLineAddressRange** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        // An empty line type is not an error here: it asks for the ranges of all types together.
        if (!lineType.Empty()) return Ranges(lineType).EnumerateAddressRanges(out);
        *out = MakeCtkEnumerator<IEnumCtkLineAddressRange>(AllRanges()).Detach();
        return Platform::S_OK;
    });
}

// Returns the first range that overlaps begin to end, or S_FALSE when none does. The output may be
// null when only the answer matters, as in AddNew.
HRESULT CtkNumberingScheme::FindLineAddressRange(const Bstr& begin, const Bstr& end, ICtkLineAddressRange** out)
{
    if (out) *out = nullptr;
    if (!BoundsValid(begin, end, false)) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        for (ComPtr<ICtkLineAddressRange>& range : AllRanges()) {
            Bstr rangeBegin, rangeEnd;
            range->get_RangeBegin(&rangeBegin);
            range->get_RangeEnd(&rangeEnd);
            // Addresses of different length are compared over the shorter length, so a number that
            // begins with another counts as overlapping. Range 100-199 and query 1505-1509 compare
            // as 150 against 100-199 and overlap.
            const std::size_t n = std::min(rangeBegin.Length(), begin.Length());
            if (end.View().substr(0, n) < rangeBegin.View().substr(0, n)) continue;
            if (begin.View().substr(0, n) > rangeEnd.View().substr(0, n)) continue;
            if (out) *out = range.Detach();
            return Platform::S_OK;
        }
        return Platform::S_FALSE;
    });
}

HRESULT CtkNumberingScheme::IsAddressRangePopulated(const Bstr& begin, const Bstr& end, VARIANT_BOOL* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Platform::VARIANT_FALSE;
    if (!BoundsValid(begin, end, false)) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        ComPtr<ICtkSwitchboard> facade;
        Check(lock.Connection().get_Switchboard(facade.Put()));
        ComPtr<ICtkSwitchboardAddressTranslator2> root;
        Check(facade->get_AddressTranslator(root.Put()));
        ComPtr<ICtkSwitchboardAddressGroup> match;
        // S_OK means that some group in the dial plan matches the span, S_FALSE that none does.
        // Matching starts at the root translator with the full addresses, without a walk.
        const HRESULT hr = root->MatchAddress(MakeAddressGroupFromTexts(begin, end).Get(), match.Put());
        Check(hr);
        *out = hr == Platform::S_OK ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    });
}

HRESULT CtkNumberingScheme::IsAddressAvailable(const Bstr& address, VARIANT_BOOL* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Platform::VARIANT_FALSE;
    if (address.Empty()) return Platform::S_FALSE;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        CtkSwitchboard::Walk walk;
        // The inner boundary turns a failed walk into the answer "not available" instead of an
        // error. An exact hit is already in use and gives the same answer.
        if (Platform::FAILED(Platform::ComBoundary([&] { walk = WalkAddress(lock.Connection(), address.View()); })) ||
            walk.exact)
            return;
        ComPtr<ICtkSwitchboardAddressGroup> match;
        // Groups in a translator hold only the digits after those that led to it. If the walk
        // consumed one digit of "4123", the rest, "123", is matched there.
        const HRESULT hr = walk.translator->MatchAddress(PrefixGroup(address.View().substr(walk.consumed)).Get(), match.Put());
        if (hr == Platform::S_FALSE) *out = Platform::VARIANT_TRUE;
    });
}

// Starts with the whole range as one free interval and takes out each group of the translator that
// the walk reaches. With range 4100-4199 and one digit consumed, prefix group "10" claims
// 4100-4109, so the result is 4110.
Bstr CtkNumberingScheme::FirstFree(ICtkLineAddressRange* range)
{
    Bstr beginText, endText;
    range->get_RangeBegin(&beginText);
    range->get_RangeEnd(&endText);
    const std::u16string begin = Text(beginText), end = Text(endText);
    const std::size_t width = begin.size();
    std::vector<Interval> free;
    // Empty or reversed bounds leave the list empty, so the result is null.
    if (begin <= end && !begin.empty()) free.emplace_back(begin, end);

    CtkLock lock(m_link);
    CtkSwitchboard::Walk walk;
    if (Platform::FAILED(Platform::ComBoundary([&] { walk = WalkAddress(lock.Connection(), begin); }))) return Bstr();
    // Group texts lack these leading digits, so they are put back before the comparison with full
    // addresses.
    const std::u16string consumed = begin.substr(0, walk.consumed);

    ComPtr<Platform::IEnumVARIANT> groups;
    Check(walk.translator->EnumerateAddressGroups(Bstr(), groups.Put()));
    for (;;) {
        Variant item;
        std::uint32_t fetched = 0;
        if (groups->Next(1, &item, &fetched) != Platform::S_OK || fetched == 0) break;
        ComPtr<ICtkSwitchboardAddressGroup> group;
        if (!item.Dispatch()) ThrowComError(Platform::E_UNEXPECTED);
        Check(item.Dispatch()->QueryInterface(IID_ICtkSwitchboardAddressGroup, group.PutVoid()));
        std::int32_t type = 0;
        Check(group->get_Type(&type));
        Bstr first, last;
        // A prefix has one text for both ends; the filling with zeros and nines below turns it
        // into the block of addresses it covers.
        if (type == ADDRESS_GROUP_PREFIX) {
            ComPtr<ICtkSwitchboardAddressPrefix> prefix;
            Check(group->QueryInterface(IID_ICtkSwitchboardAddressPrefix, prefix.PutVoid()));
            Check(prefix->get_Prefix(&first));
            last = first;
        } else if (type == ADDRESS_GROUP_RANGE) {
            ComPtr<ICtkSwitchboardAddressRange> span;
            Check(group->QueryInterface(IID_ICtkSwitchboardAddressRange, span.PutVoid()));
            Check(span->get_RangeBegin(&first));
            Check(span->get_RangeEnd(&last));
        } else {
            ThrowComError(Platform::E_UNEXPECTED);
        }
        // The groups may come in any order, because Claim keeps the remaining intervals sorted and
        // disjoint.
        Claim(free, Fill(consumed + Text(first), width, u'0'), Fill(consumed + Text(last), width, u'9'));
    }
    // The front interval is the lowest, so its first address is the lowest free one.
    return free.empty() ? Bstr() : Bstr(free.front().first);
}

HRESULT CtkNumberingScheme::GetFirstAvailableAddressFromRange(const Bstr& lineType, ICtkLineAddressRange* preferred,
                                                              Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Bstr();
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        // The array is opened even when a preferred range is given, so a line type that cannot be
        // opened fails the call either way.
        CtkLineAddressRanges& ranges = Ranges(lineType);
        std::vector<ComPtr<ICtkLineAddressRange>> searched;
        // A preferred range is the only one searched; when it is full, the other ranges are not
        // tried.
        if (preferred) searched.emplace_back(preferred);
        else searched = CtkCollectionElements<ICtkLineAddressRange>(ranges);
        for (const ComPtr<ICtkLineAddressRange>& range : searched) {
            Bstr found = FirstFree(range.Get());
            if (!found.IsNull()) {
                *out = found;
                return Platform::S_OK;
            }
        }
        // No free address is reported as S_FALSE with a null output, not as an error.
        return Platform::S_FALSE;
    });
}

HRESULT CtkNumberingScheme::GetFirstAvailableAddress(const Bstr& lineType, Bstr* out)
{
    return GetFirstAvailableAddressFromRange(lineType, nullptr, out);
}

HRESULT CtkNumberingScheme::RenamePrefix(const Bstr& oldPrefix, const Bstr& newPrefix)
{
    return Platform::ComBoundary([&] {
        for (const ComPtr<ICtkLineAddressRange>& range : AllRanges()) {
            ComPtr<ICtkAddressPrefixRename> rename;
            // Each range renames its own bounds through the rename interface. The first failure
            // ends the loop, and ranges already handled keep their new bounds.
            Check(range->QueryInterface(IID_ICtkAddressPrefixRename, rename.PutVoid()));
            Check(rename->RenamePrefix(oldPrefix, newPrefix));
        }
    });
}

HRESULT CtkNumberingScheme::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkNumberingScheme, true);
}

} // namespace KELvo
