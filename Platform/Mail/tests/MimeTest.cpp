/*
 * Composes messages, parses them again and expects the same content, then feeds the parser text as
 * other programs write it. Most cases also hold the composer to giving identical bytes for
 * identical messages, or to refusing input that would break the header structure with
 * E_INVALIDARG. The encoders are checked by themselves at the end.
 */
#include "Platform/Mail/MailError.h"
#include "Platform/Mail/Mime.h"

#include <gtest/gtest.h>

namespace Platform::Mail {
namespace {

// Since 37 is odd, each run of 256 steps goes through every byte value once. The length, 775, is 3
// * 258 + 1, so base64 also has to pad its last group.
std::string AllBytes()
{
    std::string bytes;
    for (int i = 0; i < 256 * 3 + 7; ++i)
        bytes += static_cast<char>(i * 37 + 11);
    return bytes;
}

TEST(Mime, MessageWithTextAndAttachmentsComesBackAsWritten)
{
    MailMessage m;
    m.headers = {{"From", "Jürgen Ölmann <juergen@kelvo.test>"}, {"To", "bob@kelvo.test"},
        {"Subject", "Nachricht von Jürgen – eine sehr lange Betreffzeile, die über mehrere Wörter geht"},
        {"X-Kelvo-Message-Class", "IPM.Note.VoiceMail"}};
    m.text = "Zeile eins\nZeile mit = und Umlaut ä\n.\nlast line with trailing blank \n";
    m.attachments = {{"message.wav", "audio/wav", AllBytes()}, {"Grüße.txt", "", "x"}};
    const std::string raw = ComposeMime(m);

    // What goes on the wire is ASCII with CRLF lines no longer than 998 characters.
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        ASSERT_LT(static_cast<unsigned char>(raw[i]), 0x80) << i;
        if (raw[i] == '\n') {
            ASSERT_GT(i, 0u);
            ASSERT_EQ(raw[i - 1], '\r');
            ASSERT_LE(i - lineStart, 998u);
            lineStart = i + 1;
        }
    }
    EXPECT_NE(raw.find(" <juergen@kelvo.test>\r\n"), std::string::npos) << "the address itself stays readable";

    const MailMessage back = ParseMime(raw);
    // Equal lists mean that the parser keeps the MIME headers the composer adds out of `headers`;
    // otherwise they would pile up on the next round.
    EXPECT_EQ(back.headers, m.headers);
    EXPECT_EQ(back.text, m.text);
    ASSERT_EQ(back.attachments.size(), 2u);
    EXPECT_EQ(back.attachments[0].name, "message.wav");
    EXPECT_EQ(back.attachments[0].contentType, "audio/wav");
    EXPECT_EQ(back.attachments[0].data, AllBytes());
    EXPECT_EQ(back.attachments[1].name, "Grüße.txt");
    // The attachment was given without a type and comes back with the general one.
    EXPECT_EQ(back.attachments[1].contentType, "application/octet-stream");
    // This rules out a random part boundary or a date written on composing.
    EXPECT_EQ(ComposeMime(back), raw) << "the same message is written the same way";
}

TEST(Mime, ReadsWhatOtherWritersSend)
{
    const std::string raw = "Subject: =?ISO-8859-1?Q?Gr=FC=DFe_aus?= =?UTF-8?B?S8O2bG4=?=\r\n"
                            "To: a@b.test\r\n"
                            "Content-Type: multipart/alternative;\r\n boundary=\"b1\"\r\n\r\n"
                            "preamble\r\n--b1\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                            "Content-Transfer-Encoding: quoted-printable\r\n\r\nF=FCr dich=\r\n, soft\r\n"
                            "--b1\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n--b1--\r\nepilogue\r\n";
    const MailMessage m = ParseMime(raw);
    // Looks the name up without regard to case. The blank between two encoded words is dropped,
    // hence "ausKöln", while the underscore inside the first one stands for a blank.
    EXPECT_EQ(m.Header("subject"), "Grüße ausKöln");
    // =FC is ü in ISO-8859-1, and the "=" at the line's end joins it to the next without a break.
    EXPECT_EQ(m.text, "Für dich, soft");
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].contentType, "text/html");
    // The line break before a boundary belongs to the boundary, so the data ends at the tag.
    // Preamble and epilogue appear nowhere.
    EXPECT_EQ(m.attachments[0].data, "<p>x</p>");

    // A message without MIME headers is all text; one without a body has none.
    EXPECT_EQ(ParseMime("Subject: s\n\nplain body\n").text, "plain body\n");
    EXPECT_EQ(ParseMime("Subject: s\r\n").Header("Subject"), "s");
}

// A message of text alone reads back as it was written, however often it goes round: the
// line break that ends the body on the wire is not the text's. Ends in CRLF either way, as
// SMTP and the mail stores want.
TEST(Mime, ASingleTextPartComesBackUnchangedRoundAfterRound)
{
    const std::vector<std::string> texts = {"", "one line", "one line\n", "two\nlines", "ends blank \n\n",
                                            "trailing blank ", std::string(100, 'x'), "end.\n."};
    for (const std::string& text : texts) {
        MailMessage m;
        m.headers = {{"Subject", "s"}};
        m.text = text;
        std::string raw = ComposeMime(m);
        // A break gained or lost in one round would show at once in the text, and in the bytes
        // compared below.
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(raw.substr(raw.size() - 2), "\r\n") << text;
            const MailMessage back = ParseMime(raw);
            EXPECT_EQ(back.text, text) << "round " << round;
            EXPECT_TRUE(back.attachments.empty()) << text;
            const std::string again = ComposeMime(back);
            EXPECT_EQ(again, raw) << "round " << round << ": the same message is written the same way";
            raw = again;
        }
    }
}

TEST(Mime, LineBreaksInHeaderTextsAreRefused)
{
    // A line break in a value would start a header of its own, such as the Bcc here. A lone CR or
    // LF is refused too, and so is one in the name.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"Subject", "hi\r\nBcc: x@evil.test"}, {"To", "a@b.test\n"}, {"X-SenderID", "1\r2"}, {"Bad\nName", "v"}}) {
        MailMessage m;
        m.headers = {{name, value}};
        try {
            ComposeMime(m);
            ADD_FAILURE() << name;
        } catch (const MailError& e) {
            EXPECT_EQ(e.Error(), E_INVALIDARG) << name;
        }
    }
    MailMessage m;
    // An attachment's name is written into the header of its part, so the same rule holds.
    m.attachments = {{"a\r\nContent-Type: text/html", "", "x"}};
    EXPECT_THROW(ComposeMime(m), MailError);
}

// The language of the text is the one structural header a caller gives: written as given
// when it is a tag, read back, refused when it could be anything else.
TEST(Mime, TheLanguageTagIsWrittenAsContentLanguageAndReadBack)
{
    MailMessage m;
    m.headers = {{"To", "bob@kelvo.test"}};
    m.text = "Сообщение\n";
    EXPECT_EQ(ComposeMime(m).find("Content-Language"), std::string::npos);
    EXPECT_EQ(ParseMime(ComposeMime(m)).language, "");
    for (const char* tag : {"ru-RU", "en", "x-kelvo-1"}) {
        m.language = tag;
        const std::string raw = ComposeMime(m);
        // The leading CRLF makes sure that the header stands on a line of its own.
        EXPECT_NE(raw.find("\r\nContent-Language: " + std::string(tag) + "\r\n"), std::string::npos) << raw;
        const MailMessage back = ParseMime(raw);
        EXPECT_EQ(back.language, tag);
        EXPECT_EQ(back.headers, m.headers);
        EXPECT_EQ(back.text, m.text);
    }
    // Each breaks the form of a tag: letters first, parts joined by single hyphens, at most eight
    // characters a part; "toolongtag" has ten.
    for (const char* bad : {"ru-RU\r\nBcc: x@evil.test", "ru_RU", "-ru", "ru-", "1ru", "toolongtag", "ru RU", "ru;x"}) {
        m.language = bad;
        try {
            ComposeMime(m);
            ADD_FAILURE() << bad;
        } catch (const MailError& e) {
            EXPECT_EQ(e.Error(), E_INVALIDARG) << bad;
        }
    }
    // Given as a header it is still the writer's own.
    m.language.clear();
    m.headers = {{"Content-Language", "ru"}};
    // The language is empty by now, so the refusal can only come from the header.
    EXPECT_THROW(ComposeMime(m), MailError);
}

TEST(Mime, EncodingsRoundTripTheirEdges)
{
    // Lengths 0 to 3 cover each padding: none, two signs, one, none.
    for (const std::string& s : {std::string(), std::string("a"), std::string("ab"), std::string("abc"), AllBytes()})
        EXPECT_EQ(DecodeBase64(EncodeBase64(s, true)), s);
    EXPECT_EQ(EncodeBase64("Man", false), "TWFu");
    // 200 characters need soft line breaks, and blanks or tabs at a line's end must be encoded, as
    // mail systems may strip them.
    EXPECT_EQ(DecodeQuotedPrintable(EncodeQuotedPrintable(std::string(200, 'x') + " \n\tend\t")), std::string(200, 'x') + " \n\tend\t");
    EXPECT_EQ(EncodeQuotedPrintable("a \n"), "a=20\r\n");
}

} // namespace
} // namespace Platform::Mail
