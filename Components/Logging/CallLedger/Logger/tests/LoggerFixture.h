// The fixture of the call logger's cases: the call-log fixture's state root and database on
// the case's backend, the user locator in memory with a few lines (three user phones, an
// IVR line of the system attendant, an external trunk), a clock the case moves in whole
// seconds, and the rows of both logs as text.
#pragma once
#include "Components/Logging/CallLedger/Logger/CallLedgerObject.h"
#include "Components/Logging/CallLedger/Logger/tests/LoggerStandIns.h"
#include "Components/Logging/CallLedger/tests/LedgerFixture.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/Wait.h"

#include <cmath>

namespace KELvo::CallLedger::Tests {

using Platform::ComPtr;
namespace Db = Platform::Db;

class LoggerTest : public LedgerTest {
protected:
    static constexpr double kBase = 46000.0; // the automation date the cases start at

    void SetUp() override
    {
        LedgerTest::SetUp();
        locator_ = std::make_unique<Testing::FakeLocator>();
        AddLine(u"SIP/100", u"100", LMLK_INTERNAL_LINE, u"S-1-100", u"Ann");
        AddLine(u"SIP/101", u"101", LMLK_INTERNAL_LINE, u"S-1-101", u"Bob");
        AddLine(u"SIP/102", u"102", LMLK_INTERNAL_LINE, u"S-1-102", u"Cid");
        AddLine(u"IVR/1", u"500", LMLK_SYSTEM_ATTENDANT_LINE, u"", u"");
        AddLine(u"PSTN/1", u"", LMLK_EXTERNAL_LINE, u"", u"");
        SetLedgerClock([this] { return kBase + static_cast<double>(seconds_.load()) / 86400.0; });
    }
    void TearDown() override
    {
        if (logger_) EXPECT_TRUE(Testing::Eventually([&] { return logger_->PendingWrites() == 0; }));
        logger_ = nullptr;
        SetLedgerClock(nullptr);
        locator_.reset();
        LedgerTest::TearDown();
    }

    void AddLine(std::u16string_view id, std::u16string_view number, LM_LINEKIND kind, std::u16string_view owner,
                 std::u16string_view ownerName)
    {
        LmLineInfo line{};
        line.Kind = kind;
        line.strLineId = Bstr(id);
        line.strDialableNumber = Bstr(number);
        locator_->AddLine(line);
        if (!owner.empty()) {
            locator_->AddUser(owner, ownerName, number);
            locator_->SetOwner(id, owner);
        }
    }

    // A loaded logger with LoggingOn as given (none: the property is absent).
    ComPtr<CCallLedger> Load(std::optional<bool> loggingOn = true)
    {
        std::map<std::u16string, Platform::Variant> values;
        if (loggingOn) values[u"LoggingOn"] = Platform::Variant().SetBool(*loggingOn);
        auto reader = CStandInReader::Make(values);
        logger_ = CCallLedger::Make();
        std::int32_t flags = 0;
        EXPECT_EQ(logger_->Load(reader.Get(), &flags), Platform::S_OK);
        EXPECT_EQ(flags, 1);
        return logger_;
    }

    // A call on the line with its dialable number as the address knows it.
    static ComPtr<CStandInCall> Call(std::u16string_view line, std::int32_t id, bool outbound)
    {
        std::u16string number;
        for (char16_t c : line)
            if (c >= u'0' && c <= u'9') number += c;
        auto call = CStandInCall::Make(CStandInAddress::Make(std::u16string(line), number), id, outbound);
        auto engine = CStandInEngineCall::Make();
        engine->SetState(KELvo::CCR_STATE(256));
        call->SetEngineCall(engine);
        return call;
    }
    void Tick(int seconds = 1) { seconds_ += seconds; }

    void Add(const ComPtr<CStandInCall>& c) { EXPECT_EQ(logger_->OnAddCall(c->Info()), Platform::S_OK); }
    void Remove(const ComPtr<CStandInCall>& c) { EXPECT_EQ(logger_->OnRemoveCall(c->Info()), Platform::S_OK); }
    void State(const ComPtr<CStandInCall>& c, T::CALL_STATE state)
    {
        c->SetState(state);
        EXPECT_EQ(logger_->OnCallStateChanged(c->Info()), Platform::S_OK);
    }
    // The end state its switchboard call will answer at the end (0: the switchboard call
    // is gone).
    static void EndState(const ComPtr<CStandInCall>& c, std::int32_t state)
    {
        if (state == 0) {
            c->SetEngineCall(nullptr);
            return;
        }
        auto engine = CStandInEngineCall::Make();
        engine->SetState(KELvo::CCR_STATE(state));
        c->SetEngineCall(engine);
    }

    // The pairs of an identifier as "<first line>><second line> t<type>[ c][ b]" (c:
    // connected seen, b: both-connected reported).
    std::vector<std::string> Pairs(std::int32_t id, std::initializer_list<std::pair<const char*, ComPtr<CStandInCall>>> legs)
    {
        std::vector<std::string> out;
        for (const auto& p : logger_->Pairs(id)) {
            auto name = [&](const Platform::GUID& g) {
                for (const auto& [n, c] : legs)
                    if (logger_->CallGuid(c->Info()) == g) return std::string(n);
                return std::string("?");
            };
            std::string line = name(p.first) + ">" + name(p.second) + " t" + std::to_string(p.type);
            if (p.connectedSeen) line += " c";
            if (p.bothConnectedReported) line += " b";
            out.push_back(line);
        }
        return out;
    }

    static std::string Seconds(const Platform::Db::Value& v)
    {
        if (v.IsNull()) return "-";
        return std::to_string(std::lround((v.AsDouble() - kBase) * 86400.0));
    }
    // The system log once the writes are done: "<line 1>><line 2> t<type> s<start> b<both>
    // e<end> d<code>[ n<called 1>/<called 2>]", times in seconds from the start of the case.
    std::vector<std::string> SystemRows()
    {
        EXPECT_TRUE(Testing::Eventually([&] { return logger_->PendingWrites() == 0; }));
        Platform::Db::Connection db(connectString_);
        std::vector<std::string> out;
        for (const auto& r : db.Query("SELECT l1.LineID, l2.LineID, c.ConvType, c.StartTime, c.BothConnectedTime, "
                                      "c.EndTime, c.DisconnectionCode, c.TAPICalledIDNumber1, c.TAPICalledIDNumber2 "
                                      "FROM Tally2_Conversation c JOIN Tally2_Line l1 ON l1.DictKey = c.LineKey1 "
                                      "JOIN Tally2_Line l2 ON l2.DictKey = c.LineKey2 ORDER BY c.DictKey")) {
            std::string line = r[0].AsText() + ">" + r[1].AsText() + " t" + std::to_string(r[2].AsInt64()) + " s" +
                               Seconds(r[3]) + " b" + Seconds(r[4]) + " e" + Seconds(r[5]) + " d" +
                               std::to_string(r[6].AsInt64());
            if (!r[7].IsNull() || !r[8].IsNull())
                line += " n" + (r[7].IsNull() ? "" : r[7].AsText()) + "/" + (r[8].IsNull() ? "" : r[8].AsText());
            out.push_back(line);
        }
        return out;
    }
    // The user journal: "<user 1>:<flags 1>><user 2>:<flags 2> t<type> b<both>".
    std::vector<std::string> UserRows()
    {
        EXPECT_TRUE(Testing::Eventually([&] { return logger_->PendingWrites() == 0; }));
        Platform::Db::Connection db(connectString_);
        std::vector<std::string> out;
        for (const auto& r : db.Query("SELECT u1.DispName, c.ConvTypeFC1, u2.DispName, c.ConvTypeFC2, c.ConvType, "
                                      "c.BothConnectedTime FROM Tally2_Conversation2 c "
                                      "JOIN Tally2_User u1 ON u1.DictKey = c.UserKey1 "
                                      "JOIN Tally2_User u2 ON u2.DictKey = c.UserKey2 ORDER BY c.DictKey"))
            out.push_back(r[0].AsText() + ":" + std::to_string(r[1].AsInt64()) + ">" + r[2].AsText() + ":" +
                          std::to_string(r[3].AsInt64()) + " t" + std::to_string(r[4].AsInt64()) + " b" +
                          Seconds(r[5]));
        return out;
    }

    std::unique_ptr<Testing::FakeLocator> locator_;
    ComPtr<CCallLedger> logger_;
    std::atomic<int> seconds_{0};
};

} // namespace KELvo::CallLedger::Tests
