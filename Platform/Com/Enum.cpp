/*
 * Builds enumerators over fixed snapshots: both variant overloads end in the one that shares an
 * immutable vector, and the object version keeps counted references through two small hooks.
 */
#include "Platform/Com/Enum.h"

#include "Platform/Com/SnapshotEnum.h"

namespace Platform {

ComPtr<IEnumVARIANT> MakeEnumVariant(std::shared_ptr<const std::vector<Variant>> items)
{
    // A null snapshot becomes an empty vector, so the caller gets an enumerator with no items.
    if (!items) items = std::make_shared<const std::vector<Variant>>();
    return Detail::SnapshotEnum<IEnumVARIANT, Variant>::Make(std::move(items), 0);
}

ComPtr<IEnumVARIANT> MakeEnumVariant(std::vector<Variant> items)
{
    return MakeEnumVariant(std::make_shared<const std::vector<Variant>>(std::move(items)));
}

namespace {

void HoldUnknown(IUnknown* const& p) { if (p) p->AddRef(); }
void DropUnknown(IUnknown*& p) { if (p) p->Release(); }

} // namespace

ComPtr<IEnumUnknown> MakeEnumUnknown(const std::vector<IUnknown*>& items)
{
    using UnknownEnum = Detail::SnapshotEnum<IEnumUnknown, IUnknown*, HoldUnknown>;
    return ComPtr<IEnumUnknown>(
        UnknownEnum::Make(Detail::HeldSnapshot<IUnknown*, HoldUnknown, DropUnknown>(items), 0).Get());
}

} // namespace Platform
