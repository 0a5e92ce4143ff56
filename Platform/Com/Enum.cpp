#include "Platform/Com/Enum.h"

#include "Platform/Com/SnapshotEnum.h"

namespace Platform {

ComPtr<IEnumVARIANT> MakeEnumVariant(std::shared_ptr<const std::vector<Variant>> items)
{
    if (!items) items = std::make_shared<const std::vector<Variant>>();
    return Detail::SnapshotEnum<IEnumVARIANT, Variant>::Make(std::move(items), 0);
}

ComPtr<IEnumVARIANT> MakeEnumVariant(std::vector<Variant> items)
{
    return MakeEnumVariant(std::make_shared<const std::vector<Variant>>(std::move(items)));
}

} // namespace Platform
