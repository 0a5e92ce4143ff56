// The terminals: the root's "Terminals", one property per terminal named by its display
// name. Addresses are unique among terminals without regard to case; display names are
// unique too, because the element name is the display name and the store keeps one
// property per name. Removing a terminal unbinds its users first.
#pragma once
#include "Components/Configuration/SettingsKit/CtkClass.h"
#include "Components/Configuration/SettingsKit/CtkCollectionBase.h"
#include "Components/Configuration/SettingsStore/ConfigChangeLog.h"

#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace KELvo {

// The list's class: an "Enumeration" that is never registered, so only the connection opens it.
extern const CCtkClass g_ctkTerminalsClass;

class CtkTerminals final
    : public CtkShell<CtkTerminals, CCtkCollectionBase, ICtkTerminals, Platform::ISupportErrorInfo> {
public:
    CtkTerminals() : CtkShell(CtkLayout::Enumeration) {}

    void Invalidate(bool deleted) override;

    // 0x80040801 when a terminal has the address in any letter case, or the display name.
    HRESULT AddNew(const Bstr& type, const Bstr& address, const Bstr& displayName, const Bstr& aliases,
                   const Bstr& pinHash, ICtkTerminal** out) override;
    // A terminal's address or object; else a position (a text that reads as a number too).
    HRESULT Remove(const Platform::Variant& key) override;
    HRESULT get_Count(std::int32_t* out) override;
    // A 4-byte integer position, or a text: an identity, else an address. Nothing else.
    HRESULT get_Item(const Platform::Variant& key, ICtkTerminal** out) override;
    HRESULT get__NewEnum(Platform::IUnknown** out) override;
    HRESULT EnumerateTerminals(IEnumCtkTerminal** out) override;
    // The last terminal in list order whose address matches without regard to case;
    // S_FALSE and null when none does.
    HRESULT FindTerminalByAddress(const Bstr& address, ICtkTerminal** out) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    // The position of the terminal with that address; -1 when none has it. Raises.
    std::int32_t PositionOfAddress(const Bstr& address);
    // The same, asking every terminal.
    std::int32_t ScanForAddress(const Bstr& address);

    // Every terminal's stored address as read, kept between calls (each terminal added
    // looks its address up among all): it covers the entries up to its size, is extended by
    // the entries appended since, reads again the terminals the session's log says were
    // written, and is dropped when the list changes otherwise or the session's reads may
    // have changed (the log's epoch).
    struct AddressIndex {
        std::uint64_t reshapes = 0;
        std::uint64_t epoch = 0;
        std::uint64_t logPosition = 0;
        std::vector<std::u16string> addresses; // folded
        std::unordered_map<std::u16string, std::vector<std::int32_t>> byIdentity; // folded
        std::unordered_map<std::u16string, std::set<std::int32_t>> byAddress;
    };
    void ReadAddress(AddressIndex& index, std::int32_t at);

    std::optional<AddressIndex> m_addresses; // guarded by the connection's lock
};

} // namespace KELvo
