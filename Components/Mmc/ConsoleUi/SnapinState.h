// What the component data of a snap-in keeps in the console document: its persisted bag,
// with the connection's "Computer" and "User" and whether the snap-in stands alone
// ("Primary"). The password is never kept.
#pragma once
#include "Components/Mmc/ConsoleUi/NamespaceExtensionHelper.h"
#include "Components/Mmc/ConsoleUi/PersistStreamImpl.h"

namespace KELvo {

// Reads the bag, then copies "Computer" and "User" into the connection properties.
HRESULT LoadSnapinState(CPersistStreamImpl& bag, CNamespaceExtensionHelper& connection, Platform::IStream* stream);
// Stores the connection's "Computer" and "User" and "Primary" (VT_BOOL: true when the
// snap-in has no parent and never connected to one) into the bag, then saves it.
HRESULT SaveSnapinState(CPersistStreamImpl& bag, const CNamespaceExtensionHelper& connection,
                        Platform::IStream* stream, Platform::BOOL clearDirty);

} // namespace KELvo
