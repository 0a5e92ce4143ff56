/*
 * Moves two connection properties between a snap-in's persisted bag and its connection: out of the
 * bag once it has been read, and into it before it is written.
 */
#include "Components/Mmc/ConsoleUi/SnapinState.h"

namespace KELvo {

using namespace Platform;

namespace {
const Bstr kComputer(u"Computer");
const Bstr kUser(u"User");
const Bstr kPrimary(u"Primary");
} // namespace

HRESULT LoadSnapinState(CPersistStreamImpl& bag, CNamespaceExtensionHelper& connection, IStream* stream)
{
    // The bag's own reading and writing: a snap-in that overrides them calls these.
    const HRESULT hr = bag.CPersistStreamImpl::Load(stream);
    if (FAILED(hr)) return hr;
    for (const Bstr& name : {kComputer, kUser}) {
        Variant value;
        // A name absent from the bag leaves the connection's property as it was.
        if (bag.GetValue(name, &value)) connection.SetConnectionProperty(name, value);
    }
    return hr;
}

HRESULT SaveSnapinState(CPersistStreamImpl& bag, const CNamespaceExtensionHelper& connection, IStream* stream,
                        BOOL clearDirty)
{
    for (const Bstr& name : {kComputer, kUser}) {
        Variant value;
        if (connection.ConnectionProperty(name, &value)) bag.SetValue(name, value);
    }
    // Either a parent or a connection makes this false; loading does not copy it into the
    // connection.
    bag.SetValue(kPrimary, Variant(!connection.HasParent() && !connection.Connected()));
    return bag.CPersistStreamImpl::Save(stream, clearDirty);
}

} // namespace KELvo
