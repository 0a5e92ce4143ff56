/*
 * Runs one table of status codes through sip::reason_phrase and compares the text returned. The
 * table pairs codes that have a phrase of their own with neighbours that fall back to the phrase
 * of their class, so 486 gives "Busy Here" while 485 gives "Bad Request".
 */
#include <gtest/gtest.h>

#include <string_view>

#include "Components/MediaServer/sipstack/reason_phrases.h"

namespace {

TEST(ReasonPhraseTest, StandardPhrases)
{
    // The rows sit at class edges as well as inside them: 199 is still "Session Progress" and 200
    // is "Ok". Codes outside 100 to 599, among them 99, 0 and -200, are expected to give "Global
    // Failure".
    struct {
        int code;
        std::string_view phrase;
    } const cases[] = {
        {100, "Trying"},
        {101, "Session Progress"},
        {179, "Session Progress"},
        {180, "Ringing"},
        {181, "Call Is Being Forwarded"},
        {182, "Queued"},
        {183, "Session Progress"},
        {199, "Session Progress"},
        {200, "Ok"},
        {202, "Ok"},
        {299, "Ok"},
        {300, "Redirected"},
        {302, "Redirected"},
        {399, "Redirected"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Bad Request"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Bad Request"},
        {407, "Bad Request"},
        {408, "Timeout"},
        {409, "Bad Request"},
        {415, "Bad Request"},
        {416, "Unsupported URI Scheme"},
        {417, "Bad Request"},
        {479, "Bad Request"},
        {480, "Temporarily Unavailable"},
        {481, "Call/Transaction Doesn't Exist"},
        {482, "Bad Request"},
        {485, "Bad Request"},
        {486, "Busy Here"},
        {487, "Request Terminated"},
        {488, "Not Acceptable Here"},
        {489, "Bad Request"},
        {490, "Bad Request"},
        {491, "Request Pending"},
        {492, "Bad Request"},
        {499, "Bad Request"},
        {500, "Server Internal Failure"},
        {502, "Server Internal Failure"},
        {503, "Service Unavailable"},
        {513, "Message Too Large"},
        {504, "Server Internal Failure"},
        {599, "Server Internal Failure"},
        {600, "Global Failure"},
        {603, "Global Failure"},
        {699, "Global Failure"},
        {700, "Global Failure"},
        {99, "Global Failure"},
        {0, "Global Failure"},
        {-200, "Global Failure"},
    };
    for (const auto& c : cases) {
        // The code is printed on a mismatch, since one loop checks the whole table and goes on
        // after a failure.
        EXPECT_EQ(sip::reason_phrase(c.code), c.phrase) << c.code;
    }
}

} // namespace
