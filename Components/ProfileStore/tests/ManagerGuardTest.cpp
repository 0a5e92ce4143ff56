// The configuration guard's answer to a commit: refused exactly when the commit changes or
// deletes the database's settings object, whichever spelling of its identity the store uses.
#include "Components/ProfileStore/ConfigurationGuard.h"
#include "Platform/Com/DispatchTable.h"

#include <gtest/gtest.h>

#include <vector>

namespace KELvo::ProfileStore::Tests {
namespace {

using namespace Platform;

// A set of identities that answers Exists exactly, as the store's sets do.
class CIdentitySet final
    : public ComObject<CIdentitySet, DispatchImpl<IConfigIdentities>, Via<IDispatch, DispatchImpl<IConfigIdentities>>> {
public:
    // The failure code affects only Exists; left at S_OK, the set answers from its list, so one
    // class plays both a working set and a broken one.
    CIdentitySet(std::vector<std::u16string> ids, HRESULT failure = S_OK) : m_ids(std::move(ids)), m_failure(failure) {}
    HRESULT get_Count(std::int32_t* count) override
    {
        *count = static_cast<std::int32_t>(m_ids.size());
        return S_OK;
    }
    HRESULT get_Item(const Variant&, Bstr*) override { return E_NOTIMPL; }
    HRESULT get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
    HRESULT Exists(const Bstr& id, VARIANT_BOOL* exists) override
    {
        // On failure nothing is written to *exists, and the error info is set before the code is
        // returned, so the caller has both the code and a description to pass on.
        if (FAILED(m_failure)) {
            SetErrorInfo(0, MakeErrorInfo(Bstr(u"the set is gone")).Get());
            return m_failure;
        }
        *exists = VARIANT_FALSE;
        // The comparison folds no case, so a guard that asks for one spelling gets VARIANT_FALSE
        // from a set holding the other.
        for (const auto& own : m_ids)
            if (own == id.View()) *exists = VARIANT_TRUE;
        return S_OK;
    }

private:
    std::vector<std::u16string> m_ids;
    HRESULT m_failure;
};

TEST(ManagerGuard, RefusesCommitsThatChangeOrDeleteTheSettingsObject)
{
    // These two differ in one letter, 431e against 431E, and name the same object.
    const std::u16string given = u"{AA77E403-199E-431e-897A-36C8D92B7CEC}";
    const std::u16string upper = u"{AA77E403-199E-431E-897A-36C8D92B7CEC}";
    const std::u16string other = u"{11111111-2222-3333-4444-555555555555}";
    struct Case {
        const char* what;
        std::vector<std::u16string> created, changed, deleted;
        VARIANT_BOOL approved;
    } cases[] = {
        {"changed, as spelled here", {}, {other, given}, {}, VARIANT_FALSE},
        {"changed, in the store's spelling", {}, {upper}, {}, VARIANT_FALSE},
        {"deleted", {}, {}, {upper}, VARIANT_FALSE},
        {"created only", {upper}, {}, {}, VARIANT_TRUE},
        {"other objects", {other}, {other}, {other}, VARIANT_TRUE},
    };
    ComPtr<CConfigurationGuard> guard = CConfigurationGuard::Make();
    for (const auto& c : cases) {
        auto created = CIdentitySet::Make(c.created), changed = CIdentitySet::Make(c.changed),
             deleted = CIdentitySet::Make(c.deleted);
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a call that returned S_OK
        // without writing its answer would fail the comparison below.
        VARIANT_BOOL approved = 7;
        // A refusal is no error: the call returns S_OK either way and the verdict is in approved
        // alone.
        ASSERT_EQ(guard->BeforeCommit(created.Get(), changed.Get(), deleted.Get(), nullptr, &approved), S_OK) << c.what;
        EXPECT_EQ(approved, c.approved) << c.what;
    }
    EXPECT_EQ(guard->AfterCommit(VARIANT_TRUE), S_OK);
}

TEST(ManagerGuard, AFailedCheckIsTheAnswer)
{
    ComPtr<CConfigurationGuard> guard = CConfigurationGuard::Make();
    auto none = CIdentitySet::Make(std::vector<std::u16string>{}),
         broken = CIdentitySet::Make(std::vector<std::u16string>{}, E_UNEXPECTED);
    VARIANT_BOOL approved = VARIANT_TRUE;
    // The broken set stands in the place of the changed objects, so its code can come back only if
    // the guard asks that set and passes the failure on instead of treating it as "not found".
    EXPECT_EQ(guard->BeforeCommit(none.Get(), broken.Get(), none.Get(), nullptr, &approved), E_UNEXPECTED);
    ComPtr<IErrorInfo> info;
    GetErrorInfo(0, info.Put());
    ASSERT_TRUE(info);
    Bstr description;
    info->GetDescription(&description);
    EXPECT_EQ(description.Utf8(), "the set is gone");
}

} // namespace
} // namespace KELvo::ProfileStore::Tests
