// The NTLM scheme with a stand-in package, on the virtual clock: which challenge a request
// gets, how an exchange ends (continuation or 401), the context table's once-only opaques,
// lifetime and ceiling, and the Authentication-Info line of every response to an
// authenticated request. Without a package the scheme is off.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Components/MediaServer/sipstack/authentication.h"
#include "Components/MediaServer/sipstack/ntlm.h"
#include "Components/MediaServer/sipstack/text_codecs.h"
#include "Components/MediaServer/tests/Flatten.h"
#include "Components/MediaServer/tests/SipParseSupport.h"
#include "Testing/FakeNtlmPackage.h"
#include "Testing/MediaServiceFixture.h"

namespace {

using sip::testing::flatten;

struct Response {
    int status = 0;
    std::string lines; // the second header part
};

// Records every response; the request's own responder.
class RecordingResponder final : public utils::refcounted_impl<sip::abstract_server_transaction> {
public:
    explicit RecordingResponder(sip::message_ref request) : request_(std::move(request)) {}

    sip::server_transaction_user_ref set_user(sip::server_transaction_user_ref) override { return nullptr; }
    void send_response(int status, sip::text_arg, sip::part_ref, sip::part_ref second_header_part,
        sip::part_ref) override
    {
        sent.push_back({status, flatten(second_header_part)});
    }
    sip::message_ref request() const override { return request_; }

    std::vector<Response> sent;

private:
    sip::message_ref request_;
};

// A request from the client; `authorization` is a whole line or nothing, `to_tag` makes it
// a request inside a dialog.
std::string RequestText(const std::string& user_agent, const std::string& authorization, const std::string& to_tag = {})
{
    std::string text = "INVITE sip:7000@corp.example SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bKn1\r\n"
                       "From: \"Alice\" <sip:alice@corp.example>;tag=f1\r\n"
                       "To: <sip:7000@corp.example>" + (to_tag.empty() ? std::string() : ";tag=" + to_tag) + "\r\n"
                       "Call-ID: c1@10.0.0.7\r\n"
                       "CSeq: 7 INVITE\r\n";
    if (!user_agent.empty())
        text += "User-Agent: " + user_agent + "\r\n";
    return text + authorization + "Content-Length: 0\r\n\r\n";
}

std::string NtlmCredentials(const std::string& opaque, const std::string& answer, bool withOpaque = true)
{
    const std::string token = sip::base64_encode(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size());
    return "Authorization: NTLM qop=\"auth\", realm=\"corp\", targetname=\"corp\""
        + (withOpaque ? ", opaque=\"" + opaque + "\"" : std::string()) + ", gssapi-data=\"" + token + "\"\r\n";
}

const std::string kPlainChallenge = "WWW-Authenticate: NTLM realm=\"corp\", targetname=\"corp\", qop=\"auth\"\r\n";
const std::regex kDigestChallenge(
    "WWW-Authenticate: Digest realm=\"corp\",nonce=\"[0-9a-f]+\",algorithm=MD5,qop=\"auth\"\r\n");
// The token of the n-th exchange is "challenge n" in base64.
const std::regex kTokenChallenge("WWW-Authenticate: NTLM realm=\"corp\", targetname=\"corp\", qop=\"auth\", "
                                 "opaque=\"([0-9a-f]{22,32})\", gssapi-data=\"([A-Za-z0-9+/=]+)\"\r\n");

class SipNtlmTest : public Testing::MediaServiceFixture {
protected:
    void SetUp() override
    {
        Testing::MediaServiceFixture::SetUp();
        RunOnMainQueue([this] { sip::set_ntlm_package(package); });
    }

    void TearDown() override
    {
        continuedWith = nullptr;
        RunOnMainQueue([] {
            sip::set_ntlm_package(nullptr);
            sip::ntlm_contexts().clear();
            sip::ntlm_contexts().set_ceiling(sip::default_ntlm_context_ceiling);
            sip::nonces().clear();
        });
        Testing::MediaServiceFixture::TearDown();
        EXPECT_EQ(package->alive, 0) << "every context released";
    }

    sip::auth_accounts Accounts()
    {
        auto account = [this](const char* name, const char* realm) {
            return sip::auth_account{name, realm, std::string(32, '0'),
                [this, name](sip::abstract_server_transaction_ref r) {
                    continued = name;
                    continuedWith = std::move(r);
                }};
        };
        // One realm, so one challenge line; the first account that matches is taken.
        return {account("Alice", "corp"), account("bob", "corp"), account("ALICE", "corp")};
    }

    // The responses the authenticator sent for the request; `continued` names the account
    // whose continuation ran instead.
    std::vector<Response> Authenticate(const std::string& text)
    {
        sip::message_ref m = sip::test::datagram(text);
        EXPECT_TRUE(m) << text;
        if (!m)
            return {};
        responder = utils::make_counted<RecordingResponder>(m);
        continued.clear();
        continuedWith = nullptr;
        const sip::auth_accounts accounts = Accounts();
        RunOnMainQueue([&] { sip::authenticate(responder, accounts); });
        EXPECT_EQ(responder->sent.size() + (continued.empty() ? 0 : 1), 1u) << "one answer or one continuation";
        return responder->sent;
    }

    // The opaque of a token challenge just sent (an answer without opaque asks for one).
    std::string FreshOpaque()
    {
        const std::vector<Response> sent = Authenticate(RequestText("RTC/1.3", NtlmCredentials("", "", false)));
        std::smatch found;
        if (sent.size() != 1 || !std::regex_match(sent[0].lines, found, kTokenChallenge)) {
            ADD_FAILURE() << "no token challenge";
            return {};
        }
        return found[1];
    }

    std::size_t Contexts()
    {
        std::size_t size = 0;
        RunOnMainQueue([&] { size = sip::ntlm_contexts().size(); });
        return size;
    }

    std::shared_ptr<Testing::FakeNtlmPackage> package = std::make_shared<Testing::FakeNtlmPackage>();
    utils::ref<RecordingResponder> responder;
    std::string continued;
    sip::abstract_server_transaction_ref continuedWith;
};

TEST_F(SipNtlmTest, TheChallengeARequestGetsAndHowItsExchangeEnds)
{
    enum class expect { digest, plain, token, continued };
    struct row {
        const char* what;
        bool withPackage;
        std::string userAgent;
        // The credentials: none; an answer without opaque; or an answer token under a fresh
        // opaque ("" for none).
        enum { none, no_opaque, answered } credentials;
        std::string answer;
        expect outcome;
        const char* account = "";
        bool failAcquire = false;
    };
    const row rows[] = {
        {"no package: an NTLM client gets Digest", false, "RTC/1.3", row::none, "", expect::digest},
        {"no package: NTLM credentials count as none", false, "RTC/1.3", row::no_opaque, "", expect::digest},
        {"an NTLM client is offered NTLM first", true, "RTC/1.3", row::none, "", expect::plain},
        {"other clients get Digest", true, "Softphone/2", row::none, "", expect::digest},
        {"an answer without opaque gets token challenges", true, "RTC/1.3", row::no_opaque, "", expect::token},
        {"the domain is the realm, letter case aside, first match in list order", true, "RTC/1.3", row::answered,
            Testing::FakeNtlmPackage::AnswerAs("CORP\\alice"), expect::continued, "Alice"},
        {"another account", true, "RTC/1.3", row::answered, Testing::FakeNtlmPackage::AnswerAs("corp\\BOB"),
            expect::continued, "bob"},
        {"a user without an account", true, "RTC/1.3", row::answered, Testing::FakeNtlmPackage::AnswerAs("CORP\\carol"),
            expect::plain},
        {"the name in another domain", true, "RTC/1.3", row::answered, Testing::FakeNtlmPackage::AnswerAs("EXT\\alice"),
            expect::plain},
        {"an exchange that wants another round", true, "RTC/1.3", row::answered, "again", expect::plain},
        {"an answer the package refuses", true, "RTC/1.3", row::answered, "forged", expect::plain},
        {"package credentials cannot be had", true, "RTC/1.3", row::no_opaque, "", expect::plain, "", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        RunOnMainQueue([&] { sip::set_ntlm_package(r.withPackage ? package : nullptr); });
        std::string authorization;
        if (r.credentials == row::no_opaque)
            authorization = NtlmCredentials("", "", false);
        else if (r.credentials == row::answered)
            authorization = NtlmCredentials(FreshOpaque(), r.answer);
        package->failAcquire = r.failAcquire;
        const std::vector<Response> sent = Authenticate(RequestText(r.userAgent, authorization));
        package->failAcquire = false;
        EXPECT_EQ(continued, r.account);
        if (r.outcome == expect::continued) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].status, 401);
        switch (r.outcome) {
        case expect::digest:
            EXPECT_TRUE(std::regex_match(sent[0].lines, kDigestChallenge)) << sent[0].lines;
            break;
        case expect::plain:
            EXPECT_EQ(sent[0].lines, kPlainChallenge);
            break;
        default: {
            std::smatch found;
            ASSERT_TRUE(std::regex_match(sent[0].lines, found, kTokenChallenge)) << sent[0].lines;
            const std::vector<std::uint8_t> token = sip::base64_decode(sip::text_ref::of(found[2].str().c_str()));
            EXPECT_EQ(std::string(token.begin(), token.end()), "challenge " + std::to_string(package->acquired));
        }
        }
    }
}

TEST_F(SipNtlmTest, AnOpaqueIsAcceptedOnce)
{
    const std::string opaque = FreshOpaque();
    EXPECT_EQ(Contexts(), 1u);
    const std::string answer = NtlmCredentials(opaque, Testing::FakeNtlmPackage::AnswerAs("CORP\\alice"));
    EXPECT_TRUE(Authenticate(RequestText("RTC/1.3", answer)).empty());
    EXPECT_EQ(continued, "Alice");
    EXPECT_EQ(Contexts(), 0u);

    // The same answer again is no answer: new token challenges, with a new opaque.
    const std::vector<Response> again = Authenticate(RequestText("RTC/1.3", answer));
    ASSERT_EQ(again.size(), 1u);
    std::smatch found;
    ASSERT_TRUE(std::regex_match(again[0].lines, found, kTokenChallenge)) << again[0].lines;
    EXPECT_NE(found[1], opaque);
    EXPECT_EQ(continued, "");
}

TEST_F(SipNtlmTest, UnansweredContextsExpireAndAreBoundedByTheCeiling)
{
    const std::string expiring = FreshOpaque();
    AdvanceTicks(sip::ntlm_context_lifetime_ticks + 1);
    EXPECT_EQ(Contexts(), 0u);
    EXPECT_EQ(package->alive, 0);
    const std::vector<Response> late =
        Authenticate(RequestText("RTC/1.3", NtlmCredentials(expiring, Testing::FakeNtlmPackage::AnswerAs("CORP\\alice"))));
    ASSERT_EQ(late.size(), 1u);
    EXPECT_TRUE(std::regex_match(late[0].lines, kTokenChallenge)) << "an expired opaque is unknown";

    RunOnMainQueue([] {
        sip::ntlm_contexts().clear();
        sip::ntlm_contexts().set_ceiling(2);
    });
    const std::string oldest = FreshOpaque();
    const std::string middle = FreshOpaque();
    const std::string newest = FreshOpaque();
    EXPECT_EQ(Contexts(), 2u);
    EXPECT_EQ(package->alive, 2);
    const auto answer = [&](const std::string& opaque) {
        Authenticate(RequestText("RTC/1.3", NtlmCredentials(opaque, Testing::FakeNtlmPackage::AnswerAs("CORP\\alice"))));
        return continued;
    };
    EXPECT_EQ(answer(newest), "Alice");
    EXPECT_EQ(answer(middle), "Alice");
    EXPECT_EQ(answer(oldest), "") << "dropped past the ceiling";
}

TEST_F(SipNtlmTest, EveryResponseToTheAuthenticatedRequestIsSignedOverItsOwnStatus)
{
    // In a dialog the request's own To tag is signed; otherwise the tag of the response's
    // header block, or nothing.
    struct row {
        const char* what;
        std::string toTag;
        std::string blockTag; // a header block carrying this tag; none when empty
        const char* signedTag;
    };
    const row rows[] = {
        {"the request's To tag", "t7", "b9", "t7"},
        {"the header block's tag", "", "b9", "b9"},
        {"no tag at all", "", "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string opaque = FreshOpaque();
        const std::string answer = NtlmCredentials(opaque, Testing::FakeNtlmPackage::AnswerAs("CORP\\alice"));
        ASSERT_TRUE(Authenticate(RequestText("RTC/1.3", answer, r.toTag)).empty());
        ASSERT_TRUE(continuedWith);
        const std::string ownLines = "Supported: timer\r\nAllow: INVITE, ACK\r\n";
        RunOnMainQueue([&] {
            const sip::part_ref block = r.blockTag.empty() ? nullptr : sip::make_text_part("", r.blockTag);
            continuedWith->send_response(180, "", block, sip::make_text_part(ownLines), nullptr);
            continuedWith->send_response(200, "", block, nullptr, nullptr);
        });
        ASSERT_EQ(responder->sent.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const int status = i == 0 ? 180 : 200;
            SCOPED_TRACE(status);
            EXPECT_EQ(responder->sent[i].status, status);
            // Written out field by field: srand, snum, realm, targetname, Call-ID, CSeq
            // number and method, From URI and tag, To tag, the empty expiry, the status.
            const std::string signedText = "<NTLM><4b1d07e3><1><corp><corp><c1@10.0.0.7><7><INVITE>"
                                           "<sip:alice@corp.example><f1><" + std::string(r.signedTag) + "><><"
                + std::to_string(status) + ">";
            const std::vector<std::uint8_t> signature = Testing::FakeNtlmPackage::SignatureOf(signedText, 100);
            const std::string expected = (i == 0 ? ownLines : std::string())
                + "Authentication-Info: NTLM qop=\"auth\", realm=\"corp\", targetname=\"corp\", srand=\"4b1d07e3\", "
                  "snum=1, rspauth=\"" + sip::hex_encode(signature.data(), signature.size()) + "\", opaque=\""
                + opaque + "\"\r\n";
            EXPECT_EQ(responder->sent[i].lines, expected);
        }
        continuedWith = nullptr;
    }
}

TEST_F(SipNtlmTest, AResponseWhoseSignatureFailsGoesOutWithoutIt)
{
    const std::string answer = NtlmCredentials(FreshOpaque(), Testing::FakeNtlmPackage::AnswerAs("CORP\\alice"));
    ASSERT_TRUE(Authenticate(RequestText("RTC/1.3", answer)).empty());
    ASSERT_TRUE(continuedWith);
    package->failSigning = true;
    RunOnMainQueue([&] { continuedWith->send_response(200, "", nullptr, sip::make_text_part("Supported: timer\r\n"), nullptr); });
    ASSERT_EQ(responder->sent.size(), 1u);
    EXPECT_EQ(responder->sent[0].status, 200);
    EXPECT_EQ(responder->sent[0].lines, "Supported: timer\r\n");
}

} // namespace
