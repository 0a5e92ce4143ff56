// kelvo-user on the root kelvo-setup made, as an administrator runs it: a user with an
// extension and a SIP phone is added, and every refusal (a taken extension, an unknown account,
// an extension in another kind of line's range, a phone for a number nobody owns or that has
// one, a secret on the command line, an unknown user to remove, a trunk of no channels) says why, commits nothing and
// never shows the secret; a removed user's extension can be given again.
#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/msc/record.h"
#include "Components/MediaServer/msc/sip_phone.h"
#include "Testing/RunProgram.h"
#include "Testing/ServerRun/ServerRun.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::filesystem::path kTool = std::filesystem::path(KELVO_PROGRAM_FOLDER) / "kelvo-user";

constexpr const char* kSecret = "Phone-secret-42";

// Whether a SIP phone can register with the number: its record has a secret (the toolkit's
// phone of a user's number has none until the command gives it one).
bool HasPhone(const std::string& number)
{
    msc::reg_record phone;
    return msc::find_record(msc::sip_phones_directory(msc::open_configuration_root()), msc::number_phone_label(number),
                            phone) &&
           !msc::load_sip_phone(phone).account.hash.empty();
}

// Every phone of the media service that the number reaches (its pattern is the number).
std::vector<msc::sip_phone> PhonesOf(const std::string& number)
{
    const msc::reg_record directory = msc::sip_phones_directory(msc::open_configuration_root());
    std::vector<msc::sip_phone> phones;
    for (const std::string& label : msc::list<msc::schema::sip_phones_tag>(directory)) {
        msc::reg_record record;
        if (!msc::find_record(directory, label, record)) continue;
        msc::sip_phone phone = msc::load_sip_phone(record);
        if (phone.dpattern == number) phones.push_back(std::move(phone));
    }
    return phones;
}

// A phone of the number as an earlier release of the command stored it: "phone<number>".
void StoreFormerPhone(const std::string& number)
{
    msc::sip_phone phone = msc::new_number_phone(number, "pbx.example", kSecret);
    phone.label = "phone" + number;
    (void)msc::add_sip_phone(msc::sip_phones_directory(msc::open_configuration_root()), phone);
}

Testing::ProgramRun RunTool(const std::vector<std::string>& args)
{
    Testing::ProgramOptions options;
    options.input = std::string(kSecret) + "\n";
    return Testing::RunProgram(kTool.string(), args, options);
}

class UserToolTest : public Testing::TempStateRootTest {};

TEST_F(UserToolTest, AddsAUserWithAPhoneAndRefusesBadInputCommittingNothing)
{
    ASSERT_EQ(Testing::ServerRun(KELVO_PROGRAM_FOLDER).Setup().exitCode, 0);
    const Testing::ProgramRun alice =
        RunTool({"add", "alice", "--extension", "7001", "--full-name", "Alice", "--secret-stdin"});
    ASSERT_EQ(alice.exitCode, 0) << alice.err;
    EXPECT_EQ((alice.out + alice.err).find(kSecret), std::string::npos);
    EXPECT_TRUE(HasPhone("7001"));

    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    } refusals[] = {
        {{"add", "bob", "--extension", "7001", "--secret-stdin"}, 1, "the extension 7001 is another user's"},
        {{"import", "nobody", "--extension", "7002"}, 1, "the user directory has no account nobody"},
        {{"add", "bob", "--extension", "7450"}, 1, "the numbering scheme's range for SystemAttendant lines"},
        {{"phone", "7999", "--secret-stdin"}, 1, "no user has the extension 7999"},
        {{"phone", "7001", "--secret-stdin"}, 1, "the extension 7001 has a phone already"},
        {{"add", "bob", "--extension", "7002", "--secret", kSecret}, 2, "never on the command line"},
        {{"add", "bob", "--secret-stdin"}, 2, "a user needs --extension"},
        {{"phone", "7001"}, 2, "a phone needs its secret"},
        {{"add", "bob", "--extension", "7002", "--secret-file", "/nonexistent/secret"}, 1, "cannot be read"},
        {{"remove", "nobody"}, 1, "the server has no user nobody"},
        {{"remove", "alice", "--extension", "7001"}, 2, "a removal takes only the user's name"},
        {{"trunk", "0"}, 2, "the channels are a number from 1 to 100"},
        {{"trunk", "101"}, 2, "the channels are a number from 1 to 100"},
        {{"trunk", "two"}, 2, "the channels are a number from 1 to 100"},
        {{"trunk", "2", "--secret-stdin"}, 2, "a trunk takes only its number of channels"},
    };
    for (const auto& [args, exitCode, says] : refusals) {
        SCOPED_TRACE(args[0] + " " + args[1] + " " + (args.size() > 2 ? args[2] : ""));
        const Testing::ProgramRun refused = RunTool(args);
        EXPECT_EQ(refused.exitCode, exitCode) << refused.err;
        EXPECT_NE(refused.err.find(says), std::string::npos) << refused.err;
        EXPECT_EQ((refused.out + refused.err).find(kSecret), std::string::npos);
    }
    // Nothing refused was made: no phone of a number nobody owns, no account bob (made anew
    // now), no user at 7450.
    EXPECT_FALSE(HasPhone("7999"));
    const Testing::ProgramRun bob = RunTool({"add", "bob", "--extension", "7002"});
    EXPECT_EQ(bob.exitCode, 0) << bob.err;
    EXPECT_FALSE(HasPhone("7002"));
    const Testing::ProgramRun phone = RunTool({"phone", "7002", "--secret-stdin"});
    EXPECT_EQ(phone.exitCode, 0) << phone.err;
    EXPECT_TRUE(HasPhone("7002"));

    // Removing bob takes his lines, terminal and phone and keeps his directory account: a
    // second removal finds no user, and the account comes back with the same extension and a
    // phone, which neither a terminal nor a phone left at 7002 would let it.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
        bool phone;
    } removal[] = {
        {{"remove", "bob"}, 0, "", false},
        {{"remove", "bob"}, 1, "the server has no user bob", false},
        {{"phone", "7002", "--secret-stdin"}, 1, "no user has the extension 7002", false},
        {{"import", "bob", "--extension", "7002", "--secret-stdin"}, 0, "", true},
    };
    for (const auto& [args, exitCode, says, phone] : removal) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const Testing::ProgramRun run = RunTool(args);
        EXPECT_EQ(run.exitCode, exitCode) << run.err;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        EXPECT_EQ(HasPhone("7002"), phone);
    }
    EXPECT_TRUE(HasPhone("7001"));
}

// One record per number: the toolkit provisions the user's number a phone when her extension is
// set, and the command gives that record its secret rather than making a second phone of the
// number. A phone stored as "phone<number>" by an earlier release is moved to the number's record
// once, by the set-up and by the command, with a notice, keeping its secret; the number's
// record goes with its user.
TEST_F(UserToolTest, ANumberHasOnePhoneRecordThatGoesWithItsUser)
{
    ASSERT_EQ(Testing::ServerRun(KELVO_PROGRAM_FOLDER).Setup().exitCode, 0);
    const Testing::ProgramRun alice = RunTool({"add", "alice", "--extension", "7001", "--secret-stdin"});
    ASSERT_EQ(alice.exitCode, 0) << alice.err;
    std::vector<msc::sip_phone> phones = PhonesOf("7001");
    ASSERT_EQ(phones.size(), 1u);
    EXPECT_EQ(phones[0].label, msc::number_phone_label("7001"));
    EXPECT_EQ(phones[0].account.name, "7001");
    EXPECT_FALSE(phones[0].account.hash.empty()) << "the record has the secret's digest";
    EXPECT_FALSE(phones[0].sync_with_user_directory) << "any SIP phone may register with the secret";

    // The command moves a former phone before it adds bob at its number.
    StoreFormerPhone("7002");
    const std::string hash = PhonesOf("7002").at(0).account.hash;
    const Testing::ProgramRun bob = RunTool({"add", "bob", "--extension", "7002"});
    ASSERT_EQ(bob.exitCode, 0) << bob.err;
    EXPECT_NE(bob.err.find("the phone of the number 7002 is now the record softphone-7002 (it was phone7002)"),
              std::string::npos)
        << bob.err;
    phones = PhonesOf("7002");
    ASSERT_EQ(phones.size(), 1u);
    EXPECT_EQ(phones[0].label, msc::number_phone_label("7002"));
    EXPECT_EQ(phones[0].account.hash, hash);
    const Testing::ProgramRun again = RunTool({"phone", "7002", "--secret-stdin"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("the extension 7002 has a phone already"), std::string::npos) << again.err;
    EXPECT_EQ(again.err.find("is now the record"), std::string::npos) << "moved once only\n" << again.err;

    // The set-up moves one too, beside the toolkit's phone of the user's number.
    const Testing::ProgramRun carol = RunTool({"add", "carol", "--extension", "7003"});
    ASSERT_EQ(carol.exitCode, 0) << carol.err;
    ASSERT_EQ(PhonesOf("7003").size(), 1u) << "the toolkit's, without a secret";
    StoreFormerPhone("7003");
    const Testing::ProgramRun setup = Testing::ServerRun(KELVO_PROGRAM_FOLDER).Setup();
    ASSERT_EQ(setup.exitCode, 0) << setup.err;
    EXPECT_NE(setup.out.find("kelvo-setup: the phone of the number 7003 is now the record softphone-7003"),
              std::string::npos)
        << setup.out;
    phones = PhonesOf("7003");
    ASSERT_EQ(phones.size(), 1u);
    EXPECT_FALSE(phones[0].account.hash.empty());

    for (const char* name : {"alice", "bob", "carol"}) {
        const Testing::ProgramRun removed = RunTool({"remove", name});
        EXPECT_EQ(removed.exitCode, 0) << removed.err;
    }
    for (const char* number : {"7001", "7002", "7003"}) EXPECT_TRUE(PhonesOf(number).empty()) << number;
}

} // namespace
