/*
 * Holds a collection's elements in m_Array and keeps them in step with the configuration object
 * that stores them. Load builds the entries from the store as the layout demands; inserts and
 * removals change both sides, and the save methods remember what is already stored so that they
 * write little. Lookups by name, by identity and for a free number use indexes that are extended
 * over appended entries and started again once m_reshapes has moved. Public methods call each
 * other while holding the connection's lock, so the lock is taken in nested fashion.
 */
#include "Components/Configuration/SettingsKit/CtkCollectionBase.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKitSupport/AddressText.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"

#include <algorithm>
#include <limits>
#include <set>

namespace KELvo {

using Platform::Variant;

namespace {

constexpr char kIndexAssertion[] = "Assertion failed - (unsigned int)idx < m_Array.size()";

constexpr auto Check = CheckComResult;

std::u16string IndexName(std::size_t index)
{
    return Platform::Utf8ToUtf16(std::to_string(index));
}

// The configuration object a value holds; null when it holds none.
ComPtr<IConfigObject> ConfigObjectIn(const Variant& value)
{
    Variant object;
    if (Platform::FAILED(Platform::ChangeType(object, value, Platform::VT_DISPATCH)) || !object.Dispatch()) return nullptr;
    ComPtr<IConfigObject> config;
    // The result is not tested: when the object lacks the interface, config stays null and the
    // caller sees the same answer as for a value that holds no object.
    object.Dispatch()->QueryInterface(IID_IConfigObject, config.PutVoid());
    return config;
}

// The object-valued property an element of the ordered layouts lives in: it must be there.
ComPtr<IConfigObject> RequiredObject(IConfigObject* owner, std::u16string_view name)
{
    ComPtr<IConfigObject> config;
    Check(GetConfigPropertyObject(owner, name, config.Put()));
    return config;
}

// "Count" of a numbered layout: a missing one fails.
std::int32_t RequiredCount(IConfigObject* owner)
{
    std::int32_t count = 0;
    const HRESULT hr = GetConfigPropertyLong(owner, u"Count", &count);
    // S_FALSE is a success code in COM, so a missing "Count" is tested for on its own and not left
    // to Check.
    if (hr == Platform::S_FALSE) ThrowComError(E_CFG_PROPERTY_NOT_FOUND);
    Check(hr);
    return count;
}

bool SameNoCase(std::u16string_view a, std::u16string_view b)
{
    // The sizes are compared first because this form of std::equal takes no end for b and would
    // read past a shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               return ToLowerAscii(x) == ToLowerAscii(y);
           });
}

// The name as SameNoCase compares it.
std::u16string Folded(std::u16string_view name)
{
    std::u16string folded(name);
    for (char16_t& c : folded) c = ToLowerAscii(c);
    return folded;
}

} // namespace

CtkEntryPtr MakeNamedEntry(std::u16string name, ComPtr<ICtkObject> pending)
{
    auto entry = std::make_shared<CtkEntry>();
    entry->name = std::move(name);
    // Must come before pending is moved away below. The core is a plain pointer that holds no
    // reference; entry->object is what keeps the toolkit object.
    entry->core = CtkCoreOf(pending.Get());
    // An object already in the store is stored as a reference to its configuration object.
    if (entry->core) entry->config = entry->core->Config();
    entry->object = std::move(pending);
    return entry;
}

CtkEntryPtr MakeNumberedEntry(ComPtr<ICtkObject> pending)
{
    return MakeNamedEntry(std::u16string(), std::move(pending));
}

CtkEntryPtr MakeTextEntry(Bstr text)
{
    auto entry = std::make_shared<CtkEntry>();
    entry->text = std::move(text);
    entry->changed = true;
    return entry;
}

void CCtkCollectionBase::Reshaped()
{
    // Drops what was derived from the positions of entries. m_numbered is not touched here:
    // MakeUniqueName compares m_numberedReshapes with this counter and clears the numbers on its
    // next call.
    ++m_reshapes;
    m_names.reset();
    m_identities.reset();
    m_storedLeading = 0;
    m_listText.reset();
}

void CCtkCollectionBase::Invalidate(bool deleted)
{
    m_Array.clear();
    ++m_generation;
    Reshaped();
    CCtkObjectBase::Invalidate(deleted);
}

bool CCtkCollectionBase::AcceptElement(std::u16string_view, IConfigObject*)
{
    return true;
}

ComPtr<ICtkObject> CCtkCollectionBase::CreateElementObject(const CtkEntry& entry, CCtkObjectBase** core)
{
    CtkLock lock(m_link);
    return lock.Connection().GetCtkObject(entry.config.Get(), nullptr, core);
}

void CCtkCollectionBase::Load()
{
    m_Array.clear();
    Reshaped();
    IConfigObject* owner = m_spConfigObject.Get();
    // Entries gather here and reach m_Array only after the switch, so an exception on the way
    // leaves the list empty rather than half filled.
    std::vector<CtkEntryPtr> loaded;
    switch (m_layout) {
    case CtkLayout::Enumeration: {
        ComPtr<IEnumConfigProperty> properties;
        Check(owner->EnumerateProperties(properties.Put()));
        // Names are collected during the walk and deleted after it, so that the properties do not
        // change under the enumerator.
        std::vector<std::u16string> deleted;
        for (;;) {
            ComPtr<IConfigProperty> property;
            Platform::ULONG fetched = 0;
            if (properties->Next(1, property.Put(), &fetched) != Platform::S_OK || fetched == 0) break;
            Bstr name;
            Check(property->get_Name(&name));
            if (name.IsNull() || name.View().starts_with(u"__")) continue;
            Variant value;
            Check(property->get_Value(&value));
            ComPtr<IConfigObject> config = ConfigObjectIn(value);
            if (!config || !AcceptElement(name.View(), config.Get())) continue;
            std::int32_t mark = 0;
            // The mark counts by being readable as a number; its value is not looked at.
            if (GetConfigPropertyLong(config.Get(), kCtkDeletedProperty, &mark) == Platform::S_OK) {
                deleted.push_back(name.Str());
                continue;
            }
            auto entry = std::make_shared<CtkEntry>();
            entry->name = name.Str();
            entry->config = config;
            loaded.push_back(std::move(entry));
        }
        // Elements deleted through the toolkit leave the collection for good.
        for (const std::u16string& name : deleted) owner->Delete(Bstr(name));
        break;
    }
    case CtkLayout::List: {
        Bstr list;
        Check(GetConfigPropertyString(owner, u"List", &list));
        // An empty text means no elements. Without this test the loop below would ask for an
        // element with an empty name.
        if (list.Empty()) break;
        std::u16string_view rest = list.View();
        for (;;) {
            // For "A,B" the first pass takes "A" and leaves "B"; the second finds no comma, so
            // substr takes the whole rest and the loop ends. There is no escape for the separator,
            // so a name in this layout must hold no comma.
            const std::size_t comma = rest.find(u',');
            auto entry = std::make_shared<CtkEntry>();
            entry->name = std::u16string(rest.substr(0, comma));
            entry->config = RequiredObject(owner, entry->name);
            loaded.push_back(std::move(entry));
            if (comma == std::u16string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        break;
    }
    case CtkLayout::NumberedObjects: {
        const std::int32_t count = RequiredCount(owner);
        for (std::int32_t i = 0; i < count; ++i) {
            auto entry = std::make_shared<CtkEntry>();
            entry->config = RequiredObject(owner, IndexName(static_cast<std::size_t>(i)));
            // Marks the element as already in its place, so that a later save writes it only if it
            // has moved.
            entry->storedIndex = i;
            loaded.push_back(std::move(entry));
        }
        break;
    }
    case CtkLayout::NumberedTexts: {
        const std::int32_t count = RequiredCount(owner);
        for (std::int32_t i = 0; i < count; ++i) {
            Variant value, text;
            Check(owner->get_Property(Bstr(IndexName(static_cast<std::size_t>(i))), &value));
            Check(Platform::ChangeType(text, value, Platform::VT_BSTR));
            auto entry = std::make_shared<CtkEntry>();
            entry->text = text.Str();
            entry->storedIndex = i;
            loaded.push_back(std::move(entry));
        }
        break;
    }
    }
    m_Array = std::move(loaded);
    ++m_generation;
    Reshaped();
}

void CCtkCollectionBase::StoreNamed(CtkEntry& entry)
{
    // An element with a configuration object is only put under the name. A new one is registered
    // first, and its config is then filled from the core, so a later call for the same entry takes
    // this branch.
    if (entry.config) {
        Check(PutConfigPropertyObject(m_spConfigObject.Get(), entry.name, entry.config.Get()));
        return;
    }
    if (!entry.core) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - spNewCtkObject!=NULL");
    CtkLock lock(m_link);
    lock.Connection().RegisterNewObject(m_spConfigObject.Get(), entry.name, *entry.core);
    entry.config = entry.core->Config();
}

void CCtkCollectionBase::InitNew()
{
    switch (m_layout) {
    case CtkLayout::Enumeration:
    case CtkLayout::List:
        for (const CtkEntryPtr& entry : m_Array) {
            if (!entry->config && !entry->core)
                ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - pNewCtkObject!=NULL");
            StoreNamed(*entry);
        }
        if (m_layout == CtkLayout::List) SaveList();
        break;
    case CtkLayout::NumberedObjects:
        // Passing the size as the old count keeps the save from reading "Count" in an object just
        // made, and leaves it nothing to delete.
        SaveNumberedObjects(static_cast<std::int32_t>(m_Array.size()));
        break;
    case CtkLayout::NumberedTexts:
        SaveNumberedTexts();
        break;
    }
}

void CCtkCollectionBase::SaveList()
{
    // A list of many lines is written again on every line added: the text is kept and only
    // the names appended since are joined to it.
    if (!m_listText || m_listText->reshapes != m_reshapes || m_listText->size > m_Array.size()) {
        m_listText = ListText{};
        m_listText->reshapes = m_reshapes;
    }
    ListText& kept = *m_listText;
    std::u16string& list = kept.text;
    // With A and B already joined, kept.size is 2 and the text is "A,B"; after C is appended, one
    // pass adds ",C".
    for (; kept.size < m_Array.size(); ++kept.size) {
        if (kept.size > 0) list += u',';
        list += m_Array[kept.size]->name;
    }
    // The store is handed only the names added since, when it still holds the rest as this
    // collection wrote it: otherwise each line added would copy the list of every line.
    IConfigObject* owner = m_spConfigObject.Get();
    ComPtr<IConfigGrowingString> growing;
    if (owner && Platform::SUCCEEDED(owner->QueryInterface(IID_IConfigGrowingString, growing.PutVoid())) && growing) {
        if (kept.token != 0 && kept.written <= list.size()) {
            // If "A,B" was handed over before, written is 3 and only ",C" goes to the store. S_OK
            // ends the save, a failure is raised, and any other success code falls through to
            // handing over the whole text.
            const HRESULT hr = growing->AppendToString(Bstr(u"List"), kept.token,
                                                       Bstr(std::u16string_view(list).substr(kept.written)));
            if (hr == Platform::S_OK) {
                kept.written = list.size();
                return;
            }
            if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        }
        // The old token is given up before the call, so that if the call fails the next save does
        // not append on the strength of it.
        kept.token = 0;
        Check(growing->PutGrowingString(Bstr(u"List"), Bstr(list), &kept.token));
        kept.written = list.size();
        return;
    }
    // A store without growing strings gets the whole text on each save.
    kept.token = 0;
    Check(PutConfigPropertyString(owner, u"List", Bstr(list)));
}

// Writes the entries whose place has changed and deletes the properties beyond the new end; a
// negative oldCount means "Count" is read from the store. Example: after the middle one of three
// is removed, entry 0 is passed over, the entry with storedIndex 2 is written to "1", property "2"
// is deleted and "Count" becomes 2.
void CCtkCollectionBase::SaveNumberedObjects(std::int32_t oldCount)
{
    CheckExists();
    IConfigObject* owner = m_spConfigObject.Get();
    if (oldCount < 0) Check(GetConfigPropertyLong(owner, u"Count", &oldCount));
    const std::size_t size = m_Array.size();
    // A count still below zero is taken as 0, since the cast to size_t would otherwise make it
    // huge.
    const std::size_t end = std::max(size, static_cast<std::size_t>(std::max(oldCount, 0)));
    // The leading entries already stored at their index are passed over without a look.
    if (m_storedLeading > size) m_storedLeading = 0;
    for (std::size_t i = m_storedLeading; i < end; ++i) {
        if (i >= size) {
            Check(owner->Delete(Bstr(IndexName(i))));
            continue;
        }
        CtkEntry& entry = *m_Array[i];
        if (entry.storedIndex == static_cast<std::int32_t>(i)) {
            // Grows only when the run from the front is unbroken, so each entry before
            // m_storedLeading is known to be stored at its own index.
            if (i == m_storedLeading) ++m_storedLeading;
            continue;
        }
        const std::u16string name = IndexName(i);
        if (entry.config) {
            // Overwriting a property here does not lose the element that was there and has yet to
            // move: its entry holds its own reference to the configuration object.
            Check(PutConfigPropertyObject(owner, name, entry.config.Get()));
        } else {
            if (!entry.core) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - spNewCtkObject!=NULL");
            CtkLock lock(m_link);
            lock.Connection().RegisterNewObject(owner, name, *entry.core);
            entry.config = entry.core->Config();
        }
        entry.storedIndex = static_cast<std::int32_t>(i);
        if (i == m_storedLeading) ++m_storedLeading;
    }
    // Written last, so an exception in the loop leaves the earlier "Count" in place.
    Check(PutConfigPropertyLong(owner, u"Count", static_cast<std::int32_t>(size)));
}

void CCtkCollectionBase::SaveNumberedTexts()
{
    CtkLock lock(m_link);
    CheckExists();
    IConfigObject* owner = m_spConfigObject.Get();
    const std::size_t size = m_Array.size();
    std::int32_t stored = 0;
    // If "Count" cannot be read or is negative, the current size stands in for it, and no
    // properties are deleted.
    std::size_t oldCount = size;
    if (Platform::SUCCEEDED(GetConfigPropertyLong(owner, u"Count", &stored)) && stored >= 0)
        oldCount = static_cast<std::size_t>(stored);
    for (std::size_t i = 0; i < std::max(size, oldCount); ++i) {
        const std::u16string name = IndexName(i);
        if (i >= size) {
            owner->Delete(Bstr(name));
            continue;
        }
        CtkEntry& entry = *m_Array[i];
        // A text is passed over only when it is both in place and unchanged. An entry that moved
        // from 2 to 1 is written even though its text is the same.
        if (entry.storedIndex == static_cast<std::int32_t>(i) && !entry.changed) continue;
        Check(PutConfigPropertyString(owner, name, entry.text.IsNull() ? Bstr(u"") : entry.text));
        entry.storedIndex = static_cast<std::int32_t>(i);
        entry.changed = false;
    }
    Check(PutConfigPropertyLong(owner, u"Count", static_cast<std::int32_t>(size)));
}

std::int32_t CCtkCollectionBase::Count()
{
    EnsureLoaded();
    CtkLock lock(m_link);
    return static_cast<std::int32_t>(m_Array.size());
}

void CCtkCollectionBase::CheckIndex(std::int32_t index) const
{
    // The cast turns a negative index into a very large number, -1 into 4294967295, so one
    // comparison covers both ends.
    if (static_cast<std::uint32_t>(index) >= m_Array.size()) ThrowComErrorDescription(Platform::E_FAIL, kIndexAssertion);
}

CtkEntryPtr CCtkCollectionBase::GetEntry(std::int32_t index, bool createObject)
{
    CtkLock lock(m_link);
    EnsureLoaded();
    CheckIndex(index);
    // The caller gets a share in the entry, so it stays valid even after it is removed from the
    // list. An object made below is kept in the entry and returned again by later calls.
    CtkEntryPtr entry = m_Array[static_cast<std::size_t>(index)];
    if (createObject && !entry->object && m_layout != CtkLayout::NumberedTexts) {
        CCtkObjectBase* core = nullptr;
        entry->object = CreateElementObject(*entry, &core);
        entry->core = core;
    }
    return entry;
}

std::int32_t CCtkCollectionBase::IndexOfName(std::u16string_view name)
{
    CtkLock lock(m_link);
    EnsureLoaded();
    if (!m_names || m_names->reshapes != m_reshapes) {
        m_names = NameIndex{};
        m_names->reshapes = m_reshapes;
    }
    // Starts where the last lookup stopped, so only appended entries are read. try_emplace leaves
    // an existing key alone, which keeps the first position when a name occurs twice.
    for (; m_names->size < m_Array.size(); ++m_names->size)
        m_names->first.try_emplace(Folded(m_Array[m_names->size]->name), static_cast<std::int32_t>(m_names->size));
    const auto found = m_names->first.find(Folded(name));
    return found == m_names->first.end() ? -1 : found->second;
}

std::int32_t CCtkCollectionBase::IndexOfIdentity(std::u16string_view id)
{
    CtkLock lock(m_link);
    EnsureLoaded();
    // Each line of a large configuration asks for its user by identity: the identities are
    // kept, as the names are.
    if (!m_identities || m_identities->reshapes != m_reshapes) {
        m_identities = IdentityIndex{};
        m_identities->reshapes = m_reshapes;
    }
    IdentityIndex& index = *m_identities;
    // Enters one position into the index. It returns false only while the entry has no
    // configuration object, which tells the callers below to look at it again on the next lookup.
    auto note = [&](std::int32_t at) {
        const CtkEntryPtr& entry = m_Array[static_cast<std::size_t>(at)];
        Bstr own;
        if (!entry->config) return false;
        if (Platform::SUCCEEDED(entry->config->get_ID(&own))) {
            auto [kept, added] = index.first.try_emplace(Folded(own.View()), at);
            // Entries that get their object late are noted out of order. If position 5 was entered
            // for an identity and position 2 later gets the same one, 2 must replace 5 as the
            // first match.
            if (!added && at < kept->second) kept->second = at;
        }
        return true;
    };
    // Retries the positions left over from earlier lookups; those for which note returns true
    // leave the list.
    std::erase_if(index.unstored, note);
    for (; index.size < m_Array.size(); ++index.size)
        if (!note(static_cast<std::int32_t>(index.size))) index.unstored.push_back(static_cast<std::int32_t>(index.size));
    const auto found = index.first.find(Folded(id));
    return found == index.first.end() ? -1 : found->second;
}

std::int32_t CCtkCollectionBase::IndexOfObject(ICtkObject* object)
{
    Bstr id;
    // The match is by identity, not by pointer, so a different toolkit object for the same
    // identity is found as well. A null object or a failing get_Identity gives -1.
    if (!object || Platform::FAILED(object->get_Identity(&id))) return -1;
    return IndexOfIdentity(id.View());
}

std::int32_t CCtkCollectionBase::IndexOfText(std::u16string_view text)
{
    CtkLock lock(m_link);
    EnsureLoaded();
    // Texts are compared exactly, unlike names and identities, which are folded first.
    for (std::size_t i = 0; i < m_Array.size(); ++i)
        if (m_Array[i]->text.View() == text) return static_cast<std::int32_t>(i);
    return -1;
}

// Numbers start at 0. With prefix "User" and the names "User0", "user1", "User3" and "UserX", the
// used numbers are 0, 1 and 3, so the result is "User2". Nothing is reserved: a second call before
// the name is inserted gives the same answer.
Bstr CCtkCollectionBase::MakeUniqueName(std::u16string_view prefix)
{
    CtkLock lock(m_link);
    EnsureLoaded();
    constexpr std::uint64_t kLargest = std::numeric_limits<std::int32_t>::max();
    if (m_numberedReshapes != m_reshapes) {
        m_numbered.clear();
        m_numberedReshapes = m_reshapes;
    }
    NumberedNames& numbered = m_numbered[std::u16string(prefix)];
    for (; numbered.size < m_Array.size(); ++numbered.size) {
        const std::u16string_view name = m_Array[numbered.size]->name;
        // A name that is just the prefix has no number and takes none. The prefix is matched
        // without regard to case.
        if (name.size() <= prefix.size() || !SameNoCase(name.substr(0, prefix.size()), prefix)) continue;
        const std::u16string_view rest = name.substr(prefix.size());
        if (!std::all_of(rest.begin(), rest.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) continue;
        std::uint64_t number = 0;
        for (char16_t c : rest) {
            number = number * 10 + static_cast<std::uint64_t>(c - u'0');
            // Stopping at the first value above the limit keeps a long row of digits from
            // overflowing the 64-bit number. Such a name can be ignored, because no number that
            // large is ever handed out.
            if (number > kLargest) break;
        }
        if (number <= kLargest) numbered.used.insert(number);
    }
    while (numbered.used.contains(numbered.firstFree)) ++numbered.firstFree;
    if (numbered.firstFree > kLargest) ThrowComError(Platform::E_UNEXPECTED);
    return Bstr(std::u16string(prefix) + Platform::Utf8ToUtf16(std::to_string(numbered.firstFree)));
}

void CCtkCollectionBase::InsertEntry(std::int32_t position, CtkEntryPtr entry, bool replaceSameName)
{
    if (!entry) ThrowComError(Platform::E_INVALIDARG);
    CtkLock lock(m_link);
    EnsureLoaded();
    ++m_generation;
    // Worked out at the moment of insertion, because a replaced entry is erased first and the
    // position counts in the list without it. Replacing B at position 2 in A, B, C, D gives A, C,
    // B, D.
    auto at = [&] {
        return position < 0 || static_cast<std::size_t>(position) > m_Array.size() ? m_Array.end()
                                                                                   : m_Array.begin() + position;
    };
    // Positions at or beyond the end append (a named entry replacing another moves it first).
    if (position >= 0 && static_cast<std::size_t>(position) < m_Array.size()) Reshaped();
    switch (m_layout) {
    case CtkLayout::Enumeration:
    case CtkLayout::List: {
        const std::int32_t same = IndexOfName(entry->name);
        if (same >= 0 && !replaceSameName) ThrowComError(E_CTK_OBJECT_EXISTS);
        // The store comes first, so an exception here leaves m_Array as it was. Without a
        // configuration object the entry only joins the list, and InitNew stores it later.
        if (m_spConfigObject) StoreNamed(*entry);
        if (same >= 0) {
            Reshaped();
            m_Array.erase(m_Array.begin() + same);
        }
        m_Array.insert(at(), std::move(entry));
        if (m_layout == CtkLayout::List) SaveList();
        break;
    }
    case CtkLayout::NumberedObjects:
        m_Array.insert(at(), std::move(entry));
        SaveNumberedObjects(-1);
        break;
    case CtkLayout::NumberedTexts:
        // An index left from an earlier place could equal the new one and, with the text
        // unchanged, make the save pass the entry over.
        entry->storedIndex = -1;
        m_Array.insert(at(), std::move(entry));
        SaveNumberedTexts();
        break;
    }
}

void CCtkCollectionBase::RemoveAt(std::int32_t index, bool deleteElement)
{
    CtkLock lock(m_link);
    EnsureLoaded();
    CheckIndex(index);
    ++m_generation;
    Reshaped();
    // A copy of the shared pointer, not a reference into m_Array, so the entry outlives the erase
    // below.
    const CtkEntryPtr entry = m_Array[static_cast<std::size_t>(index)];
    if (deleteElement && m_layout != CtkLayout::NumberedTexts)
        lock.Connection().DeleteCtkObject(entry->core, entry->config.Get());
    // Named layouts lose the element's property here; numbered layouts leave that to their save,
    // which also closes the gap. If the deletion fails, the entry is still in the list.
    if (Named() && m_spConfigObject) Check(DeleteProperty(entry->name));
    m_Array.erase(m_Array.begin() + index);
    switch (m_layout) {
    case CtkLayout::Enumeration:
        break;
    case CtkLayout::List:
        SaveList();
        break;
    case CtkLayout::NumberedObjects:
        SaveNumberedObjects(-1);
        break;
    case CtkLayout::NumberedTexts:
        SaveNumberedTexts();
        break;
    }
}

void CCtkCollectionBase::RemoveAll(bool deleteElements)
{
    CtkLock lock(m_link);
    // Texts need no loading to be removed: SaveNumberedTexts takes the old count from the store.
    // With a stored "Count" of 3 and an empty array, it deletes "0", "1" and "2" and writes 0.
    if (m_layout != CtkLayout::NumberedTexts) EnsureLoaded();
    ++m_generation;
    Reshaped();
    for (const CtkEntryPtr& entry : m_Array) {
        if (m_layout == CtkLayout::NumberedTexts) break;
        if (deleteElements) lock.Connection().DeleteCtkObject(entry->core, entry->config.Get());
        if (Named() && m_spConfigObject) Check(DeleteProperty(entry->name));
    }
    m_Array.clear();
    switch (m_layout) {
    case CtkLayout::Enumeration:
        break;
    case CtkLayout::List:
        // With no entries left this stores an empty "List", which Load reads as a collection
        // without elements.
        SaveList();
        break;
    case CtkLayout::NumberedObjects:
        SaveNumberedObjects(-1);
        break;
    case CtkLayout::NumberedTexts:
        SaveNumberedTexts();
        break;
    }
}

} // namespace KELvo
