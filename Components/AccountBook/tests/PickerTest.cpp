// The object picker: what the chooser is shown for each directory mode, the choice in its
// order as paths and as user objects, a cancel, and the errors before and after the choice.
#include "Components/AccountBook/Client/AccountBook.h"
#include "Components/AccountBook/Client/UserChooser.h"
#include "Components/AccountBook/tests/ClientFakeProvider.h"
#include "Platform/Com/SafeArray.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <optional>

namespace ClientTests {
namespace {

using AccountBookClient::CAccountBook;
using AccountBookClient::IUserChooser;
using AccountBookClient::UserPickerListing;

// Answers with the paths of the listed users it is told to choose, by login name.
class ScriptedChooser final : public IUserChooser {
public:
    explicit ScriptedChooser(std::optional<std::vector<std::u16string>> names) : names_(std::move(names)) {}

    std::optional<std::vector<std::u16string>> ChooseUsers(const UserPickerListing& listing) override
    {
        ++asked;
        shown = listing;
        if (!names_)
            return std::nullopt;
        std::vector<std::u16string> paths;
        for (const auto& name : *names_) {
            const std::u16string suffix = u"/" + name;
            for (const auto& user : listing.users)
                if (user.path.ends_with(suffix))
                    paths.push_back(user.path);
        }
        return paths;
    }

    int asked = 0;
    UserPickerListing shown;

private:
    std::optional<std::vector<std::u16string>> names_;
};

std::vector<std::u16string> Strings(const Platform::Variant& value)
{
    EXPECT_EQ(value.Type(), Platform::VT_ARRAY | Platform::VT_BSTR);
    std::vector<std::u16string> strings;
    if (value.Type() != (Platform::VT_ARRAY | Platform::VT_BSTR))
        return strings;
    Platform::LONG lower = -1;
    EXPECT_EQ(value.Array()->GetLBound(1, &lower), S_OK);
    EXPECT_EQ(lower, 0);
    for (const auto& element : value.Array()->Elements())
        strings.emplace_back(element.Str().View());
    return strings;
}

class PickerTest : public ::testing::Test {
protected:
    PickerTest()
    {
        d_->lists[u""] = ListOf({UserRecord(u"S-1-5-21-1-2-3-1000", u"alice", u"Alice Smith", u"PBX\\alice"),
                                 UserRecord(u"S-1-5-21-1-2-3-1002", u"bob", u"Bob Jones", u"PBX\\bob"),
                                 UserRecord(u"S-1-5-21-1-2-3-1003", u"carol", u"Carol", u"PBX\\carol")});
        d_->records[u"WinNT://PBX/alice"] = UserRecord(u"S-1-5-21-1-2-3-1000", u"alice", u"Alice Smith", u"PBX\\alice");
        d_->records[u"WinNT://PBX/carol"] = UserRecord(u"S-1-5-21-1-2-3-1003", u"carol", u"Carol", u"PBX\\carol");
    }

    ComPtr<IUdObjectPicker> PickerWith(std::shared_ptr<ScriptedChooser> chooser)
    {
        book_->SetUserChooser(std::move(chooser));
        ComPtr<IUdObjectPicker> picker;
        EXPECT_EQ(book_->GetObjectPicker(picker.Put()), S_OK);
        return picker;
    }

    Testing::TempStateRoot root_;
    std::shared_ptr<FakeDirectory> d_ = std::make_shared<FakeDirectory>();
    FakeProviderClass class_{d_};
    ComPtr<CAccountBook> book_ = CAccountBook::Make();
};

TEST_F(PickerTest, ChosenUsersComeBackInTheOrderOfTheChoice)
{
    auto chooser = std::make_shared<ScriptedChooser>(std::vector<std::u16string>{u"carol", u"alice"});
    ComPtr<IUdObjectPicker> picker = PickerWith(chooser);

    Platform::Variant paths;
    EXPECT_EQ(picker->SelectUserPaths(&paths), S_OK);
    EXPECT_EQ(Strings(paths), (std::vector<std::u16string>{u"WinNT://PBX/carol", u"WinNT://PBX/alice"}));

    // What the operator was shown: the computer's own users, several at a time.
    EXPECT_EQ(chooser->shown.mode, UD_DIRECTORY_MODE_STANDALONE);
    EXPECT_EQ(chooser->shown.targetComputer, u"pbx.example.org");
    EXPECT_EQ(chooser->shown.scopeTypes, 0x1u);
    EXPECT_TRUE(chooser->shown.multiSelect);
    ASSERT_EQ(chooser->shown.users.size(), 3u);
    EXPECT_EQ(chooser->shown.users[1].name, u"Bob Jones");
    EXPECT_EQ(chooser->shown.users[1].path, u"WinNT://PBX/bob");
    EXPECT_EQ(chooser->shown.users[1].className, u"user");
    EXPECT_EQ(d_->CallsOf("ListObjects").back().type, UD_OBJECT_TYPE_USER);

    ComPtr<IUdObjects> users;
    EXPECT_EQ(picker->SelectUsers(users.Put()), S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(users->get_Count(&count), S_OK);
    ASSERT_EQ(count, 2);
    std::vector<std::u16string> logins;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IUdObject> object;
        ASSERT_EQ(users->get_Item(i, object.Put()), S_OK);
        ComPtr<IUdUser> user;
        ASSERT_EQ(object.As(&user), S_OK);
        Bstr login;
        EXPECT_EQ(user->get_LoginName(&login), S_OK);
        logins.emplace_back(login.View());
    }
    EXPECT_EQ(logins, (std::vector<std::u16string>{u"carol", u"alice"}));
    const auto finds = d_->CallsOf("FindObject");
    ASSERT_EQ(finds.size(), 2u);
    EXPECT_EQ(finds[0].type, UD_OBJECT_TYPE_USER);
    EXPECT_EQ(finds[0].form, UD_ID_TYPE_PATH);
    EXPECT_EQ(finds[0].id, u"WinNT://PBX/carol");
}

TEST_F(PickerTest, CancelGivesAnEmptyArrayAndAnEmptyCollection)
{
    ComPtr<IUdObjectPicker> picker = PickerWith(std::make_shared<ScriptedChooser>(std::nullopt));
    Platform::Variant paths;
    EXPECT_EQ(picker->SelectUserPaths(&paths), S_FALSE);
    EXPECT_TRUE(Strings(paths).empty());

    ComPtr<IUdObjects> users;
    EXPECT_EQ(picker->SelectUsers(users.Put()), S_FALSE);
    ASSERT_TRUE(users);
    std::int32_t count = -1;
    EXPECT_EQ(users->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(d_->CallsOf("FindObject").empty());
}

TEST_F(PickerTest, DirectoryModeDecidesTheScopesAndAnUnknownModeShowsNothing)
{
    struct Case {
        _UD_DIRECTORY_MODE mode;
        std::uint32_t scopes; // 0: refused
    } cases[] = {
        {UD_DIRECTORY_MODE_STANDALONE, 0x1},
        {UD_DIRECTORY_MODE_DOMAIN, 0x36F},
        {UD_DIRECTORY_MODE_AD, 0x13B},
        {UD_DIRECTORY_MODE_UNKNOWN, 0},
        {static_cast<_UD_DIRECTORY_MODE>(4), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        d_->mode = c.mode;
        auto chooser = std::make_shared<ScriptedChooser>(std::vector<std::u16string>{u"alice"});
        ComPtr<IUdObjectPicker> picker = PickerWith(chooser);
        Platform::Variant paths(Bstr(u"stale"));
        ComPtr<IUdObjects> users;
        if (c.scopes) {
            EXPECT_EQ(picker->SelectUserPaths(&paths), S_OK);
            EXPECT_EQ(chooser->shown.scopeTypes, c.scopes);
            continue;
        }
        EXPECT_EQ(picker->SelectUserPaths(&paths), Platform::E_FAIL);
        EXPECT_EQ(ThreadErrorText(), "Invalid directory mode");
        EXPECT_EQ(paths.Type(), Platform::VT_EMPTY);
        EXPECT_EQ(picker->SelectUsers(users.Put()), Platform::E_FAIL);
        EXPECT_EQ(ThreadErrorText(), "Invalid directory mode");
        EXPECT_FALSE(users);
        EXPECT_EQ(chooser->asked, 0);
    }
}

TEST_F(PickerTest, ChosenPathTheDirectoryDoesNotKnowEndsTheSelection)
{
    ComPtr<IUdObjectPicker> picker =
        PickerWith(std::make_shared<ScriptedChooser>(std::vector<std::u16string>{u"alice", u"bob"}));
    ComPtr<IUdObjects> users;
    EXPECT_EQ(picker->SelectUsers(users.Put()), Platform::E_FAIL);
    EXPECT_EQ(ThreadErrorText(), "Directory object not found: WinNT://PBX/bob");
    EXPECT_FALSE(users);
}

TEST_F(PickerTest, PickerWithoutChooserOrPointerFails)
{
    ComPtr<IUdObjectPicker> picker = PickerWith(nullptr);
    Platform::Variant paths;
    EXPECT_EQ(picker->SelectUserPaths(&paths), Platform::REGDB_E_CLASSNOTREG);
    ComPtr<IUdObjects> users;
    EXPECT_EQ(picker->SelectUsers(users.Put()), Platform::REGDB_E_CLASSNOTREG);
    EXPECT_EQ(picker->SelectUserPaths(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(picker->SelectUsers(nullptr), Platform::E_INVALIDARG);
}

} // namespace
} // namespace ClientTests
