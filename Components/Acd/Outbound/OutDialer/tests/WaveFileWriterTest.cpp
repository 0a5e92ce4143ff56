// The WAVE writer of the detection's recordings: a file sox reads as 8 kHz mono 16-bit PCM
// whose data chunk holds exactly what was written, and the writer's misuse.
#include "Components/Acd/Outbound/OutDialer/WaveFileWriter.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Base/Win32Errors.h"
#include "Platform/Com/ErrorInfo.h"
#include "Testing/RunProgram.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace KELvo::Outbound::Tests {

namespace {

// Builds the value from the highest byte down, so the bytes 40 1f 00 00 give 0x1f40, which is
// 8000. The cast to an unsigned byte keeps values from 0x80 up from being sign-extended, and at()
// throws on a file too short to hold the field.
std::uint32_t Le32(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes.at(at + static_cast<std::size_t>(i)));
    return v;
}

// Asks soxi for one property of the file and strips the line end, so callers can compare the
// answer exactly. A failed run is recorded with soxi's error text, but the test goes on.
std::string Soxi(const std::string& option, const std::filesystem::path& file)
{
    const auto run = ::Testing::RunProgram("soxi", {option, file.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string out = run.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(WaveFileWriterTest, TwoWritesMakeAPcmFileWhoseDataChunkHoldsExactlyTheirBytes)
{
    std::filesystem::create_directories(Platform::StateDir());
    const std::filesystem::path file = Platform::StateDir() / "two-writes.wav";
    // Together 4802 bytes, an even count, so 2401 whole 16-bit samples.
    std::string first(1600, '\0'), second(3202, '\0');
    // The two patterns differ in direction and period (256 bytes rising by 7, 251 bytes falling by
    // 1), so lost, swapped or shifted bytes show up in the final comparison.
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>(i * 7);
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<char>(255 - i % 251);
    {
        CWaveFileWriter writer;
        writer.OpenDefault(file);
        writer.Write(first.data(), first.size());
        // An empty write with a null pointer must be accepted and add nothing to the sizes checked
        // below.
        writer.Write(nullptr, 0);
        writer.Write(second.data(), second.size());
        writer.Close();
        writer.Close();
    }
    EXPECT_EQ(Soxi("-t", file), "wav");
    EXPECT_EQ(Soxi("-r", file), "8000");
    EXPECT_EQ(Soxi("-c", file), "1");
    EXPECT_EQ(Soxi("-b", file), "16");
    EXPECT_EQ(Soxi("-e", file), "Signed Integer PCM");
    EXPECT_EQ(Soxi("-s", file), std::to_string((first.size() + second.size()) / 2));

    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // RIFF, WAVE, the 18-byte format record with no extra bytes, then the data.
    ASSERT_EQ(bytes.size(), 12u + 8 + 18 + 8 + first.size() + second.size());
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own 8-byte header: 4848 bytes in the file give 4840.
    EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(Le32(bytes, 16), 18u);
    // The explicit length is needed because the literal contains zero bytes; without it the string
    // would end after the first byte.
    EXPECT_EQ(bytes.substr(20, 18), std::string("\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00\x00\x00", 18));
    EXPECT_EQ(bytes.substr(38, 4), "data");
    EXPECT_EQ(Le32(bytes, 42), first.size() + second.size());
    EXPECT_EQ(bytes.substr(46), first + second);
}

TEST(WaveFileWriterTest, MisuseIsRefusedAndClosingAnUnopenedWriterDoesNothing)
{
    std::filesystem::create_directories(Platform::StateDir());
    const std::filesystem::path file = Platform::StateDir() / "misuse.wav";
    CWaveFileWriter writer;
    writer.Close();
    EXPECT_FALSE(std::filesystem::exists(file));
    // Turns a thrown ComError into its code and description; a call that does not throw gives S_OK
    // and an empty text.
    auto failure = [](auto&& f) -> std::pair<Platform::HRESULT, std::string> {
        try {
            f();
        } catch (const Platform::ComError& e) {
            return {e.Error(), e.Description().Utf8()};
        }
        return {Platform::S_OK, ""};
    };
    const char byte = 1;
    EXPECT_EQ(failure([&] { writer.Write(&byte, 1); }),
              std::make_pair(Platform::E_FAIL, std::string("Assertion failed - m_bInit")));
    writer.OpenDefault(file);
    // The refused second open leaves the writer open on its file.
    EXPECT_EQ(failure([&] { writer.OpenDefault(file); }),
              std::make_pair(Platform::E_FAIL, std::string("Assertion failed - !m_hmmio")));
    writer.Close();
    EXPECT_EQ(failure([&] { writer.Write(&byte, 1); }).first, Platform::E_FAIL);
    EXPECT_EQ(failure([&] { writer.OpenDefault(Platform::StateDir() / "missing" / "x.wav"); }).first,
              Platform::HRESULT_FROM_WIN32(Platform::ERROR_BAD_PATHNAME));
    // A writer whose open failed is free to open another file.
    writer.OpenDefault(file);
    writer.Close();
    // With nothing written only the headers remain: 12 + 8 + 18 + 8 = 46 bytes.
    EXPECT_EQ(std::filesystem::file_size(file), 46u);
}

} // namespace
} // namespace KELvo::Outbound::Tests
