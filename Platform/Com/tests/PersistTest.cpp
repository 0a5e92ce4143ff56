#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/MemoryStream.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Persist.h"

#include <gtest/gtest.h>

#include <string>

namespace Platform::Tests {
namespace {

constexpr CLSID CLSID_Note = MakeGuid("{4F1D2A36-8B0E-4C52-9D7A-1E6B3C5F0A21}");

// An object whose whole state is one text; Load reads what Save wrote.
class CNote final : public ComObject<CNote, IPersistStream, Via<IPersist, IPersistStream>> {
public:
    HRESULT GetClassID(CLSID* clsid) override { return *clsid = CLSID_Note, S_OK; }
    HRESULT IsDirty() override { return dirty ? S_OK : S_FALSE; }
    HRESULT Load(IStream* stream) override
    {
        std::uint8_t size = 0;
        ULONG got = 0;
        if (FAILED(stream->Read(&size, 1, &got)) || got != 1) return STG_E_READFAULT;
        text.resize(size);
        if (FAILED(stream->Read(text.data(), size, &got)) || got != size) return STG_E_READFAULT;
        return S_OK;
    }
    HRESULT Save(IStream* stream, BOOL clearDirty) override
    {
        const auto size = static_cast<std::uint8_t>(text.size());
        HRESULT hr = stream->Write(&size, 1, nullptr);
        if (SUCCEEDED(hr)) hr = stream->Write(text.data(), size, nullptr);
        if (SUCCEEDED(hr) && clearDirty) dirty = false;
        return hr;
    }
    HRESULT GetSizeMax(std::uint64_t* size) override { return *size = 256, S_OK; }

    std::string text;
    bool dirty = true;
};

std::vector<std::uint8_t> Bytes(IStream* s)
{
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(ReadStreamBytes(s, &bytes), S_OK);
    return bytes;
}

TEST(MemoryStreamTest, GrowsOnWriteSharesBytesWithClonesAndKeepsPositionsApart)
{
    const std::uint8_t start[] = {1, 2, 3};
    ComPtr<IStream> s = MakeMemoryStream(start);
    std::uint64_t pos = 0;
    ASSERT_EQ(s->Seek(0, STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos, 3u);
    ASSERT_EQ(s->Seek(5, STREAM_SEEK_SET, nullptr), S_OK);
    ULONG n = 0;
    ASSERT_EQ(s->Write("\x09", 1, &n), S_OK) << "writing past the end fills the gap with zeros";
    EXPECT_EQ(Bytes(s.Get()), (std::vector<std::uint8_t>{1, 2, 3, 0, 0, 9}));
    ASSERT_EQ(s->Seek(0, STREAM_SEEK_CUR, &pos), S_OK);
    EXPECT_EQ(pos, 6u) << "reading the bytes leaves the position where it was";

    ComPtr<IStream> clone;
    ASSERT_EQ(s->Clone(clone.Put()), S_OK);
    ASSERT_EQ(clone->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    std::uint8_t b = 0;
    ASSERT_EQ(clone->Read(&b, 1, &n), S_OK);
    EXPECT_EQ(b, 1);
    ASSERT_EQ(s->Write("\x07", 1, &n), S_OK);
    EXPECT_EQ(Bytes(clone.Get()).size(), 7u) << "clones share the bytes";
    ASSERT_EQ(s->Read(&b, 1, &n), S_OK);
    EXPECT_EQ(n, 0u) << "at the end a read gives nothing and succeeds";

    EXPECT_EQ(s->Seek(-1, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(s->Seek(0, 7, nullptr), STG_E_INVALIDFUNCTION);
    ASSERT_EQ(s->SetSize(2), S_OK);
    EXPECT_EQ(Bytes(s.Get()), (std::vector<std::uint8_t>{1, 2}));
    STATSTG st;
    ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(st.size, 2u);
}

TEST(PersistTest, ClassIdentifierIsSixteenLittleEndianBytesAndAShortStreamIsAReadFault)
{
    ComPtr<IStream> s = MakeMemoryStream();
    ASSERT_EQ(WriteClassStm(s.Get(), MakeGuid("{01020304-0506-0708-090A-0B0C0D0E0F10}")), S_OK);
    EXPECT_EQ(Bytes(s.Get()), (std::vector<std::uint8_t>{4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16}));
    ASSERT_EQ(s->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    CLSID read;
    ASSERT_EQ(ReadClassStm(s.Get(), &read), S_OK);
    EXPECT_EQ(read, MakeGuid("{01020304-0506-0708-090A-0B0C0D0E0F10}"));

    const std::uint8_t part[] = {1, 2, 3};
    EXPECT_EQ(ReadClassStm(MakeMemoryStream(part).Get(), &read), STG_E_READFAULT);
    EXPECT_EQ(ReadClassStm(nullptr, &read), E_INVALIDARG);
}

TEST(PersistTest, AnObjectSavedWithItsClassIsMadeAgainFromTheBytes)
{
    ComPtr<IClassFactory> factory = MakeClassFactory(CreatorOf<CNote>, FactoryKind::Normal);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_Note, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);

    auto note = CNote::Make();
    note->text = "kept";
    ComPtr<IStream> s = MakeMemoryStream();
    ASSERT_EQ(OleSaveToStream(note.Get(), s.Get()), S_OK);
    EXPECT_FALSE(note->dirty) << "saving with its class clears the object's dirty state";
    EXPECT_EQ(Bytes(s.Get()).size(), 16u + 1 + 4);

    ASSERT_EQ(s->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    ComPtr<IPersist> loaded;
    ASSERT_EQ(OleLoadFromStream(s.Get(), IID_IPersist, loaded.PutVoid()), S_OK);
    EXPECT_EQ(static_cast<CNote*>(static_cast<IPersistStream*>(loaded.Get()))->text, "kept");

    // Null object, unknown class, a stream cut short inside the object.
    ComPtr<IStream> none = MakeMemoryStream();
    ASSERT_EQ(OleSaveToStream(nullptr, none.Get()), S_OK);
    EXPECT_EQ(Bytes(none.Get()), std::vector<std::uint8_t>(16, 0));
    ASSERT_EQ(none->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    ComPtr<IUnknown> out;
    EXPECT_EQ(OleLoadFromStream(none.Get(), IID_IUnknown, out.PutVoid()), S_FALSE);
    EXPECT_FALSE(out);

    ComPtr<IStream> other = MakeMemoryStream();
    ASSERT_EQ(WriteClassStm(other.Get(), MakeGuid("{0D5B1F64-2C3A-4E7F-8A90-B1C2D3E4F506}")), S_OK);
    ASSERT_EQ(other->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(OleLoadFromStream(other.Get(), IID_IUnknown, out.PutVoid()), REGDB_E_CLASSNOTREG);

    std::vector<std::uint8_t> cut = Bytes(s.Get());
    cut.resize(18);
    EXPECT_EQ(OleLoadFromStream(MakeMemoryStream(cut).Get(), IID_IUnknown, out.PutVoid()), STG_E_READFAULT);
    EXPECT_FALSE(out);

    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

} // namespace
} // namespace Platform::Tests
