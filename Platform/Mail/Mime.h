// The suite's one MIME writer and reader: a message of UTF-8 headers, a UTF-8 text and file
// attachments, written as a single text part or multipart/mixed (text quoted-printable,
// attachments base64, non-ASCII header texts as RFC 2047 words), and read back from what
// mail servers hand out (7bit, 8bit, quoted-printable, base64; B and Q words).
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Platform::Mail {

struct MailAttachment {
    std::string name;        // the file name the recipient sees (UTF-8)
    std::string contentType; // "application/octet-stream" when empty
    std::string data;        // the bytes
};

struct MailMessage {
    // Header names as given, values decoded to UTF-8, in order. The structural headers
    // (MIME-Version, Content-*) are the writer's own and are not kept here.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string text;
    std::vector<MailAttachment> attachments;
    // The language of the text as an RFC 1766 tag ("ru-RU"): its Content-Language header,
    // written when not empty. The one structural header a caller gives.
    std::string language;

    // The first header of the name (any case); empty when missing.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
    // Replaces every header of the name with one value (kept at the first one's place).
    void SetHeader(std::string_view name, std::string_view value);
    void RemoveHeader(std::string_view name);
};

// A CR or LF in a header value would let the value write headers of its own: refused with
// E_INVALIDARG (MailError).
void CheckHeaderText(std::string_view what, std::string_view value);

// The message as sent, lines ending in CRLF. The boundary is made from the content, so the
// same message is written the same way.
std::string ComposeMime(const MailMessage& message);
// Any message text; what cannot be understood is kept as text rather than refused.
MailMessage ParseMime(std::string_view raw);

// The pieces, for the callers that write a header themselves.
std::string EncodeHeaderValue(std::string_view name, std::string_view value);
std::string DecodeHeaderWords(std::string_view value);
std::string EncodeBase64(std::string_view data, bool breakLines);
std::string DecodeBase64(std::string_view text);
std::string EncodeQuotedPrintable(std::string_view text);
std::string DecodeQuotedPrintable(std::string_view text);

} // namespace Platform::Mail
