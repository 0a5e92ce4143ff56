/*
 * Adds and removes SIP terminals through the terminals collection of a toolkit connection that the
 * caller opened and keeps. Both functions get the collection from TerminalsOf, change it entry by
 * entry and finish with one CommitTransaction after the loop. An empty list, a null connection or
 * an unavailable collection returns before anything is changed.
 */
#include "Components/Mmc/ServerConsole/Phones/PhoneTerminals.h"

#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Variant.h"

namespace KELvo::ServerConsole {

namespace {

Platform::ComPtr<ICtkTerminals> TerminalsOf(ICtkConnection* connection)
{
    Platform::ComPtr<ICtkTerminals> terminals;
    if (!connection || Platform::FAILED(connection->get_Terminals(terminals.Put()))) return {};
    return terminals;
}

} // namespace

void AddPhoneTerminals(ICtkConnection* connection, const std::vector<PhoneLineTerminal>& terminals) noexcept
{
    if (terminals.empty()) return;
    const Platform::ComPtr<ICtkTerminals> collection = TerminalsOf(connection);
    if (!collection) return;
    for (const PhoneLineTerminal& terminal : terminals) {
        // The result is dropped on purpose of the loop: one refused terminal does not keep the
        // others from being added and committed.
        Platform::ComPtr<ICtkTerminal> added;
        (void)collection->AddNew(Platform::Bstr(kPhoneTerminalType), Platform::Bstr::FromUtf8(terminal.address),
            Platform::Bstr::FromUtf8(terminal.displayName), Platform::Bstr::FromUtf8(terminal.workstations),
            Platform::Bstr(u""), added.Put());
    }
    (void)collection->CommitTransaction();
}

void RemovePhoneTerminals(ICtkConnection* connection, const std::vector<std::string>& addresses) noexcept
{
    if (addresses.empty()) return;
    const Platform::ComPtr<ICtkTerminals> collection = TerminalsOf(connection);
    if (!collection) return;
    for (const std::string& address : addresses) {
        Platform::ComPtr<ICtkTerminal> found;
        // Anything but S_OK with a terminal counts as not found, and the loop goes on with the
        // next address.
        if (collection->FindTerminalByAddress(Platform::Bstr::FromUtf8(address), found.Put()) != Platform::S_OK || !found)
            continue;
        (void)collection->Remove(Platform::Variant(static_cast<Platform::IDispatch*>(found.Get())));
    }
    (void)collection->CommitTransaction();
}

} // namespace KELvo::ServerConsole
