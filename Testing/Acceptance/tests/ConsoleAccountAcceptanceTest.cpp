// The administrator edits a SIP phone of the media service's dial plan (the number's one
// record, as the README's "Try a call" gives 7101 its secret) in the console's collection
// dialog, through accessors over that record: its pattern, its two authentication switches as
// Yes/No, and its account as a password parameter whose set writes the name, the realm and
// the digest. The password is changed through the password editor's "..." dialog and the
// collection dialog is closed with OK. The server then starts as the run command starts it,
// and a softphone with the new password registers while one with the old password is refused.
#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/msc/reload.h"
#include "Components/MediaServer/msc/sip_phone.h"
#include "Components/MediaServer/msc/sip_records.h"
#include "Components/MediaServer/utils/digest.h"
#include "Components/Mmc/ConsoleUi/InPlaceEditors.h"
#include "Components/Mmc/ConsoleUi/ListCtrlGroupValues.h"
#include "Components/Mmc/ConsoleUi/ValueDialogs.h"
#include "Platform/Com/Bstr.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/MediaServiceSettings.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

Testing::TestNetwork network;

const std::filesystem::path kBin = KELVO_PROGRAM_FOLDER;
namespace CUi = KELvo::ConsoleUi;

const std::string kNumber = "7101";
const std::string kRealm = "pbx.example";
const std::string kOldPassword = "secret";
const std::string kNewPassword = "n3w-Secret";

// The stored phone, read and written whole around each change.
class PhoneRecord {
public:
    explicit PhoneRecord(std::string label) : label_(std::move(label)) {}
    msc::sip_phone Load() const { return msc::load_sip_phone(Record()); }
    void Change(const std::function<void(msc::sip_phone&)>& change) const
    {
        msc::sip_phone phone = Load();
        change(phone);
        msc::save_sip_phone(phone, Record());
    }

private:
    msc::reg_record Record() const
    {
        msc::reg_record record;
        if (!msc::find_record(msc::sip_phones_directory(msc::open_configuration_root()), label_, record))
            throw std::runtime_error("no SIP phone " + label_);
        return record;
    }
    std::string label_;
};

class PatternAccessor final : public CUi::string_param_accessor {
public:
    explicit PatternAccessor(const PhoneRecord& phone) : phone_(phone) {}
    bool validate(const std::u16string& value) override { return !value.empty(); }
    std::u16string get() override { return Platform::Utf8ToUtf16(phone_.Load().dpattern); }
    void set(const std::u16string& value) override
    {
        phone_.Change([&](msc::sip_phone& p) { p.dpattern = Platform::Utf16ToUtf8(value); });
    }

private:
    const PhoneRecord& phone_;
};

class SwitchAccessor final : public CUi::enum_param_accessor {
public:
    SwitchAccessor(const PhoneRecord& phone, bool msc::sip_phone::*member) : phone_(phone), member_(member) {}
    bool validate(int value) override { return value == 0 || value == 1; }
    int get() override { return phone_.Load().*member_ ? 1 : 0; }
    void set(int value) override
    {
        phone_.Change([&](msc::sip_phone& p) { p.*member_ = value != 0; });
    }
    void enum_options(CUi::enum_options_callback& callback) override
    {
        callback.option(u"No", 0);
        callback.option(u"Yes", 1);
    }

private:
    const PhoneRecord& phone_;
    bool msc::sip_phone::*member_;
};

// The service keeps only the digest: the password shows empty and is written as its digest.
class AccountAccessor final : public CUi::password_param_accessor {
public:
    explicit AccountAccessor(const PhoneRecord& phone) : phone_(phone) {}
    bool validate(const CUi::account& value) override { return !value.user.empty() && !value.realm.empty(); }
    CUi::account get() override
    {
        const msc::sip_phone p = phone_.Load();
        return {p.account.name, p.account.realm, std::string()};
    }
    void set(const CUi::account& value) override
    {
        phone_.Change([&](msc::sip_phone& p) {
            p.account.name = value.user;
            p.account.realm = value.realm;
            p.account.hash = std::string(digest::view(digest::user_ha1(value.user, value.realm, value.password)));
        });
    }

private:
    const PhoneRecord& phone_;
};

class PhoneCollection final : public CUi::collection_param_accessor {
public:
    explicit PhoneCollection(std::string label)
        : phone_(std::move(label)), pattern_(phone_), registers_(phone_, &msc::sip_phone::authenticate_register),
          invites_(phone_, &msc::sip_phone::authenticate_invite), account_(phone_)
    {
    }
    void enumerate(CUi::enum_collection_callback& callback) override
    {
        callback.on_string(u"Pattern", u"The numbers the phone is called at", &pattern_);
        callback.on_enum(u"Authenticate REGISTER", u"", &registers_);
        callback.on_enum(u"Authenticate INVITE", u"", &invites_);
        callback.on_password(u"Account", u"The phone's account", &account_);
    }

private:
    PhoneRecord phone_;
    PatternAccessor pattern_;
    SwitchAccessor registers_, invites_;
    AccountAccessor account_;
};

// The administrator's edit: the account's "..." opens the password dialog, the new password
// goes in, OK there and OK in the collection dialog.
void ChangePasswordInTheConsole()
{
    int argc = 1;
    char name[] = "kelvo-console-test";
    char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    Testing::ScriptedPrompter prompter;
    prompter.dialogs.push_back([](QDialog& shown) {
        auto& dialog = static_cast<CUi::CDlgCollectionValue&>(shown);
        CUi::CListCtrlGroupValues* grid = dialog.Grid();
        ASSERT_EQ(grid->topLevelItemCount(), 4);
        EXPECT_EQ(grid->topLevelItem(1)->text(1), "Yes");
        EXPECT_EQ(grid->topLevelItem(3)->text(1), QString::fromStdString(kNumber + "@" + kRealm));
        grid->Edit(3, 1);
        auto* edit = qobject_cast<CUi::CWndInPlaceEditPassword*>(grid->OpenEditor());
        ASSERT_NE(edit, nullptr);
        QTest::mouseClick(edit->Button(), Qt::LeftButton);
        QTest::mouseClick(dialog.findChild<QPushButton*>("1"), Qt::LeftButton);
    });
    prompter.dialogs.push_back([](QDialog& dialog) {
        EXPECT_EQ(dialog.findChild<QLineEdit*>("218")->text(), QString::fromStdString(kNumber));
        EXPECT_EQ(dialog.findChild<QLineEdit*>("222")->text(), QString::fromStdString(kRealm));
        dialog.findChild<QLineEdit*>("223")->setText(QString::fromStdString(kNewPassword));
        QTest::mouseClick(dialog.findChild<QPushButton*>("1"), Qt::LeftButton);
    });
    const std::string label = msc::number_phone_label(kNumber);
    CUi::CDlgCollectionValue dialog(Platform::Utf8ToUtf16(label), u"", std::make_unique<PhoneCollection>(label));
    ASSERT_EQ(Platform::Ui::Prompter().RunDialog(dialog), CUi::CDlgValueBase::kOk);
    EXPECT_EQ(prompter.dialogTitles,
              (std::vector<QString>{QString::fromStdString(label), "Authentication Parameters"}));
    // The service answers the control after it has queued the reload ahead of any SIP message
    // that comes in later, so the next REGISTER already meets the new account.
    msc::SendVoxcoreReload();
}

bool RegistersWith(const Testing::AcceptanceServer& server, const std::string& name, const std::string& password)
{
    Testing::SoftPhone phone({.name = name, .number = kNumber, .password = password}, server.SipAddress());
    EXPECT_TRUE(phone.Ready());
    bool registered = phone.Registered();
    EXPECT_TRUE(registered) << phone.Output() << server.Diagnostics();
    EXPECT_EQ(phone.Stop(), 0) << phone.Output();
    return registered;
}

void PhoneRegistersWithTheConsolesPassword(const std::optional<std::string>& connectString)
{
    Testing::AcceptanceServer server(kBin, connectString);
    // The number's record of the README's first phone.
    server.SetUserSetUp([] { Testing::AddMediaServicePhone(kNumber, kOldPassword); });
    ASSERT_NO_FATAL_FAILURE(server.Start());
    ASSERT_TRUE(RegistersWith(server, "before", kOldPassword));

    ASSERT_NO_FATAL_FAILURE(ChangePasswordInTheConsole());
    const msc::sip_phone phone = PhoneRecord(msc::number_phone_label(kNumber)).Load();
    EXPECT_EQ(phone.account.hash, std::string(digest::view(digest::user_ha1(kNumber, kRealm, kNewPassword))));
    EXPECT_TRUE(phone.authenticate_register);

    EXPECT_TRUE(RegistersWith(server, "current", kNewPassword));
    Testing::SoftPhone stale({.name = "stale", .number = kNumber, .password = kOldPassword}, server.SipAddress());
    ASSERT_TRUE(stale.Ready());
    // The first challenge, then the answer to the old password's credentials.
    EXPECT_TRUE(stale.Saw("SIP/2.0 401", 2)) << stale.Output();
    EXPECT_FALSE(stale.Registered(std::chrono::seconds(5))) << stale.Output();
    EXPECT_EQ(stale.Stop(), 0) << stale.Output();
    server.ExpectOrderedStop();
}

class ConsoleAccountAcceptanceTest : public Testing::TempStateRootTest {};

TEST_F(ConsoleAccountAcceptanceTest, APasswordChangedInTheConsoleIsTheOneThePhoneRegistersWithOnSqlite)
{
    PhoneRegistersWithTheConsolesPassword(std::nullopt);
}

TEST_F(ConsoleAccountAcceptanceTest, APasswordChangedInTheConsoleIsTheOneThePhoneRegistersWithOnPostgresql)
{
    Testing::TestPostgresDatabase database;
    PhoneRegistersWithTheConsolesPassword(database.ConnectionString());
}

} // namespace
