#include "Platform/Com/Collection.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/SnapshotEnum.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace Platform;

TEST(EnumVariant, NextSkipResetClone)
{
    ComPtr<IEnumVARIANT> e = MakeEnumVariant(std::vector<Variant>{Variant(1), Variant(2), Variant(3)});
    Variant out[2];
    ULONG fetched = 99;
    ASSERT_EQ(e->Next(2, out, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(out[1], Variant(2));

    ComPtr<IEnumVARIANT> clone;
    ASSERT_EQ(e->Clone(clone.Put()), S_OK);

    ASSERT_EQ(e->Next(2, out, &fetched), S_FALSE); // only one was left
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(out[0], Variant(3));
    EXPECT_EQ(e->Next(1, out, nullptr), S_FALSE);
    EXPECT_EQ(e->Next(2, out, nullptr), E_POINTER);

    ASSERT_EQ(clone->Next(1, out, nullptr), S_OK); // the clone kept its own position
    EXPECT_EQ(out[0], Variant(3));

    ASSERT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(2), S_OK);
    EXPECT_EQ(e->Skip(2), S_FALSE);
    EXPECT_EQ(e->Next(1, out, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
}

TEST(VariantCollection, CountItemAndEnumeration)
{
    VariantCollection c;
    c.Add(Variant(Bstr(u"a")));
    c.Add(Variant(Bstr(u"b")));
    EXPECT_EQ(c.Count(), 2);
    Variant v;
    ASSERT_EQ(c.Item(1, &v), S_OK);
    EXPECT_EQ(v, Variant(Bstr(u"b")));
    EXPECT_EQ(c.Item(2, &v), E_INVALIDARG);
    EXPECT_EQ(c.Item(-1, &v, DISP_E_BADINDEX), DISP_E_BADINDEX);

    ComPtr<IUnknown> unk;
    ASSERT_EQ(c.NewEnum(unk.Put()), S_OK);
    c.Add(Variant(Bstr(u"c"))); // not seen by the enumerator made before
    ComPtr<IEnumVARIANT> e = unk.As<IEnumVARIANT>();
    ASSERT_TRUE(e);
    Variant out[3];
    ULONG fetched = 0;
    EXPECT_EQ(e->Next(3, out, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
}

// The typed enumerators of interfaces: the snapshot keeps its objects alive by itself, each
// item handed out carries its own reference, and Next wants the count even for one item,
// clearing the caller's array first when it refuses.
TEST(InterfaceSnapshotEnum, KeepsItsObjectsAndWantsTheCount)
{
    using UnknownEnum = InterfaceSnapshotEnum<IEnumUnknown, IUnknown>;
    std::vector<ComPtr<IUnknown>> objects;
    for (int i = 0; i < 3; ++i)
        objects.emplace_back(MakeEnumVariant(std::vector<Variant>{Variant(i)}).Get());
    IUnknown* const first = objects[0].Get();
    ComPtr<IEnumUnknown> e = UnknownEnum::MakeAt(std::make_shared<const std::vector<ComPtr<IUnknown>>>(objects), 0);
    objects.clear(); // the snapshot's references are all that is left

    IUnknown* out[2] = {first, first};
    EXPECT_EQ(e->Next(1, out, nullptr), E_POINTER);
    EXPECT_EQ(out[0], nullptr);
    EXPECT_EQ(e->Next(1, nullptr, nullptr), E_POINTER);

    ULONG fetched = 99;
    ASSERT_EQ(e->Next(1, out, &fetched), S_OK);
    EXPECT_EQ(fetched, 1u);
    ASSERT_EQ(out[0], first);
    // The snapshot's reference and the one handed out.
    EXPECT_EQ(out[0]->AddRef(), 3u);
    out[0]->Release();
    out[0]->Release();

    ComPtr<IEnumUnknown> clone;
    ASSERT_EQ(e->Clone(clone.Put()), S_OK);
    out[1] = first;
    ASSERT_EQ(e->Next(2, out, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    for (IUnknown* p : out) p->Release();
    ASSERT_EQ(e->Next(2, out, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(out[0], nullptr);
    EXPECT_EQ(out[1], nullptr);

    e = nullptr; // the clone shares the snapshot and kept its own position
    EXPECT_EQ(clone->Skip(1), S_OK);
    ASSERT_EQ(clone->Next(2, out, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    out[0]->Release();
    EXPECT_EQ(clone->Reset(), S_OK);
    EXPECT_EQ(clone->Skip(4), S_FALSE);
}
