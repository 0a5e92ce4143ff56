// The collection base: a toolkit object whose elements sit in an element list, kept in its
// configuration object in one of four layouts:
//   enumeration      one property per element (its name), holding the element's object;
//   list             the same, plus "List", the element names joined by commas, in order;
//   numbered objects "Count" and the properties "0", "1", ... holding the elements' objects;
//   numbered texts   "Count" and the properties "0", "1", ... holding texts.
// Properties whose names begin with "__" are never elements. An element whose object is
// marked deleted is dropped from an enumeration when the list is loaded.
//
// Every change and read runs under the connection's lock and loads the list first. Named
// layouts never hold two elements of one name: the store keeps one property per name.
#pragma once
#include "Components/Configuration/SettingsKit/CtkObjectBase.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace KELvo {

enum class CtkLayout { Enumeration, List, NumberedObjects, NumberedTexts };

// One element. Named layouts use the name, numbered layouts the stored index (-1 for an
// element never stored); the text layout uses text and changed. The object is the element's
// toolkit object once made, or the pending new object of an element not yet in the store.
struct CtkEntry {
    std::u16string name;
    ComPtr<IConfigObject> config;
    ComPtr<ICtkObject> object;
    CCtkObjectBase* core = nullptr;
    std::int32_t storedIndex = -1;
    Bstr text;
    bool changed = false;
};
using CtkEntryPtr = std::shared_ptr<CtkEntry>;

// An entry for an element of a named layout: an object not yet in the store goes into it
// when the entry is inserted; one already there is stored as a reference.
CtkEntryPtr MakeNamedEntry(std::u16string name, ComPtr<ICtkObject> pending);
// The same for the numbered-objects layout.
CtkEntryPtr MakeNumberedEntry(ComPtr<ICtkObject> pending);
// An entry for a new element of the numbered-texts layout.
CtkEntryPtr MakeTextEntry(Bstr text);

class CCtkCollectionBase : public CCtkObjectBase {
public:
    explicit CCtkCollectionBase(CtkLayout layout) : m_layout(layout) {}

    CtkLayout Layout() const { return m_layout; }

    // Empties the element list before the base forgets its state.
    void Invalidate(bool deleted) override;
    void Load() override;
    // Writes the whole list into a configuration object just made for the collection.
    void InitNew() override;

    // Named layouts: whether a property is an element (all are, unless a class says no).
    virtual bool AcceptElement(std::u16string_view name, IConfigObject* config);
    // The element's toolkit object: by default the registry's, of the class its
    // configuration class names.
    virtual ComPtr<ICtkObject> CreateElementObject(const CtkEntry& entry, CCtkObjectBase** core);

    std::int32_t Count();
    // Changes whenever the element list does (loaded, emptied, an entry added or removed), so
    // that what a caller derived from the entries can be kept while it stays the same.
    std::uint64_t Generation() const { return m_generation; }
    // Changes whenever the element list changes other than by an entry added at its end, so
    // that what a caller derived from the first entries stays right while it stays the same
    // (the entries beyond are new).
    std::uint64_t Reshapes() const { return m_reshapes; }
    // The entry at the index; with createObject, its element object is made when missing.
    CtkEntryPtr GetEntry(std::int32_t index, bool createObject);
    // -1 when nothing matches.
    std::int32_t IndexOfName(std::u16string_view name);
    std::int32_t IndexOfIdentity(std::u16string_view id);
    std::int32_t IndexOfObject(ICtkObject* object);
    std::int32_t IndexOfText(std::u16string_view text);
    // The prefix followed by the smallest number no element's name uses after it.
    Bstr MakeUniqueName(std::u16string_view prefix);

    // A position below 0 or beyond the end means the end. Without replaceSameName, a named
    // entry whose name is taken fails with 0x80040801 and changes nothing.
    void InsertEntry(std::int32_t position, CtkEntryPtr entry, bool replaceSameName = false);
    void RemoveAt(std::int32_t index, bool deleteElement);
    void RemoveAll(bool deleteElements);

    // Brings an index kept over the elements (by a subclass, or by the collection's owner) up
    // to date: the slots of the elements that reported a change (`index.changed`, found
    // through `index.positions`) are read again, then the entries added since get new slots.
    // `read(at)` fills slot at.
    template <class Index, class Slots, class Read>
    void CatchUpElementIndex(Index& index, Slots& slots, Read read)
    {
        std::unordered_set<CCtkObjectBase*> changed;
        changed.swap(index.changed);
        for (CCtkObjectBase* core : changed) {
            const auto found = index.positions.find(core);
            if (found == index.positions.end()) continue;
            for (const std::int32_t at : found->second) read(at);
        }
        for (const std::int32_t count = Count(); static_cast<std::int32_t>(slots.size()) < count;) {
            slots.emplace_back();
            read(static_cast<std::int32_t>(slots.size() - 1));
        }
    }

protected:
    void SaveList();
    void SaveNumberedObjects(std::int32_t oldCount);
    void SaveNumberedTexts();

    // Guarded by the connection's lock.
    std::vector<CtkEntryPtr> m_Array;
    std::uint64_t m_generation = 0;
    std::uint64_t m_reshapes = 0;

private:
    bool Named() const { return m_layout == CtkLayout::Enumeration || m_layout == CtkLayout::List; }
    // Stores a named entry's element under its name, creating a pending one in the store.
    void StoreNamed(CtkEntry& entry);
    void CheckIndex(std::int32_t index) const;
    // Counts a change of the list that is not an entry added at its end.
    void Reshaped();

    // The first position of every element name (folded), over the entries up to its size:
    // a list of many elements looks names up on every insert. Kept while Reshapes() stays.
    struct NameIndex {
        std::uint64_t reshapes = 0;
        std::size_t size = 0;
        std::unordered_map<std::u16string, std::int32_t> first;
    };
    std::optional<NameIndex> m_names;
    // The same for the identities of the elements' configuration objects; an entry without
    // one yet is looked at again on every lookup until it has one.
    struct IdentityIndex {
        std::uint64_t reshapes = 0;
        std::size_t size = 0;
        std::unordered_map<std::u16string, std::int32_t> first;
        std::vector<std::int32_t> unstored;
    };
    std::optional<IdentityIndex> m_identities;
    // The numbers after each prefix MakeUniqueName was asked for, over the entries up to
    // its size, with the smallest one that may be free (users are named so, one by one).
    struct NumberedNames {
        std::size_t size = 0;
        std::unordered_set<std::uint64_t> used;
        std::uint64_t firstFree = 0;
    };
    std::uint64_t m_numberedReshapes = 0;
    std::unordered_map<std::u16string, NumberedNames> m_numbered;
    // The numbered-objects layout: how many leading entries are stored at their own index,
    // so that a save after an append starts past them. Reset with every reshape.
    std::size_t m_storedLeading = 0;
    // The list layout: the names joined as "List" holds them, over the entries up to its size.
    struct ListText {
        std::uint64_t reshapes = 0;
        std::size_t size = 0;
        std::u16string text;
        // What the store holds of it: the length handed over, and the store's token for
        // adding to it (0: the whole text is handed over next time).
        std::size_t written = 0;
        std::uint32_t token = 0;
    };
    std::optional<ListText> m_listText;

    const CtkLayout m_layout;
};

} // namespace KELvo
