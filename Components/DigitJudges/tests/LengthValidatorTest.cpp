// The length validator: registration, what Load reads and passes on, and the judgement of
// sequences against the loaded length.
#include "Components/DigitJudges/KELvoDigitJudges.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Variant.h"
#include "Testing/ErrorText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace KELvo {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

// A reader over one optional SequenceLength, recording how it was asked. A missing
// property fails as the manager's reader fails, with its error information.
class CFakeReader final : public Platform::ComObject<CFakeReader, IConfigObjectReader> {
public:
    explicit CFakeReader(std::optional<Variant> length) : length_(std::move(length)) {}

    HRESULT GetTypeInfoCount(Platform::UINT*) override { return Platform::E_NOTIMPL; }
    HRESULT GetTypeInfo(Platform::UINT, Platform::LCID, Platform::ITypeInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT GetIDsOfNames(Platform::REFIID, const char16_t* const*, Platform::UINT, Platform::LCID,
                          Platform::DISPID*) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT Invoke(Platform::DISPID, Platform::REFIID, Platform::LCID, Platform::WORD, Platform::DISPPARAMS*,
                   Variant*, Platform::EXCEPINFO*, Platform::UINT*) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT get_ConfigObject(IConfigObject**) override { return Platform::E_NOTIMPL; }
    HRESULT GetPropertyValue(const Bstr& key, std::int32_t type, std::int32_t flags, Variant* ret) override
    {
        asked += key.Utf8() + " type " + std::to_string(type) + " flags " + std::to_string(flags) + ";";
        if (!length_) {
            Platform::SetErrorInfo(0, Platform::MakeErrorInfo(Bstr(u"SequenceLength is missing")).Get());
            return ORB_E_PROPERTY_NOT_FOUND;
        }
        *ret = *length_;
        return Platform::S_OK;
    }

    std::string asked;

private:
    std::optional<Variant> length_;
};

using Testing::ErrorDescription;

class LengthValidatorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Platform::RegisterModule(KELVO_DIGIT_JUDGES_MODULE), Platform::S_OK); }

    // A new validator made by its ProgID, as the manager makes it.
    static ComPtr<IActiveObject> Create()
    {
        ComPtr<IActiveObject> object;
        EXPECT_EQ(Platform::CreateInstanceByName(u"KELvo.SequenceValidator.Length", nullptr, IID_IActiveObject,
                                                 object.PutVoid()),
                  Platform::S_OK);
        return object;
    }
    // A validator loaded with the length; null when the load fails.
    static ComPtr<ISequenceValidator> Loaded(std::int32_t length)
    {
        ComPtr<IActiveObject> object = Create();
        const ComPtr<CFakeReader> reader = CFakeReader::Make(Variant(length));
        std::int32_t flags = 0;
        EXPECT_EQ(object->Load(reader.Get(), &flags), Platform::S_OK);
        ComPtr<ISequenceValidator> validator;
        EXPECT_EQ(object.As(&validator), Platform::S_OK);
        return validator;
    }
};

TEST_F(LengthValidatorTest, IsRegisteredAsAnActiveObjectAndASequenceValidator)
{
    Platform::CLSID clsid;
    ASSERT_EQ(Platform::CLSIDFromProgID(u"KELvo.SequenceValidator.Length.1", &clsid), Platform::S_OK);
    EXPECT_EQ(clsid, CLSID_SequenceLengthValidator);
    EXPECT_TRUE(Platform::ClassImplementsCategory(clsid, CATID_KelvoActiveObjects));
    EXPECT_TRUE(Platform::ClassImplementsCategory(clsid, CATID_KelvoSequenceValidators));
    Bstr description;
    EXPECT_EQ(Platform::GetCategoryDescription(CATID_KelvoSequenceValidators, &description), Platform::S_OK);
    EXPECT_FALSE(description.Empty());
}

TEST_F(LengthValidatorTest, LoadReadsTheRequiredLengthAndAsksToBeRegistered)
{
    ComPtr<IActiveObject> object = Create();
    const ComPtr<CFakeReader> reader = CFakeReader::Make(Variant(std::int32_t(4)));
    std::int32_t flags = 0;
    ASSERT_EQ(object->Load(reader.Get(), &flags), Platform::S_OK);
    EXPECT_EQ(flags, 1);
    EXPECT_EQ(reader->asked, "SequenceLength type 3 flags 1;");
    // A changed configuration replaces the object rather than reloading it.
    EXPECT_EQ(object->BeforeReload(reader.Get()), Platform::E_FAIL);
    EXPECT_EQ(object->Reload(reader.Get()), Platform::E_FAIL);
    EXPECT_EQ(object->Ping(), Platform::S_OK);
    EXPECT_EQ(object->Unload(), Platform::S_OK);
}

TEST_F(LengthValidatorTest, AMissingLengthFailsLoadWithTheReadersError)
{
    ComPtr<IActiveObject> object = Create();
    const ComPtr<CFakeReader> reader = CFakeReader::Make(std::nullopt);
    std::int32_t flags = 0;
    EXPECT_EQ(object->Load(reader.Get(), &flags), static_cast<HRESULT>(ORB_E_PROPERTY_NOT_FOUND));
    EXPECT_EQ(ErrorDescription(), "SequenceLength is missing");
}

TEST_F(LengthValidatorTest, JudgesTheSequenceByItsLengthAlone)
{
    struct Row {
        std::int32_t length;
        const char16_t* sequence; // null: a null text
        std::int32_t result;
        HRESULT hr;
    };
    const Row rows[] = {
        {4, u"", SVR_E_INVALID_SEQUENCE, Platform::S_FALSE},
        {4, nullptr, SVR_E_INVALID_SEQUENCE, Platform::S_FALSE},
        {4, u"123", SVR_E_INVALID_SEQUENCE, Platform::S_FALSE},
        {4, u"1234", SVR_S_VALID_SEQUENCE, Platform::S_OK},
        {4, u"12*#", SVR_S_VALID_SEQUENCE, Platform::S_OK}, // characters, not digits, are counted
        {4, u"12345", SVR_S_EXCEEDING_LENGTH_SEQUENCE, Platform::S_OK},
        {0, u"", SVR_S_VALID_SEQUENCE, Platform::S_OK},
        {0, u"1", SVR_S_EXCEEDING_LENGTH_SEQUENCE, Platform::S_OK},
        // Compared as unsigned: a negative length is out of every sequence's reach.
        {-1, u"", SVR_E_INVALID_SEQUENCE, Platform::S_FALSE},
        {-1, u"123456789012345678901234567890", SVR_E_INVALID_SEQUENCE, Platform::S_FALSE},
    };
    for (const Row& row : rows) {
        const std::string label = std::to_string(row.length) + " '" + Bstr(row.sequence).Utf8() + "'";
        ComPtr<ISequenceValidator> validator = Loaded(row.length);
        ASSERT_TRUE(validator) << label;
        _SV_RESULT result = SVR_S_DIALTONE_NEEDED;
        const Bstr sequence = row.sequence ? Bstr(row.sequence) : Bstr();
        EXPECT_EQ(validator->IsSequenceValid(Bstr(u"S-1-5-18"), sequence, &result), row.hr) << label;
        EXPECT_EQ(result, row.result) << label;
    }
}

TEST_F(LengthValidatorTest, ServesItselfAsItsOwnWorkingObject)
{
    ComPtr<ISequenceValidator> validator = Loaded(2);
    ComPtr<IWorkingObjectPool> pool;
    ASSERT_EQ(validator.As(&pool), Platform::S_OK);
    ComPtr<Platform::IUnknown> self, identity;
    ASSERT_EQ(pool->Get(self.Put()), Platform::S_OK);
    ASSERT_EQ(validator.As(&identity), Platform::S_OK);
    ComPtr<Platform::IUnknown> selfIdentity;
    ASSERT_EQ(self.As(&selfIdentity), Platform::S_OK);
    EXPECT_EQ(selfIdentity.Get(), identity.Get());
    ComPtr<Platform::ISupportErrorInfo> support;
    ASSERT_EQ(validator.As(&support), Platform::S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ISequenceValidator), Platform::S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IWorkingObjectPool), Platform::S_FALSE);
}

} // namespace
} // namespace KELvo
