/*
 * Moves the connection names and the Primary flag between ConnectionEntries and the persisted bag.
 * Reading checks the type of each value, so an entry of an unexpected type counts as absent.
 */
#include "Components/Mmc/QueueConsole/ConsoleDocumentEntries.h"

#include "Components/Mmc/QueueConsole/ConnectionNames.h"

namespace KELvo::QueueConsole {

using Platform::Bstr;
using Platform::Variant;

namespace {

std::optional<std::u16string> TextEntry(const CPersistStreamImpl& bag, const char16_t* name)
{
    Variant value;
    if (!bag.GetValue(Bstr(name), &value) || value.Type() != Platform::VT_BSTR)
        return std::nullopt;
    return std::u16string(value.Str().View());
}

} // namespace

void PutConnectionEntries(CPersistStreamImpl& bag, const ConnectionEntries& entries)
{
    // A name that is not set leaves the bag's earlier entry as it was; it is not removed. Primary
    // is written every time, also when false.
    if (entries.computer)
        bag.SetValue(Bstr(kComputerProperty), Variant(Bstr(*entries.computer)));
    if (entries.user)
        bag.SetValue(Bstr(kUserProperty), Variant(Bstr(*entries.user)));
    bag.SetValue(Bstr(kPrimaryEntry), Variant(entries.primary));
}

ConnectionEntries GetConnectionEntries(const CPersistStreamImpl& bag)
{
    ConnectionEntries entries;
    entries.computer = TextEntry(bag, kComputerProperty);
    entries.user = TextEntry(bag, kUserProperty);
    Variant primary;
    // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE.
    entries.primary = bag.GetValue(Bstr(kPrimaryEntry), &primary) && primary.Type() == Platform::VT_BOOL &&
                      primary.Bool() != Platform::VARIANT_FALSE;
    return entries;
}

} // namespace KELvo::QueueConsole
