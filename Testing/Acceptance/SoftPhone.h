// A user's softphone for the acceptance scenarios: one baresip process on the phones' side of
// the test network, registering its number with the server's registrar with Digest, sending
// a tone from a WAV file that sox makes (baresip's file source) and keeping what it hears in a
// WAV file (its sound-file filter). The test works its keys through baresip's UDP console,
// as the user's keypad would, and reads what the phone did from its output (its SIP trace
// among it). It is stopped by its process id when it goes.
//
//   Testing::SoftPhone alice({.number = "7101", .toneHz = 697}, server.SipAddress());
//   ASSERT_TRUE(alice.Registered()) << alice.Output();
//   alice.Dial("7102");
#pragma once
#include "Testing/SipPeer/BaresipRun.h"
#include "Testing/TempDirectory.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Testing {

struct PhoneUser {
    std::string name;
    // The number the phone registers and the user is dialled at; the phone's account name.
    std::string number;
    std::string password = "secret";
    // The name the phone gives as its caller's in the calls it places (the From's display
    // name); none when empty.
    std::string displayName;
    // The tone the phone sends while it talks.
    double toneHz = 0;
};

// How a phone keeps its calls, where a case needs other than the defaults: after how long
// without the far end's media it ends a call by itself (0: never, it waits for the BYE); how
// long its tone lasts, which is how long it can talk in one call: baresip's file source ends
// the call when its file runs out.
struct PhoneTimers {
    std::chrono::seconds mediaTimeout{0};
    std::chrono::seconds talkFor{120};
};

class SoftPhone {
public:
    // `registrar` is the server's SIP address, "<address>:<port>".
    SoftPhone(const PhoneUser& user, const std::string& registrar, const PhoneTimers& timers = {});
    // Stops baresip by its pid (SIGTERM, then SIGKILL when it does not end).
    ~SoftPhone();
    // The same, once, before the phone goes: baresip's exit status (0 when it quit in order),
    // -1 when it had to be killed or never ran.
    int Stop();
    // The phone vanishes: baresip killed by its pid with SIGKILL, so it says nothing to the
    // server; 128 + SIGKILL once it has gone.
    int Kill();
    SoftPhone(const SoftPhone&) = delete;
    SoftPhone& operator=(const SoftPhone&) = delete;

    const PhoneUser& User() const { return user_; }
    // Whether the made tone file is there and baresip runs.
    bool Ready() const { return ready_; }
    // Whether the registrar took the phone's registration (its 200 answer to the REGISTER,
    // after the Digest challenge), within the time.
    bool Registered(std::chrono::milliseconds patience = std::chrono::seconds(30)) const;
    // The keys: dial a number at the registrar, answer the ringing call, hang up.
    void Dial(const std::string& number) const;
    void Answer() const;
    void HangUp() const;
    // A key of the keypad pressed and let go during the call: baresip sends it as a telephone
    // event (RFC 2833) when the far end's SDP offers them.
    void Press(char key) const;
    // Whether the phone's output came to hold the text the given number of times, within the
    // time (baresip's own texts: "Incoming call from", "Call established", "terminated" …).
    bool Saw(const std::string& text, int times = 1, std::chrono::milliseconds patience = std::chrono::seconds(30)) const;
    int Count(const std::string& text) const;
    // The recording of what the phone heard in its last call (the decoded audio); empty while
    // it has none.
    std::filesystem::path Heard() const;
    // Milliseconds of audio in that recording so far, from its file's size (the file grows
    // while the phone hears); 0 while it has none.
    double HeardMs() const;
    // The audio of that recording, 8 kHz linear; empty when it cannot be read.
    std::vector<std::int16_t> HeardSamples() const;
    // The same while the call goes on: the samples written so far (the file's header gets its
    // length only when the call ends).
    std::vector<std::int16_t> HeardSoFar() const;
    std::string Output() const { return baresip_ ? baresip_->Output() : std::string("baresip did not start"); }

private:
    void Key(const std::string& command) const;

    PhoneUser user_;
    std::string registrar_;
    TempDirectory directory_;
    std::uint16_t consolePort_ = 0;
    bool ready_ = false;
    std::unique_ptr<BaresipRun> baresip_;
};

} // namespace Testing
