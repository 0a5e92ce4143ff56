// media_dsp [--rounds N] [--minutes M] [--jitter-only]
//
// The media processor's signal processing beside reference code, in one run:
//  - g711: linear to A-law and mu-law and back, samples per second, over the faster of
//    spandsp's and librem's tables (librem's in media_dsp_rem, on the same block);
//  - dtmf_speed: samples per second of the DTMF detector over spandsp's dtmf_rx on the same
//    audio;
//  - detect / must: rows of the accuracy table whose digit ours finds exactly once, out of
//    the must-detect rows (twist +4/-8 dB, 50 ms and longer, -25 dBFS per tone and louder,
//    within +-1.5 %, white noise at 15 dB SNR and better); spandsp's score on the whole
//    table, reject rows included, printed beside;
//  - talkoff / talkoff_spandsp: false digits on M minutes (10 by default) of speech: the
//    speech fixture of the tests played with a gain that changes every pass through it;
//  - tonegen: samples per second of the tone generator's keepers over spandsp's dtmf_tx.
//  - jitter: streams per core of the jitter codec (20-ms A-law in, 160-sample linear out,
//    driven by the processor on a virtual clock, the packets made and delivered on the worker
//    in one loop over the streams, as the worker hands RTP receives to their sources) over
//    libre's jbuf with the same G.711 decode.
//    The same graph with the sinks taking the A-law as it comes (no codec) is measured
//    beside: the packets made, delivered and dropped, and the slices, cost that much
//    whatever the codec does.
//    2000 streams, so that the bench's own hand-over of every slice between its thread and
//    the worker (the same for any number of streams) does not stand for the codec's cost.
//  - mixer8 / mixer32: conference parties per core at 8 and 32 parties, each party's sink fed
//    by a mixer of the other N - 1 parties, over librem's aumix. librem cannot share a process
//    with spandsp (both export goertzel_init, with different arguments), so aumix runs in
//    media_dsp_rem, started from beside this program.
// The last line is the result line. --jitter-only measures the jitter codec alone (for a
// profiler) and ends with a result line of that figure only.
#include "Components/MediaServer/MediaProcessor/Codec.h"
#include "Components/MediaServer/MediaProcessor/DtmfDetector.h"
#include "Components/MediaServer/MediaProcessor/MediaProcessor.h"
#include "Components/MediaServer/MediaProcessor/MediaTopology.h"
#include "Components/MediaServer/MediaProcessor/ToneGenerator.h"
#include "Platform/Media/G711.h"
#include "Platform/Media/Wave.h"

#include "Testing/VirtualClock.h"

#include <spandsp.h>
extern "C" {
#include <re/re_types.h>
#include <re/re_mem.h>
#include <re/re_rtp.h>
#include <re/re_jbuf.h>
}
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;
using Samples = std::vector<std::int16_t>;

double Seconds(Steady::time_point since) { return std::chrono::duration<double>(Steady::now() - since).count(); }

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

volatile std::uint64_t sink; // keeps results alive

// Rate in samples per second of work(), run until at least 0.3 s have passed.
template <class Work>
double Rate(std::size_t samplesPerCall, Work work)
{
    const auto start = Steady::now();
    std::size_t calls = 0;
    do {
        work();
        ++calls;
    } while (Seconds(start) < 0.3);
    return double(calls * samplesPerCall) / Seconds(start);
}

Samples Noise(std::size_t n, double rms, std::mt19937& random)
{
    std::normal_distribution<double> d(0, rms);
    Samples s(n);
    for (auto& x : s)
        x = std::int16_t(std::clamp(d(random), -32768.0, 32767.0));
    return s;
}

struct Row {
    const char* what;
    double lowDb, highDb; // level per tone, dBFS
    int ms;
    double offset; // relative frequency error
    double snrDb;  // <= 0: no noise
    bool must;     // must be detected (else must be rejected)
};

// One digit ('5') per row, between silences, as the table describes.
Samples RowAudio(const Row& r, std::mt19937& random)
{
    const double low = 770 * (1 + r.offset), high = 1336 * (1 + r.offset);
    const double a1 = 32767 * std::pow(10, r.lowDb / 20), a2 = 32767 * std::pow(10, r.highDb / 20);
    Samples s(1600, 0);
    const int n = r.ms * 8;
    for (int i = 0; i < n; ++i)
        s.push_back(std::int16_t(std::lround(a1 * std::sin(6.283185307179586 * low * i / 8000) +
                                             a2 * std::sin(6.283185307179586 * high * i / 8000))));
    s.insert(s.end(), 1600, 0);
    if (r.snrDb > 0) {
        const double signal = std::sqrt((a1 * a1 + a2 * a2) / 2);
        const Samples noise = Noise(s.size(), signal / std::pow(10, r.snrDb / 20), random);
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = std::int16_t(std::clamp(int(s[i]) + int(noise[i]), -32768, 32767));
    }
    return s;
}

struct Counter : CDtmfDetector::Listener {
    void digit(int key, std::uint64_t, bool start) override
    {
        if (start)
            keys += "0123456789abcd*#"[key];
    }
    std::string keys;
};

std::string Ours(const Samples& s)
{
    Counter c;
    CDtmfDetector d(c);
    for (std::size_t at = 0; at < s.size(); at += 240)
        d.feed(s.data() + at, std::min<std::size_t>(240, s.size() - at), at);
    return c.keys;
}

std::string Spandsp(const Samples& s)
{
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
    std::string keys;
    for (std::size_t at = 0; at < s.size(); at += 240) {
        dtmf_rx(rx, s.data() + at, int(std::min<std::size_t>(240, s.size() - at)));
        char got[64] = {};
        const std::size_t n = dtmf_rx_get(rx, got, 63);
        keys.append(got, n);
    }
    dtmf_rx_free(rx);
    return keys;
}

double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// libre's jitter buffer with a G.711 decode: one put and one get per 20 ms per stream.
double JbufStreamsPerCore(int streams, int frames, const std::vector<std::uint8_t>& alaw)
{
    std::vector<jbuf*> buffers(streams, nullptr);
    for (auto& b : buffers)
        jbuf_alloc(&b, 2, 10);
    std::int16_t out[160];
    const double start = CpuSeconds();
    for (int f = 0; f < frames; ++f) {
        for (int s = 0; s < streams; ++s) {
            auto* payload = static_cast<std::uint8_t*>(mem_zalloc(160, nullptr));
            std::memcpy(payload, alaw.data() + (std::size_t(f) * 160) % (alaw.size() - 160), 160);
            rtp_header hdr{};
            hdr.ver = 2;
            hdr.pt = 8;
            hdr.seq = std::uint16_t(f);
            hdr.ts = std::uint32_t(f) * 160;
            hdr.ssrc = std::uint32_t(s) + 1;
            jbuf_put(buffers[s], &hdr, payload);
            mem_deref(payload);
            rtp_header got{};
            void* mem = nullptr;
            if (jbuf_get(buffers[s], &got, &mem) == 0 && mem != nullptr) {
                Platform::Media::DecodeAlaw(static_cast<const std::uint8_t*>(mem), out, 160);
                mem_deref(mem);
            }
            sink = sink + std::uint64_t(out[3]);
        }
    }
    const double cpu = CpuSeconds() - start;
    for (auto* b : buffers)
        mem_deref(b);
    return double(streams) * frames * 0.020 / cpu;
}

// The jitter codec: streams of 20-ms A-law packets into codecs that make 160-sample linear
// packets, on a processor driven slice by slice. Each stream's packets are made and
// delivered on the worker, in its passes, as an RTP source does with the receives that
// complete there: a packet of its own each time, from the allocator. As the worker hands
// every completed receive to its source in one loop, one driver node delivers the packets
// of every stream in one pass; the feeds themselves are not scheduled (an RTP source is
// not), only the codecs are.
class FeedNode : public CNode {
public:
    explicit FeedNode(const std::vector<std::uint8_t>& alaw) : source(this, {mk_alaw_n, 160}), m_alaw(alaw)
    {
        m_output = &source;
    }
    const char* name() const override { return "feed"; }
    std::uint32_t type() const override { return 98; }
    // The receives of one 30-ms pass: one or two packets.
    void pass()
    {
        ++m_passes;
        while (m_sent * 160 < 240 * m_passes) {
            CRefPtr<CMediaBuffer> buffer(CMediaBuffer::create(160));
            std::memcpy(buffer->data(), m_alaw.data() + (std::size_t(m_sent) * 160) % (m_alaw.size() - 160), 160);
            CRefPtr<CMediaPacket> packet(
                CMediaPacket::create(buffer.get(), {mk_alaw_n, 160}, buffer->data(), 160, 1000 + m_sent * 160, 7, 0));
            source.deliver(packet.get());
            ++m_sent;
        }
    }
    CMediaSource source;

private:
    const std::vector<std::uint8_t>& m_alaw;
    std::uint32_t m_passes = 0;
    std::uint32_t m_sent = 0;
};
class FeedDriver : public CNode {
public:
    explicit FeedDriver(std::vector<CRefPtr<FeedNode>>& feeds) : m_feeds(feeds) {}
    const char* name() const override { return "feeds"; }
    std::uint32_t type() const override { return 99; }
    void onSchedule() override
    {
        for (auto& f : m_feeds)
            f->pass();
        if (m_running.load(std::memory_order_acquire))
            CMediaProcessor::schedule(this);
    }
    void stop() { m_running.store(false, std::memory_order_release); }

private:
    std::vector<CRefPtr<FeedNode>>& m_feeds;
    std::atomic<bool> m_running{true};
};
class DropNode : public CNode {
public:
    struct Sink : CMediaSink {
        Sink(CNode* owner, const CMediaFormat& accepted) : CMediaSink(owner, accepted) {}
        void onNewPacket(CMediaPacket* p) override { sink = sink + p->size(); }
    };
    explicit DropNode(const CMediaFormat& accepted) : input(this, accepted) { m_input = &input; }
    const char* name() const override { return "drop"; }
    std::uint32_t type() const override { return 97; }
    Sink input;
};

// With codec false the sinks take the feeds' A-law as it comes, so no codec sits between
// them: what the graph costs around the codec.
double CodecStreamsPerCore(int streams, int passes, const std::vector<std::uint8_t>& alaw, bool codec = true)
{
    Testing::VirtualClock clock;
    CMediaProcessor processor(clock);
    Platform::Sync::IoPort* port = nullptr;
    processor.start(port, nullptr);
    clock.waitForSleepsBegun(1);
    std::vector<CRefPtr<FeedNode>> feeds;
    std::vector<CRefPtr<DropNode>> drops;
    for (int s = 0; s < streams; ++s) {
        feeds.emplace_back(new FeedNode(alaw));
        drops.emplace_back(new DropNode(codec ? CMediaFormat{mk_linear_n, 160} : CMediaFormat{mk_alaw_n, 0}));
        MPAttach(&feeds.back()->source, &drops.back()->input);
        feeds.back()->source.connect(&drops.back()->input);
        if ((drops.back()->input.source() != &feeds.back()->source) == codec)
            continue;
        std::fprintf(stderr, "media_dsp: a feed's sink is %s\n", codec ? "not behind a codec" : "behind a codec");
        std::exit(1);
    }
    auto slice = [&] {
        const std::uint64_t begun = clock.sleepsBegun();
        clock.advance(std::chrono::milliseconds(15));
        clock.waitForSleepsBegun(begun + 1);
    };
    // The feeds start delivering in the first pass.
    CRefPtr<FeedDriver> driver(new FeedDriver(feeds));
    CMediaProcessor::schedule(driver.get());
    const double start = CpuSeconds();
    for (int k = 1; k <= passes; ++k) {
        slice();
        slice();
    }
    const double cpu = CpuSeconds() - start;
    driver->stop();
    processor.stop();
    for (auto& d : drops)
        MPDetach(&d->input);
    return double(streams) * passes * 0.030 / cpu;
}

// Conference parties per core: every party's source is connected to every other party's
// sink, so the topology gives each sink a mixer of N - 1 inputs; each pass every party sends
// one 30-ms linear packet, which the mixers add as soon as all their inputs have delivered.
// Mixing happens on delivery, so the passes are sent back to back: stepping the virtual clock
// between them would add the bench's own thread hand-overs, which cost more than the mixing
// of a small conference.
class MixDrop : public CNode {
public:
    struct Sink : CMediaSink {
        explicit Sink(CNode* owner) : CMediaSink(owner, {mk_linear_p, 0}) {}
        void onNewPacket(CMediaPacket* p) override { sink = sink + p->size(); }
    };
    MixDrop() : input(this) { m_input = &input; }
    const char* name() const override { return "mixdrop"; }
    std::uint32_t type() const override { return 96; }
    Sink input;
};
class MixFeed : public CNode {
public:
    MixFeed() : source(this, {mk_linear_p, 240}) { m_output = &source; }
    const char* name() const override { return "mixfeed"; }
    std::uint32_t type() const override { return 95; }
    CMediaSource source;
};

double MixerPartiesPerCore(int parties, int passes, const Samples& speech)
{
    Testing::VirtualClock clock;
    CMediaProcessor processor(clock);
    Platform::Sync::IoPort* port = nullptr;
    processor.start(port, nullptr);
    clock.waitForSleepsBegun(1);
    auto slice = [&] {
        const std::uint64_t begun = clock.sleepsBegun();
        clock.advance(std::chrono::milliseconds(15));
        clock.waitForSleepsBegun(begun + 1);
    };
    std::vector<CRefPtr<MixFeed>> feeds;
    std::vector<CRefPtr<MixDrop>> drops;
    std::vector<MPConnectionPair> pairs;
    for (int p = 0; p < parties; ++p) {
        feeds.emplace_back(new MixFeed);
        drops.emplace_back(new MixDrop);
    }
    for (int from = 0; from < parties; ++from)
        for (int to = 0; to < parties; ++to)
            if (from != to)
                pairs.push_back({feeds[from]->source.handle(), drops[to]->input.handle()});
    int cookie = 0;
    processor.topology().postConnect(pairs.data(), std::uint32_t(pairs.size()), &cookie);
    slice();
    slice();
    const std::uint64_t before = sink;
    const double start = CpuSeconds();
    for (int k = 0; k < passes; ++k) {
        for (int p = 0; p < parties; ++p) {
            CRefPtr<CMediaBuffer> buffer(CMediaBuffer::create(480));
            std::memcpy(buffer->data(), speech.data() + (std::size_t(k) * 240 + p * 37) % (speech.size() - 240), 480);
            CRefPtr<CMediaPacket> packet(CMediaPacket::create(buffer.get(), {mk_linear_p, 240}, buffer->data(), 480,
                                                              std::uint32_t(k) * 240, 7, 0));
            feeds[p]->source.deliver(packet.get());
        }
    }
    const double cpu = CpuSeconds() - start;
    // Every party's sink gets one mixed 240-sample packet a pass.
    if (sink - before != std::uint64_t(parties) * passes * 480) {
        std::fprintf(stderr, "media_dsp: the mixers of %d parties sent %llu bytes, not one packet a pass\n", parties,
                     static_cast<unsigned long long>(sink - before));
        std::exit(1);
    }
    processor.topology().postDisconnect(pairs.data(), std::uint32_t(pairs.size()), &cookie);
    slice();
    slice();
    processor.stop();
    return double(parties) * passes * 0.030 / cpu;
}

// Runs media_dsp_rem (beside this program) with `arguments`; false when it did not run well
// or printed nothing.
bool TryRunRem(const std::string& arguments, std::string& line)
{
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::perror("media_dsp: /proc/self/exe");
        return false;
    }
    std::string command(self, std::size_t(n));
    command = command.substr(0, command.rfind('/') + 1) + "media_dsp_rem " + arguments;
    FILE* out = popen(command.c_str(), "r");
    char text[512] = {};
    const bool read = out != nullptr && std::fgets(text, sizeof text, out) != nullptr;
    if (out == nullptr || pclose(out) != 0 || !read) {
        std::fprintf(stderr, "media_dsp: %s failed\n", command.c_str());
        return false;
    }
    line = text;
    return true;
}

// The one line of media_dsp_rem run with `arguments`; a failure ends this program.
std::string RunRem(const std::string& arguments)
{
    std::string line;
    if (!TryRunRem(arguments, line))
        std::exit(1);
    return line;
}

// The one line of media_dsp_rem run as `mode FILE`, FILE holding `samples` for the run.
std::string RunRemOn(const char* mode, const Samples& samples)
{
    char path[] = "/tmp/media_dsp_samples.XXXXXX";
    const int fd = mkstemp(path);
    const ssize_t size = ssize_t(samples.size() * 2);
    const bool written = fd >= 0 && write(fd, samples.data(), std::size_t(size)) == size;
    if (fd >= 0)
        close(fd);
    std::string line;
    const bool ran = written && TryRunRem(std::string(mode) + " " + path, line);
    if (fd >= 0)
        unlink(path);
    if (!written)
        std::fprintf(stderr, "media_dsp: cannot write %s\n", path);
    if (!ran)
        std::exit(1);
    return line;
}

// librem's aumix at `parties`.
double AumixPartiesPerCore(int parties, double seconds)
{
    double value = 0;
    const std::string line = RunRem("mix " + std::to_string(parties) + " " + std::to_string(seconds));
    if (std::sscanf(line.c_str(), "aumix parties_per_core=%lf", &value) != 1 || value <= 0) {
        std::fprintf(stderr, "media_dsp: no figure in \"%s\"\n", line.c_str());
        std::exit(1);
    }
    return value;
}

} // namespace

// The jitter codec against jbuf, rounds taken in turns; the ratio of the medians.
double JitterRatio(int rounds, const Samples& speech)
{
    std::vector<std::uint8_t> speechAlaw(speech.size());
    Platform::Media::EncodeAlaw(speech.data(), speechAlaw.data(), speech.size());
    std::vector<double> oursJitter, jbufJitter, graphOnly;
    for (int r = 0; r < rounds; ++r) {
        oursJitter.push_back(CodecStreamsPerCore(2000, 100, speechAlaw));
        jbufJitter.push_back(JbufStreamsPerCore(2000, 150, speechAlaw));
        graphOnly.push_back(CodecStreamsPerCore(2000, 100, speechAlaw, false));
    }
    std::printf("jitter streams per core: codec %.0f, jbuf + G.711 %.0f; the same graph without the codec %.0f\n",
                Median(oursJitter), Median(jbufJitter), Median(graphOnly));
    return Median(oursJitter) / Median(jbufJitter);
}

int main(int argc, char** argv)
{
    int rounds = 5;
    double minutes = 10;
    bool jitterOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--jitter-only") == 0)
            jitterOnly = true;
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc)
            minutes = std::atof(argv[++i]);
    }
    std::mt19937 random(17);
    Platform::Media::WaveAudio wave;
    std::string error;
    if (!Platform::Media::ReadWave(MEDIA_SPEECH_FILE, wave, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const Samples speech = wave.Linear();
    if (jitterOnly) {
        const double jitter = JitterRatio(rounds, speech);
        std::printf("media_dsp result: jitter=%.2f\n", jitter);
        return 0;
    }

    // G.711 both ways, both laws.
    const Samples block = Noise(4096, 6000, random);
    std::vector<std::uint8_t> bytes(block.size());
    Samples back(block.size());
    std::vector<double> ours, spandspRate;
    for (int r = 0; r < rounds; ++r) {
        ours.push_back(Rate(block.size() * 4, [&] {
            Platform::Media::EncodeAlaw(block.data(), bytes.data(), block.size());
            Platform::Media::DecodeAlaw(bytes.data(), back.data(), block.size());
            Platform::Media::EncodeUlaw(block.data(), bytes.data(), block.size());
            Platform::Media::DecodeUlaw(bytes.data(), back.data(), block.size());
            sink = sink + std::uint64_t(back[7]);
        }));
        spandspRate.push_back(Rate(block.size() * 4, [&] {
            for (std::size_t i = 0; i < block.size(); ++i)
                bytes[i] = linear_to_alaw(block[i]);
            for (std::size_t i = 0; i < block.size(); ++i)
                back[i] = alaw_to_linear(bytes[i]);
            for (std::size_t i = 0; i < block.size(); ++i)
                bytes[i] = linear_to_ulaw(block[i]);
            for (std::size_t i = 0; i < block.size(); ++i)
                back[i] = ulaw_to_linear(bytes[i]);
            sink = sink + std::uint64_t(back[7]);
        }));
    }
    // librem's tables on the same block, in media_dsp_rem.
    double remRate = 0;
    {
        const std::string line = RunRemOn("g711", block);
        if (std::sscanf(line.c_str(), "g711 samples_per_second=%lf", &remRate) != 1 || remRate <= 0) {
            std::fprintf(stderr, "media_dsp: no figure in \"%s\"\n", line.c_str());
            return 1;
        }
    }
    const double g711 = Median(ours) / std::max(Median(spandspRate), remRate);
    std::printf("g711 samples/s: ours %.0f, spandsp %.0f, librem %.0f\n", Median(ours), Median(spandspRate), remRate);

    // DTMF detection speed on speech with digits.
    Samples audio = speech;
    {
        dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
        dtmf_tx_put(tx, "1234567890*#", -1);
        std::int16_t buffer[160];
        for (int n; (n = dtmf_tx(tx, buffer, 160)) > 0;)
            audio.insert(audio.end(), buffer, buffer + n);
        dtmf_tx_free(tx);
    }
    std::vector<double> oursDtmf, spandspDtmf;
    for (int r = 0; r < rounds; ++r) {
        oursDtmf.push_back(Rate(audio.size(), [&] { sink = sink + Ours(audio).size(); }));
        spandspDtmf.push_back(Rate(audio.size(), [&] { sink = sink + Spandsp(audio).size(); }));
    }
    const double dtmfSpeed = Median(oursDtmf) / Median(spandspDtmf);
    std::printf("dtmf samples/s: ours %.0f, spandsp %.0f\n", Median(oursDtmf), Median(spandspDtmf));
    // librem's dtmf_dec on the same audio, for comparison only.
    std::printf("librem %s", RunRemOn("dtmf", audio).c_str());

    // Accuracy table.
    std::vector<Row> rows;
    for (double twist : {0.0, 4.0, -8.0})
        rows.push_back({"twist", -10, -10 + twist, 100, 0, 0, true});
    for (double twist : {6.0, -12.0})
        rows.push_back({"twist beyond", -10, -10 + twist, 100, 0, 0, false});
    for (int ms : {50, 80, 200})
        rows.push_back({"duration", -10, -10, ms, 0, 0, true});
    rows.push_back({"too short", -10, -10, 20, 0, 0, false});
    for (double level : {-7.0, -15.0, -25.0})
        rows.push_back({"level", level, level, 100, 0, 0, true});
    for (double offset : {0.015, -0.015})
        rows.push_back({"offset", -10, -10, 100, offset, 0, true});
    for (double offset : {0.035, -0.035})
        rows.push_back({"offset beyond", -10, -10, 100, offset, 0, false});
    for (double snr : {15.0, 25.0})
        rows.push_back({"noise", -10, -10, 100, 0, snr, true});
    rows.push_back({"single tone", -10, -200, 100, 0, 0, false});
    int must = 0, detect = 0, spandspScore = 0;
    for (const Row& r : rows) {
        const Samples s = RowAudio(r, random);
        const std::string o = Ours(s), p = Spandsp(s);
        must += r.must;
        if (r.must && o == "5")
            ++detect;
        spandspScore += r.must ? (p == "5") : p.empty();
        std::printf("  %-14s %6.1f/%6.1f dB %4d ms %+5.1f%% snr %4.0f: ours \"%s\" spandsp \"%s\"\n", r.what, r.lowDb,
                    r.highDb, r.ms, r.offset * 100, r.snrDb, o.c_str(), p.c_str());
    }
    std::printf("accuracy: ours %d of %d must rows; spandsp %d of %zu rows right\n", detect, must, spandspScore,
                rows.size());

    // Talk-off on speech.
    Samples long_speech;
    const std::size_t wanted = std::size_t(minutes * 60 * 8000);
    for (int pass = 0; long_speech.size() < wanted; ++pass) {
        const double gain = 0.5 + 0.15 * (pass % 8);
        for (std::int16_t x : speech)
            long_speech.push_back(std::int16_t(std::clamp(double(x) * gain, -32768.0, 32767.0)));
    }
    long_speech.resize(wanted);
    const std::size_t talkoff = Ours(long_speech).size();
    const std::size_t talkoffSpandsp = Spandsp(long_speech).size();

    // Tone generation.
    std::vector<double> oursTone, spandspTone;
    for (int r = 0; r < rounds; ++r) {
        oursTone.push_back(Rate(1120 * 12, [&] {
            std::int16_t out[1120];
            for (int key = 0; key < 12; ++key) {
                MPToneKeeper::Cursor cursor;
                MPToneKeeper::lookup(key, cursor);
                std::int16_t* to = out;
                MPToneKeeper::fill(cursor, to, 1120);
                sink = sink + std::uint64_t(out[100]);
            }
        }));
        spandspTone.push_back(Rate(1120 * 12, [&] {
            dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
            dtmf_tx_set_timing(tx, 80, 60);
            dtmf_tx_put(tx, "123456789*0#", -1);
            std::int16_t out[1120];
            for (int n; (n = dtmf_tx(tx, out, 1120)) > 0;)
                sink = sink + std::uint64_t(out[0]);
            dtmf_tx_free(tx);
        }));
    }
    const double tonegen = Median(oursTone) / Median(spandspTone);
    std::printf("tone samples/s: ours %.0f, spandsp %.0f\n", Median(oursTone), Median(spandspTone));

    // Jitter codec against jbuf.
    const double jitter = JitterRatio(rounds, speech);

    // Conference mixing against aumix.
    double mixer[2] = {};
    const int partyCounts[2] = {8, 32};
    for (int i = 0; i < 2; ++i) {
        std::vector<double> ours;
        for (int r = 0; r < rounds; ++r)
            ours.push_back(MixerPartiesPerCore(partyCounts[i], 2000, speech));
        const double theirs = AumixPartiesPerCore(partyCounts[i], 3.0);
        mixer[i] = Median(ours) / theirs;
        std::printf("conference parties per core at %d: ours %.0f, aumix %.0f\n", partyCounts[i], Median(ours), theirs);
    }

    std::printf("media_dsp result: g711=%.2f dtmf_speed=%.2f detect=%d must=%d talkoff=%zu talkoff_spandsp=%zu "
                "tonegen=%.2f jitter=%.2f mixer8=%.2f mixer32=%.2f\n",
                g711, dtmfSpeed, detect, must, talkoff, talkoffSpandsp, tonegen, jitter, mixer[0], mixer[1]);
    return 0;
}
