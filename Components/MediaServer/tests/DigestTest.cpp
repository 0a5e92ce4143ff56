// MD5 and the Digest computations: the published MD5 suite, the published Digest example,
// and the variants a client or a server meets (session keys, qop values, entity bodies).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "Components/MediaServer/utils/digest.h"

namespace {

// The text is copied into an owned string, so the result outlives the temporary digest::hex that
// the callers pass in, and a failed comparison prints readable digits.
std::string Hex(const digest::hex& h)
{
    return std::string(digest::view(h));
}

TEST(Md5, PublishedSuiteAndBlockBoundaries)
{
    struct row {
        std::string input;
        const char* md5;
    };
    // Inputs hold their own length, so runs built with std::string(n, 'a') need no literal. MD5
    // pads with one 0x80 byte and an 8-byte length in 64-byte blocks: 55 + 1 + 8 = 64 still fits
    // one block, while 56 needs a second; 119 and 120 repeat that edge one block later.
    const row rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
            "57edf4a22be3c955ac49da2e2107b67a"},
        // Around the padding's edges: the length still fits the last block, or needs another.
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
        {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
        {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
        {std::string(128, 'a'), "e510683b3f5ffe4093d021808bc6ff70"},
    };
    for (const row& r : rows) {
        // The length is enough to name a failing row, since no two inputs have the same one.
        SCOPED_TRACE(r.input.size());
        EXPECT_EQ(Hex(digest::md5_hex(r.input)), r.md5);

        // The same bytes fed in two pieces, split anywhere, give the same digest.
        for (std::size_t split = 0; split <= r.input.size(); ++split) {
            // Each split needs a fresh context. Split 0 and split == size make one of the two
            // updates empty, so zero-length updates are covered too; for the empty input both are.
            md5::context c;
            md5::init(c);
            md5::update(c, r.input.data(), split);
            md5::update(c, r.input.data() + split, r.input.size() - split);
            std::uint8_t bytes[16];
            md5::final(c, bytes);
            char text[32];
            // The return value counts the bytes taken, not the characters written: 16 bytes fill
            // 32 characters. Nothing here relies on a terminator, so the string below is built
            // with an explicit length.
            ASSERT_EQ(digest::to_hex(bytes, 16, text), 16u);
            ASSERT_EQ(std::string(text, 32), r.md5) << "split at " << split;
        }
    }
}

TEST(Md5, HexadecimalIsLowerCaseMostSignificantNibbleFirst)
{
    // 0x0f would read "f0" with the nibbles swapped and "f" with the leading zero lost; 0xa5 shows
    // the order with two different digits.
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    char text[8];
    EXPECT_EQ(digest::to_hex(bytes, 4, text), 4u);
    EXPECT_EQ(std::string(text, 8), "000fa5ff");

    std::uint8_t back[4];
    // The length goes in as characters and comes back as bytes: 8 digits give 4. The mixed case of
    // the input must not matter.
    EXPECT_EQ(digest::from_hex("000FA5ff", 8, back), 4u);
    // Explicit lengths are needed because the first byte is 0 and would end a C string at once.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 4), std::string(reinterpret_cast<const char*>(bytes), 4));
    // A character that is no digit counts as 0.
    EXPECT_EQ(digest::from_hex("zf", 2, back), 1u);
    // 'z' gives the high nibble 0 and 'f' the low nibble 15, hence 0x0f: a bad digit neither stops
    // the conversion nor shortens it.
    EXPECT_EQ(back[0], 0x0f);
}

// The published example: user Mufasa, password "Circle Of Life", qop auth.
constexpr std::string_view kHa1 = "939e7578ed9e3c518a452acee763bce9";
constexpr std::string_view kNonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
// The nonce and the client nonce are shared by the tests below, so the expected values there
// change if either of these does.
constexpr std::string_view kCnonce = "0a4f113b";

TEST(Digest, PublishedExample)
{
    // The first step hashes user, realm and password into HA1; the second works from HA1 alone, so
    // a caller can keep that in place of the password.
    EXPECT_EQ(Hex(digest::user_ha1("Mufasa", "testrealm@host.com", "Circle Of Life")), kHa1);
    EXPECT_EQ(Hex(digest::response(kHa1, kNonce, "00000001", kCnonce, "auth", "GET", "/dir/index.html")),
        "6629fae49393a05397450978507c4ef1");
}

TEST(Digest, SessionKeyIsTakenOnlyForMd5Sess)
{
    struct row {
        std::string_view ha1;
        std::string_view algorithm;
        const char* key;
    };
    // For a session the key is a hash over HA1, the nonce and the client nonce, so this value
    // holds only for the constants above.
    constexpr const char* kSession = "71f45625a6e5fcdd072ce44e8e101a01";
    // The algorithm name is compared whole and without regard to case: one letter more
    // ("MD5-sess2") or fewer ("MD5-ses") leaves HA1 as the key, and so does an empty name.
    const row rows[] = {
        {kHa1, "MD5", "939e7578ed9e3c518a452acee763bce9"},
        {kHa1, "", "939e7578ed9e3c518a452acee763bce9"},
        {kHa1, "MD5-sess", kSession},
        {kHa1, "md5-SESS", kSession},
        {kHa1, "MD5-sess2", "939e7578ed9e3c518a452acee763bce9"},
        {kHa1, "MD5-ses", "939e7578ed9e3c518a452acee763bce9"},
        // Upper-case digits stand for the same bytes; the key is written in small letters.
        {"939E7578ED9E3C518A452ACEE763BCE9", "MD5-sess", kSession},
    };
    for (const row& r : rows)
        EXPECT_EQ(Hex(digest::session_key(r.ha1, r.algorithm, kNonce, kCnonce)), r.key) << r.algorithm;
}

TEST(Digest, QopDecidesWhatTheResponseCovers)
{
    struct row {
        const char* what;
        // An absent qop and an empty one are different inputs: std::nullopt selects the short
        // form, while "" is still hashed as a qop value together with the count and client nonce.
        std::optional<std::string_view> qop;
        std::string_view body;
        const char* response;
    };
    // The body enters the hash for auth-int alone, which is why "ignored" leaves the auth row
    // equal to the published response. The qop text itself is hashed as given: AUTH-INT and
    // auth-int both cover the body, yet their responses differ.
    const row rows[] = {
        {"no qop: the short form", std::nullopt, "", "670fd8c2df070c60b045671b8b24ff02"},
        {"auth", "auth", "ignored", "6629fae49393a05397450978507c4ef1"},
        {"another qop still counts", "auth-conf", "", "a56f2175765eb71305ac2f812d665bd7"},
        {"an empty qop still counts", "", "", "a5b18cc627a10eed2f51ae10921000b2"},
        {"auth-int without a body hashes the empty body", "auth-int", "", "5e6610ecf9ba3017a4870ad48e3ad30b"},
        {"auth-int hashes the body", "auth-int", "v=0\r\n", "151b6cabb7e59e0ac757207a039ff3d0"},
        {"auth-int in any letter case", "AUTH-INT", "", "03b30671546babef62af594bd514544f"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(Hex(digest::response(kHa1, kNonce, "00000001", kCnonce, r.qop, "GET", "/dir/index.html", r.body)),
            r.response)
            << r.what;
    }
}

} // namespace
