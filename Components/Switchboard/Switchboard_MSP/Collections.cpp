/*
 * Wraps lists of streams and terminal class strings as automation collections, and builds
 * enumerators over streams and class identifiers. The collections turn their input into variants
 * at construction and answer count, item and enumeration requests from those, so later changes to
 * the caller's vector do not show. The enumerators likewise run over a snapshot taken when they
 * are made.
 */
#include "Components/Switchboard/Switchboard_MSP/Collections.h"

#include <memory>

namespace KELvo::Msp {

namespace {

// Adds the reference that goes with a stream pointer the enumeration holds or hands out;
// DropStream gives it back. Null entries pass through both.
void HoldStream(ITStream* const& stream)
{
    if (stream) stream->AddRef();
}

void DropStream(ITStream*& stream)
{
    if (stream) stream->Release();
}

using StreamEnum = Platform::Detail::SnapshotEnum<Platform::Telephony::IEnumStream, ITStream*, HoldStream>;
using ClassEnum = Platform::Detail::SnapshotEnum<Platform::Telephony::IEnumTerminalClass, Platform::GUID>;

std::vector<Platform::Variant> DispatchItems(const std::vector<ITStream*>& streams)
{
    std::vector<Platform::Variant> items;
    for (ITStream* stream : streams) items.emplace_back(static_cast<Platform::IDispatch*>(stream));
    return items;
}

std::vector<Platform::Variant> StringItems(const std::vector<Platform::Bstr>& classes)
{
    std::vector<Platform::Variant> items;
    for (const Platform::Bstr& text : classes) items.emplace_back(text);
    return items;
}

} // namespace

CTStreamCollection::CTStreamCollection(const std::vector<ITStream*>& streams) : items_(DispatchItems(streams)) {}

HRESULT CTStreamCollection::get_Count(std::int32_t* count)
{
    if (!count) return Platform::E_POINTER;
    *count = items_.Count();
    return Platform::S_OK;
}

HRESULT CTStreamCollection::get_Item(std::int32_t index, Platform::Variant* item)
{
    if (!item) return Platform::E_INVALIDARG;
    *item = Platform::Variant();
    // The index goes on unchanged because clients count streams from 0: with capture and render, 0
    // is capture and 1 is render.
    return items_.Item(index, item);
}

HRESULT CTStreamCollection::get__NewEnum(Platform::IUnknown** items) { return items_.NewEnum(items); }

HRESULT CTStreamCollection::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == ITCollection::iid ? Platform::S_OK : Platform::S_FALSE;
}

CTerminalClassesCollection::CTerminalClassesCollection(const std::vector<Platform::Bstr>& classes)
    : items_(StringItems(classes))
{
}

HRESULT CTerminalClassesCollection::get_Count(std::int32_t* count)
{
    if (!count) return Platform::E_POINTER;
    *count = items_.Count();
    return Platform::S_OK;
}

HRESULT CTerminalClassesCollection::get_Item(std::int32_t index, Platform::Variant* item)
{
    if (!item) return Platform::E_POINTER;
    // Clients count from 1 here while the stored items count from 0. With three classes, 1 reads
    // position 0 and 3 reads position 2; 0 gives E_INVALIDARG and 4 gives E_FAIL.
    if (index < 1) return Platform::E_INVALIDARG;
    if (index > items_.Count()) return Platform::E_FAIL;
    return items_.Item(index - 1, item);
}

HRESULT CTerminalClassesCollection::get__NewEnum(Platform::IUnknown** items) { return items_.NewEnum(items); }

HRESULT CTerminalClassesCollection::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == ITCollection::iid ? Platform::S_OK : Platform::S_FALSE;
}

Platform::ComPtr<Platform::Telephony::IEnumStream> MakeStreamEnum(const std::vector<ITStream*>& streams)
{
    // The snapshot gets both the hold and the drop function, so its references are balanced when
    // it goes and the streams outlast the caller's raw pointers.
    return StreamEnum::Make(Platform::Detail::HeldSnapshot<ITStream*, HoldStream, DropStream>(streams), 0);
}

Platform::ComPtr<Platform::Telephony::IEnumTerminalClass> MakeTerminalClassEnum(std::vector<Platform::GUID> classes)
{
    // Identifiers are plain values, so this list needs no hold or drop function.
    return ClassEnum::Make(std::make_shared<const std::vector<Platform::GUID>>(std::move(classes)), 0);
}

} // namespace KELvo::Msp
