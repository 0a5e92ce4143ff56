// The virtual PBX's line list: the lines by position, key, name or identity, by kind and
// by service, their removal, and the pool of numbers that internal addresses are made
// from ("<internal prefix><number padded to 7 digits>"), rebuilt from the lines at every load.
#pragma once
#include "Components/Configuration/SettingsKit/CtkClass.h"
#include "Components/Configuration/SettingsKit/CtkCollectionBase.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace KELvo {

extern const CCtkClass g_ctkSwitchboardLinesClass;

// Disjoint intervals of non-negative 32-bit numbers.
class CtkNumberPool {
public:
    void Reset(std::uint32_t low, std::uint32_t high);
    bool Empty() const { return m_intervals.empty(); }
    void Remove(std::uint32_t number);
    void Add(std::uint32_t number);
    // The smallest number, taken out; none when empty.
    bool TakeSmallest(std::uint32_t* out);

private:
    std::map<std::uint32_t, std::uint32_t> m_intervals; // low -> high
};

class CtkSwitchboardLines final
    : public CtkShell<CtkSwitchboardLines, CCtkCollectionBase, ICtkSwitchboardLines, Platform::ISupportErrorInfo,
                      ICtkAddressPrefixRename>,
      public CtkElementWatch {
public:
    CtkSwitchboardLines() : CtkShell(CtkLayout::List) {}
    ~CtkSwitchboardLines() override;

    void Invalidate(bool deleted) override;
    void AfterLoad() override;
    void ElementChanged(CCtkObjectBase& line) override;

    // The first virtual line whose service type is the type (letter case aside), null when
    // none; false when what the list keeps of its lines cannot tell (a line's kind or object
    // could not be read), and only reading every line answers.
    bool FirstLineOfServiceType(const Bstr& type, ComPtr<ICtkSwitchboardVirtualLine>* out);

    // A new internal address from the pool; raises E_UNEXPECTED when it is empty and the
    // assertion when it was the last number.
    Bstr AllocateInternalAddress();
    // An address of the current internal prefix goes back into the pool; others are ignored.
    void ReleaseInternalAddress(std::u16string_view address);

    HRESULT get_Count(std::int32_t* out) override;
    HRESULT get_Item(const Platform::Variant& index, ICtkSwitchboardGenericLine** out) override;
    HRESULT get__NewEnum(Platform::IUnknown** out) override;
    HRESULT Remove(const Platform::Variant& which) override;
    HRESULT EnumerateLines(std::int32_t type, IEnumCtkSwitchboardLine** out) override;
    HRESULT EnumerateServiceLines(const Bstr& service, IEnumCtkSwitchboardLine** out) override;
    HRESULT CreateExternalLine(std::int32_t, const Bstr&, const Bstr&, ICtkSwitchboardExternalLine** out) override;
    HRESULT CreateInternalLine(std::int32_t, const Bstr&, const Bstr&, ICtkSwitchboardInternalLine** out) override;
    HRESULT CreateVirtualLine(const Bstr&, ICtkSwitchboardVirtualLine** out) override;
    HRESULT CreateNamedVirtualLine(const Bstr&, const Bstr&, ICtkSwitchboardVirtualLine** out) override;
    HRESULT GetServiceLines(const Bstr& service, ICtkSwitchboardGenericLines** out) override;
    HRESULT CreateProxyStubLines(ICtkProxyStubLines** out) override;

    HRESULT RenamePrefix(const Bstr& oldPrefix, const Bstr& newPrefix) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    // The key K<n> and the name N<n> for the smallest n that no element's key and no line's
    // name uses after those prefixes (letter case aside); E_UNEXPECTED when none is left.
    void MakeUniqueLineNames(std::u16string_view keyPrefix, std::u16string_view namePrefix, Bstr* key, Bstr* name);
    // A new line of the class at the end of the list under the key, with a new internal
    // address, set up by its kind with the name.
    ComPtr<ICtkObject> NewLine(const CCtkClass& cls, const Bstr& key, const Bstr& name, CCtkObjectBase** core);
    template <class I>
    HRESULT CreatePooledLine(const CCtkClass& cls, std::u16string_view keyPrefix, std::u16string_view namePrefix,
                             std::int32_t poolType, const Bstr& poolName, const Bstr& resourceName, I** out);
    std::vector<ComPtr<ICtkSwitchboardGenericLine>> Snapshot();
    std::vector<ComPtr<ICtkSwitchboardGenericLine>> ServiceLines(const Bstr& service);
    // -1 when nothing matches; the identity is tried only when asked.
    std::int32_t Find(const Platform::Variant& which, bool byIdentity);
    Bstr InternalPrefix();

    // What the line list keeps of each line between calls, so that a new line's names and its
    // assistants' lines are found without reading every line. It covers the entries up to its
    // size, is extended by the entries appended since, reads again the lines that said their
    // name or service type may have changed, and is dropped when the list changes otherwise.
    struct LineFacts {
        ComPtr<ICtkSwitchboardGenericLine> line;
        CCtkObjectBase* core = nullptr;
        std::u16string key;
        std::optional<std::u16string> name; // none when the line does not answer it
        bool virtualLine = false;
        // A virtual line's service type, folded, once the line keeps one; until then it is
        // asked afresh at every lookup, as the line itself does.
        std::optional<std::u16string> serviceType;
    };
    // The numbers after a key prefix and a name prefix, with the smallest one that may be free.
    struct TakenNumbers {
        std::unordered_map<std::uint32_t, std::int32_t> counts;
        std::uint32_t firstFree = 0;
    };
    struct LineIndex {
        std::uint64_t reshapes = 0;
        std::vector<LineFacts> lines;
        std::unordered_map<CCtkObjectBase*, std::vector<std::int32_t>> positions;
        std::unordered_set<CCtkObjectBase*> changed;
        bool kindsKnown = true;
        std::map<std::u16string, std::set<std::int32_t>> byServiceType;
        std::set<std::int32_t> unsettled; // virtual lines without a kept service type
        std::map<std::pair<std::u16string, std::u16string>, TakenNumbers> taken;
    };
    // The index brought up to date; raises (and drops it) when a line cannot be read.
    LineIndex& SyncedIndex();
    void DropIndex() noexcept;
    void ReadLine(LineIndex& index, std::int32_t at);
    void CountNumbers(LineIndex& index, const LineFacts& facts, std::int32_t delta);
    void SettleServiceType(LineIndex& index, std::int32_t at, const Bstr& type);

    CtkNumberPool m_pool; // guarded by the connection's lock
    bool m_poolBuilt = false;
    std::optional<LineIndex> m_index; // guarded by the connection's lock
};

} // namespace KELvo
