// A network sign-on package whose exchange the tests write by hand, registered under the
// name "Scripted" (or another the test chooses):
//
//   "user DOMAIN\name [SID...]"  signs on as DOMAIN\name; the first SID is the user's, the
//                                others its groups (a made-up user SID when none is given)
//   "again"                      asks for another round: the answer token is "round <n>"
//   anything else                SEC_E_LOGON_DENIED
//
// Acquiring credentials can be made to fail. The package counts the contexts alive, so a
// test sees them released.
#pragma once
#include "Platform/Security/SecurityPackage.h"
#include "Platform/Security/Error.h"
#include "Platform/Security/Sid.h"

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Testing {

class ScriptedSecurityPackage : public std::enable_shared_from_this<ScriptedSecurityPackage> {
public:
    static constexpr const char* kName = "Scripted";

    // Registers a new package under the name and returns it. Once the returned object is gone
    // the name acquires no credentials (a connection that outlives its test may still hold the
    // package); the next Register of the name replaces it.
    static std::shared_ptr<ScriptedSecurityPackage> Register(const std::string& name = kName)
    {
        auto package = std::shared_ptr<ScriptedSecurityPackage>(new ScriptedSecurityPackage(name));
        std::weak_ptr<ScriptedSecurityPackage> weak = package;
        Platform::Security::RegisterSecurityPackage(name, [weak]() -> std::shared_ptr<Platform::Security::ISecurityCredentials> {
            auto p = weak.lock();
            if (!p || p->failAcquire)
                throw Platform::Security::SecurityError(Platform::Security::SEC_E_NO_CREDENTIALS, "no credentials");
            return std::make_shared<Credentials>(p);
        });
        return package;
    }

    static std::string AnswerAs(const std::string& account) { return "user " + account; }

    std::atomic<bool> failAcquire{false};
    std::atomic<int> alive{0};

private:
    explicit ScriptedSecurityPackage(std::string name) : name_(std::move(name)) {}

    class Context final : public Platform::Security::ISecurityContext {
    public:
        explicit Context(std::shared_ptr<ScriptedSecurityPackage> p) : p_(std::move(p)) { ++p_->alive; }
        ~Context() override { --p_->alive; }

        Platform::HRESULT Accept(std::span<const std::uint8_t> input, std::vector<std::uint8_t>* output) override
        {
            const std::string text(input.begin(), input.end());
            if (text == "again") {
                const std::string answer = "round " + std::to_string(++rounds_);
                output->assign(answer.begin(), answer.end());
                return Platform::Security::SEC_I_CONTINUE_NEEDED;
            }
            if (text.rfind("user ", 0) != 0) return Platform::Security::SEC_E_LOGON_DENIED;
            std::istringstream words(text.substr(5));
            words >> account_;
            std::vector<Platform::Security::Sid> sids;
            for (std::string w; words >> w;) sids.push_back(Platform::Security::Sid::Parse(w));
            Platform::Security::Sid user = sids.empty() ? Platform::Security::Sid::Parse("S-1-5-21-7-7-7-1001") : sids.front();
            if (!sids.empty()) sids.erase(sids.begin());
            token_ = Platform::Security::Token::ForAccount(user, sids);
            return Platform::Security::SEC_E_OK;
        }
        std::string PackageName() const override { return p_->name_; }
        std::string AccountName() const override { return account_; }
        std::optional<Platform::Security::Token> ClientToken() const override { return token_; }

    private:
        std::shared_ptr<ScriptedSecurityPackage> p_;
        int rounds_ = 0;
        std::string account_;
        std::optional<Platform::Security::Token> token_;
    };

    class Credentials final : public Platform::Security::ISecurityCredentials {
    public:
        explicit Credentials(std::shared_ptr<ScriptedSecurityPackage> p) : p_(std::move(p)) {}
        std::unique_ptr<Platform::Security::ISecurityContext> NewContext() override
        {
            return std::make_unique<Context>(p_);
        }

    private:
        std::shared_ptr<ScriptedSecurityPackage> p_;
    };

    std::string name_;
};

} // namespace Testing
