// The attempts of one campaign request, per phone number: counted per result (in all and
// today), kept in the request's persistent properties as the "AttemptsData" text, and the
// derived values: whether a number can still be dialled, the next number, a next attempt
// date from the campaign's redial rules.
#pragma once
#include "Components/Acd/Outbound/OutDialer/OutDialer.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace KELvo::Outbound {

using Platform::Bstr;
using Platform::DATE;

inline constexpr int kAttemptResults = 6;

struct PhoneAttempts {
    struct Pair {
        std::uint32_t total = 0;
        std::uint32_t today = 0;
        friend bool operator==(const Pair&, const Pair&) = default;
    };
    std::array<Pair, kAttemptResults> counts{};
    DATE lastDate = 0;
    std::int32_t lastResult = 0;
    friend bool operator==(const PhoneAttempts&, const PhoneAttempts&) = default;
};

// The "AttemptsData" text of the records, in phone order.
std::string FormatAttempts(const std::vector<PhoneAttempts>& records);
// Reads the text into the records (as many as there are phones); reading stops at the first
// record that cannot be read whole, and the records after it keep zero counters. A text in
// no known form reads as no attempts.
void ParseAttempts(std::string_view text, std::vector<PhoneAttempts>& records);

class AttemptHistory {
public:
    // The properties "PhoneNumber", "CurrentPhone", "AttemptsData" (else "DialingMask") and
    // "FirstAttemptDate"; one that is missing or does not convert keeps its default.
    void LoadFromSession(Acd::IACDCustomerSession* session);
    // Writes "AttemptsData", "CurrentPhone" and "FirstAttemptDate" and applies them; raises.
    void SaveToSession(Acd::IACDCustomerSession* session) const;

    bool CanDialCurrentPhone(ZEZOutboundCampaignProperties* properties) const;
    void NextPhone();
    void RecordAttempt(std::int32_t result, DATE date);
    // Whether any number can still be dialled, with the next attempt date and the priority
    // decrement; false also when the campaign's rules cannot be read.
    bool ComputeRedial(ZEZOutboundCampaignProperties* properties, DATE today, DATE& next,
                       std::int32_t& decrement) const;
    bool IsFirstDay(DATE today) const;

    std::vector<Bstr> phones;
    std::vector<PhoneAttempts> records;
    std::int32_t current = 0;
    DATE firstAttemptDate = 0;
};

} // namespace KELvo::Outbound
