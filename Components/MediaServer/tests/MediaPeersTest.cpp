// The media server's RTP against real peers through the SIP test peer in its media mode: the
// peers call it (or are called by it) on 127.0.0.1 of a network of the test's own, and the
// media flows between them and 198.18.0.1, where the RTP library takes its ports.
#include "Testing/MediaHost/MediaPeer.h"
#include "Testing/SipPeer/SipPeerFixture.h"
#include "Components/MediaServer/MediaProcessor/DtmfDetector.h"
#include "Platform/Media/Wave.h"
#include "Testing/SipPeer/BaresipRun.h"
#include "Testing/SippRunner.h"
#include "Testing/TempDirectory.h"
#include "Testing/TestNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// One network serves every test of this program; each test's media host starts on its first
// address.
Testing::TestNetwork network;

std::filesystem::path ScenarioDir() { return SIPP_SCENARIO_DIR; }
std::filesystem::path Speech() { return std::filesystem::path(MEDIA_SPEECH_DIR) / "speech-8k.wav"; }

std::vector<std::int16_t> Samples(const std::filesystem::path& file)
{
    Platform::Media::WaveAudio wave;
    std::string error;
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. After a failed read the test goes on with whatever the wave holds.
    EXPECT_TRUE(Platform::Media::ReadWave(file, wave, error)) << file << ": " << error;
    return wave.Linear();
}

// How `heard` follows `sent`: the lag (samples) of the best normalised correlation within
// `most`, the correlation there and the level of heard against sent over that span, in dB.
struct Likeness {
    // These defaults are also the answer when nothing matched: no lag gave a positive correlation.
    std::size_t lag = 0;
    double correlation = 0;
    double levelDb = -100;
};

Likeness Compare(const std::int16_t* sent, std::size_t n, const std::vector<std::int16_t>& heard, std::size_t from,
                 std::size_t most)
{
    Likeness best;
    // Lags that would run past the end of the recording aren't tried, so a recording that is too
    // short gives the default result. The cost is n steps per lag: 8000 samples over 2001 lags is
    // 16 million.
    for (std::size_t lag = 0; lag <= most && from + lag + n <= heard.size(); ++lag) {
        double sh = 0, ss = 0, hh = 0;
        for (std::size_t i = 0; i < n; ++i) {
            sh += double(sent[i]) * heard[from + i + lag];
            ss += double(sent[i]) * sent[i];
            hh += double(heard[from + i + lag]) * heard[from + i + lag];
        }
        // Dividing by both energies takes loudness out: a copy at half amplitude still scores 1,
        // and its level comes out at about -6 dB. With silence on either side the quotient would
        // be 0/0, so it counts as 0.
        const double c = ss > 0 && hh > 0 ? sh / std::sqrt(ss * hh) : 0;
        // The strict comparison keeps the shortest of equal lags. It also means that both energies
        // are above zero here, so the logarithm is defined.
        if (c > best.correlation)
            best = {lag, c, 10 * std::log10(hh / ss)};
    }
    return best;
}

// Second by second (the seconds with speech in them): a jitter buffer may move its playout
// point between them, which one lag for the whole file would count as a fault.
std::vector<Likeness> CompareSeconds(const std::vector<std::int16_t>& sent, const std::vector<std::int16_t>& heard,
                                     std::size_t most)
{
    std::vector<Likeness> seconds;
    // Blocks of 8000 samples are one second at 8 kHz; a shorter rest at the end isn't compared.
    for (std::size_t at = 0; at + 8000 <= sent.size(); at += 8000) {
        double energy = 0;
        for (std::size_t i = at; i < at + 8000; ++i)
            energy += double(sent[i]) * sent[i];
        // An RMS level of 300 separates speech from pauses, in which a correlation would say
        // little.
        if (std::sqrt(energy / 8000) > 300)
            seconds.push_back(Compare(sent.data() + at, 8000, heard, at, most));
    }
    return seconds;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values, and an empty list gives 0.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

class MediaPeers : public Testing::SipPeerFixture {
protected:
    void SetUp() override
    {
        SipPeerFixture::SetUp();
        std::string error;
        ASSERT_TRUE(host.Start({Testing::TestNetwork::First(), 20000, 20100}, error)) << error;
    }
    void TearDown() override
    {
        // The reverse of the setup: the SIP peer, which was given a share of the media, ends
        // first, then the test's own share is dropped, and the host on which the media was built
        // stops last.
        SipPeerFixture::TearDown();
        media.reset();
        host.Stop();
    }
    void StartMediaPeer(Testing::MediaPeer::Graph graph, std::string digits = {})
    {
        // Shared with the SIP peer, so that the test can still read digits and counts once the
        // call is over.
        media = std::make_shared<Testing::MediaPeer>(host, graph, std::move(digits));
        Testing::SipPeerSettings settings;
        settings.behaviours = {{"INVITE", Testing::SipBehaviour::AnswerCall}};
        settings.media = media;
        StartPeer(settings);
    }

    Testing::MediaHost host;
    std::shared_ptr<Testing::MediaPeer> media;
};

TEST_F(MediaPeers, SippPlaysSpeechAndEveryRfc2833Digit)
{
    StartMediaPeer(Testing::MediaPeer::Graph::Detector);
    Testing::SippRun run({.scenario = ScenarioDir() / "media_pcap_client.xml",
                          .localPort = Testing::FreeLoopbackPort(),
                          .remotePort = PeerPort(sip::transport_udp),
                          .timeout = std::chrono::seconds(40)});
    EXPECT_EQ(run.Wait(), 0) << run.Report();
    EXPECT_EQ(media->Joined(), 1);
    // SIPp's exit doesn't prove that the peer has dealt with the end of the call, so the test
    // waits for the BYE before reading results.
    EXPECT_TRUE(peer.WaitFor("call got BYE", 1));
    // Each digit once, in the order played.
    EXPECT_EQ(media->Digits(), "0123456789*#");
    // The empty call acts as a barrier: it returns once the runtime has got to it, after which the
    // sessions are counted.
    EXPECT_TRUE(runtime.Call([] {}));
    EXPECT_EQ(media->Sessions(), 0) << "the session goes with the call";
}

// Digits as two tones each (-12 dBFS a tone), 100 ms on and 100 ms off, between half-seconds
// of silence.
std::vector<std::int16_t> DigitAudio(const std::string& digits)
{
    // The keypad row by row, so an index gives both tones: 6 is at index 6, row 6 / 4 = 1 and
    // column 6 % 4 = 2, hence 770 and 1477 Hz. Callers may pass only these sixteen characters.
    static const char kKeys[] = "123A456B789C*0#D";
    static const double kLow[] = {697, 770, 852, 941}, kHigh[] = {1209, 1336, 1477, 1633};
    std::vector<std::int16_t> audio(4000, 0);
    for (char d : digits) {
        const auto at = std::string_view(kKeys).find(d);
        // 800 samples are 100 ms. The amplitude 8230 is about a quarter of full scale, or -12 dB,
        // and two such tones peak below 16460, well within 16 bits.
        for (int i = 0; i < 800; ++i)
            audio.push_back(std::int16_t(8230 * (std::sin(2 * M_PI * kLow[at / 4] * i / 8000) +
                                                 std::sin(2 * M_PI * kHigh[at % 4] * i / 8000))));
        audio.insert(audio.end(), 800, 0);
    }
    audio.insert(audio.end(), 4000, 0);
    return audio;
}

// The digits our detector finds in a recording.
std::string DigitsIn(const std::vector<std::int16_t>& audio)
{
    struct Keys : CDtmfDetector::Listener {
        void digit(int key, std::uint64_t, bool start) override
        {
            // Only the start of a key is counted, so a held digit appears once. The detector's key
            // numbers run in another order than the keypad above: 10 to 13 are the letters, 14 is
            // the star and 15 the hash.
            if (start)
                found += "0123456789abcd*#"[key];
        }
        std::string found;
    } keys;
    CDtmfDetector detector(keys);
    detector.feed(audio.data(), audio.size(), 0);
    return keys.found;
}

// Whether something listens on the UDP port of 127.0.0.1.
bool Listening(std::uint16_t port)
{
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    return Testing::TestNetwork::UdpBound(loopback, port);
}

TEST_F(MediaPeers, BaresipHearsItsSpeechEchoedThroughTheCodec)
{
    StartMediaPeer(Testing::MediaPeer::Graph::Echo);
    // baresip keeps what it hears through its sndfile filter: dump-<peer>-dec.wav.
    Testing::TempDirectory dir;
    Testing::BaresipRun phone({.account = "<sip:kelvo@127.0.0.1;transport=udp>;regint=0",
                               .commands = {"/dial sip:echo@127.0.0.1:" + std::to_string(PeerPort(sip::transport_udp))},
                               .runFor = std::chrono::seconds(10),
                               .audioSource = "aufile," + Speech().string(),
                               .config = {"module sndfile.so", "snd_path " + dir.Path().string()}});
    ASSERT_EQ(phone.Wait(), 0) << phone.Output();
    std::filesystem::path heard;
    // The file name contains the peer, so the recording is found by its ending.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        if (entry.path().string().ends_with("-dec.wav"))
            heard = entry.path();
    ASSERT_FALSE(heard.empty()) << phone.Output();
    EXPECT_EQ(media->Joined(), 1) << phone.Output();
    // Searches up to 250 ms (8 samples per ms), beyond the 150 ms allowed below, so that a late
    // echo is reported as a long delay and not as a poor match.
    const std::vector<Likeness> seconds = CompareSeconds(Samples(Speech()), Samples(heard), 8 * 250);
    // Without enough seconds of speech the medians would rest on too little.
    ASSERT_GE(seconds.size(), 5u);
    std::vector<double> correlations, levels;
    for (const Likeness& l : seconds) {
        correlations.push_back(l.correlation);
        levels.push_back(l.levelDb);
        EXPECT_LE(l.lag, 8u * 150) << "ms: " << l.lag / 8;
        std::printf("echo: correlation %.3f, delay %zu ms, level %.2f dB\n", l.correlation, l.lag / 8, l.levelDb);
    }
    // Medians let a single second spoilt by a shift in playout pass, while a lasting loss of
    // quality or level still fails. The level may be off by 1 dB either way.
    EXPECT_GE(Median(correlations), 0.9) << phone.Output();
    EXPECT_LE(std::abs(Median(levels)), 1.0);
}

TEST_F(MediaPeers, InBandDigitsFromBaresipReachTheDetector)
{
    StartMediaPeer(Testing::MediaPeer::Graph::Detector);
    // Declared before the phone, so the directory is removed only after the phone object is gone.
    Testing::TempDirectory dir;
    const std::filesystem::path source = dir.Path() / "digits.wav";
    std::string error;
    ASSERT_TRUE(Platform::Media::WriteWave(source, Platform::Media::WaveAudio::FromLinear(DigitAudio("159#"),
                                                                                       Platform::Media::WaveEncoding::Pcm16),
                                           error))
        << error;
    Testing::BaresipRun phone({.account = "<sip:kelvo@127.0.0.1;transport=udp>;regint=0",
                               .commands = {"/dial sip:detect@127.0.0.1:" + std::to_string(PeerPort(sip::transport_udp))},
                               .runFor = std::chrono::seconds(5),
                               .audioSource = "aufile," + source.string()});
    ASSERT_EQ(phone.Wait(), 0) << phone.Output();
    EXPECT_EQ(media->Joined(), 1) << phone.Output();
    // Equality also catches a digit reported twice or one made up from noise.
    EXPECT_EQ(media->Digits(), "159#");
}

TEST_F(MediaPeers, ThePeerCallsBaresipWhichHearsTheGeneratorsDigits)
{
    StartMediaPeer(Testing::MediaPeer::Graph::Generator, "2468");
    Testing::TempDirectory dir;
    // The test picks the port itself, since here the peer calls the phone and has to know where it
    // listens.
    const std::uint16_t port = Testing::FreeLoopbackPort();
    // The account answers by itself, as nobody is there to accept the call.
    Testing::BaresipRun phone({.account = "<sip:kelvo@127.0.0.1;transport=udp>;regint=0;answermode=auto",
                               .runFor = std::chrono::seconds(6),
                               .audioSource = "aufile," + Speech().string(),
                               .config = {"module sndfile.so", "snd_path " + dir.Path().string()},
                               .listenPort = port});
    // An INVITE sent before the phone has bound its port would find nobody there.
    ASSERT_TRUE(Testing::Eventually([&] { return Listening(port); })) << phone.Output();
    bool sent = false;
    // The request is sent from within the runtime. The outer check says whether the call ran, and
    // the one on sent whether the peer could send.
    ASSERT_TRUE(runtime.Call([&] {
        sent = peer.Send({.method = "INVITE",
                          .destination = Testing::Loopback(sip::transport_udp, port),
                          .target = "sip:kelvo@127.0.0.1:" + std::to_string(port)});
    }));
    ASSERT_TRUE(sent);
    EXPECT_TRUE(peer.WaitFor("reported INVITE 200", 1)) << phone.Output();
    ASSERT_EQ(phone.Wait(), 0) << phone.Output();
    EXPECT_EQ(media->Joined(), 1);
    std::filesystem::path heard;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        if (entry.path().string().ends_with("-dec.wav"))
            heard = entry.path();
    ASSERT_FALSE(heard.empty()) << phone.Output();
    // Checks the whole way: the generator's tones cross the network, are recorded by baresip and
    // must read back as the same digits in the same order.
    EXPECT_EQ(DigitsIn(Samples(heard)), "2468");
}

} // namespace
