/*
 * Turns message fields and caller strings into the text pieces a SIP message is put together from.
 * A writer gathers its lines in a local std::string through the small append helpers and hands the
 * result to make_text_part; no changing state is shared, so the writers can be called in whatever
 * order the caller needs. Answers to a parsed request go through write_response_headers.
 * write_refusal instead scans raw bytes with its own line splitter and returns a complete outgoing
 * message rather than a single piece.
 */
#include "Components/MediaServer/sipstack/writer.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <cstring>

#include "Components/MediaServer/sipstack/framer.h"
#include "Components/MediaServer/sipstack/reason_phrases.h"

namespace sip {

namespace {

// The server's name and version as peers see them.
constexpr std::string_view user_agent_product = "Kelvo Call Center Server";
constexpr unsigned user_agent_version[] = {4, 0, 636, 59};

constexpr std::string_view crlf = "\r\n";

template <class Number>
void append_number(std::string& out, Number value)
{
    char digits[16];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    (void)error; // sixteen characters hold every 32-bit number
    // std::to_chars writes no terminating NUL, so the end pointer it returns is what bounds the
    // digits.
    out.append(digits, end);
}

// The name brings its own separator, as in "Route: ". It may also be the tail of a line already
// begun: with ";tag=" the call adds the tag to an open From or To line and closes it.
void append_line(std::string& out, std::string_view name, text_arg value)
{
    out += name;
    out += value.view();
    out += crlf;
}

// Writes one byte as a percent sign and two lowercase hex digits: a space, 0x20, gives "%20" and a
// carriage return, 0x0D, gives "%0d". The parameter is unsigned so that a byte from 0x80 up cannot
// become a negative index into the digits.
void append_hex_escape(std::string& out, unsigned char c)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0x0F];
}

// A display name we were handed (by call control, not by a peer) between double quotes.
// Quotes and backslashes inside are escaped and line breaks dropped, so a name can
// neither end the quoted text early nor start a header line of its own.
void append_quoted_display_name(std::string& out, std::string_view name)
{
    out += '"';
    for (char c : name) {
        if (c == '\r' || c == '\n') {
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    // The space after the closing quote separates the name from the '<' that the caller writes
    // next.
    out += "\" ";
}

// The From URI of a new dialog: white space becomes %xx so the address stays one token.
void append_uri_escaping_space(std::string& out, std::string_view uri)
{
    for (char c : uri) {
        unsigned char u = static_cast<unsigned char>(c);
        // std::isspace also matches CR and LF, so line breaks are escaped here without a test of
        // their own. It needs the value as unsigned char, since a negative argument other than EOF
        // is undefined.
        if (std::isspace(u)) {
            append_hex_escape(out, u);
        } else {
            out += c;
        }
    }
}

// The To URI of a new dialog goes out as given, except that a line break, which would
// begin a header line of its own, is written %0d or %0a.
void append_uri_escaping_line_breaks(std::string& out, std::string_view uri)
{
    for (char c : uri) {
        if (c == '\r' || c == '\n') {
            append_hex_escape(out, static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
}

void append_route_line(std::string& out, const route_list& line)
{
    append_line(out, "Route: ", line.whole);
}

// Index 0 is written last, so it is the one entry without a comma after it: entries a, b, c become
// "Route: c, b, a".
void append_reversed_route_line(std::string& out, const route_list& line)
{
    out += "Route: ";
    for (std::size_t i = line.entries.size(); i-- > 0;) {
        out += line.entries[i].whole.view();
        if (i != 0) {
            out += ", ";
        }
    }
    out += crlf;
}

std::string route_uri_line(text_arg uri)
{
    std::string out = "Route: <";
    out += uri.view();
    out += ">\r\n";
    return out;
}

// The sizes are compared first, which lets the loop index both views with one counter. The casts
// keep bytes from 0x80 up within what std::tolower accepts.
bool equal_no_case(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Narrows the view without copying, so the result lives only as long as the text behind it. Text
// made of blanks alone comes back empty.
std::string_view trimmed_view(std::string_view text) noexcept
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The top Via of a request that asked for rport without a value (RFC 3581), as the answer
// carries it: the address and port the request came from as "received" and "rport", so
// that a client behind a NAT learns where it is reached; any "received" it sent is left out.
// Every other Via line, and one of a request that did not ask or came from nowhere (made
// in this process), goes back as it came.
void append_via_line(std::string& out, const message& request, const via& line, bool top)
{
    const std::string_view whole = line.whole.view();
    const std::string_view parameters = line.parameters.view();
    // The parameters can be cut out of the line only when their view points into the line's own
    // bytes. Otherwise there is no offset to compute, and the line is sent back unchanged.
    const bool inside = !parameters.empty() && parameters.data() >= whole.data() &&
                        parameters.data() + parameters.size() <= whole.data() + whole.size();
    const std::size_t at = inside ? static_cast<std::size_t>(parameters.data() - whole.data()) : std::string_view::npos;
    if (!top || line.rport == 0 || request.transport == source_none || at == std::string_view::npos) {
        append_line(out, "Via: ", line.whole);
        return;
    }
    // Everything before the first parameter is kept, and the parameters are then added back one at
    // a time. For example "SIP/2.0/UDP host;rport;branch=b1" coming from port 5062 turns into
    // "SIP/2.0/UDP host;branch=b1;received=<address>;rport=5062".
    std::string rewritten(whole.substr(0, at));
    bool asked = false;
    std::string_view rest = parameters;
    while (!rest.empty()) {
        // Each parameter from its ';' up to the next one; no parameter value of a Via holds
        // a ';' (quoted strings are not among them).
        rest.remove_prefix(1);
        const std::size_t next = rest.find(';');
        const std::string_view parameter = rest.substr(0, next);
        // The remainder starts at the next ';' again, which the remove_prefix at the top of the
        // loop relies on.
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
        const std::string_view name = trimmed_view(parameter.substr(0, parameter.find('=')));
        if (equal_no_case(name, "received")) {
            continue;
        }
        // Only a bare "rport" is a request for the port. One with a value, such as "rport=5060",
        // is kept as an ordinary parameter and leaves asked false.
        if (equal_no_case(name, "rport") && parameter.find('=') == std::string_view::npos) {
            asked = true;
            continue;
        }
        rewritten += ';';
        rewritten += parameter;
    }
    // Without a bare rport the rebuilt text is thrown away and the untouched line is sent,
    // including a "received" that the loop had skipped.
    if (!asked) {
        append_line(out, "Via: ", line.whole);
        return;
    }
    char address[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &request.source.sin_addr, address, sizeof address);
    rewritten += ";received=";
    rewritten += address;
    rewritten += ";rport=";
    // The port is stored in network byte order. Without ntohs a little-endian machine would write
    // 5062 (0x13C6) as 50707 (0xC613).
    append_number(rewritten, ntohs(request.source.sin_port));
    append_line(out, "Via: ", rewritten);
}

// Shared body of the two response_headers writers; a null tag means that no local tag is wanted.
// Via lines keep the order of the request, because the answer finds its way back along them from
// the top, and only the first may be rewritten.
part_ref write_response_headers(const message& request, const text_arg* tag)
{
    std::string out;
    out.reserve(512);
    bool top = true;
    for (const via& line : request.via) {
        append_via_line(out, request, line, top);
        top = false;
    }
    write_from_line(out, request.from);
    out += "To: ";
    out += request.to.whole.view();
    // A To that already has a tag belongs to an existing dialog and stays as received, since a
    // second tag would make the header invalid.
    if (tag != nullptr && request.to.tag.is_null()) {
        out += ";tag=";
        out += tag->view();
        out += ";epid=12345678";
    }
    out += crlf;
    append_line(out, "Call-ID: ", request.call_id);
    append_line(out, "CSeq: ", request.cseq.whole);
    for (const route_list& line : request.record_route) {
        append_line(out, "Record-Route: ", line.whole);
    }
    // The tag is attached to the piece even when the To line already had one and nothing was added
    // to the text.
    if (tag != nullptr) {
        return make_text_part(out, tag->view());
    }
    return make_text_part(out);
}

} // namespace

void write_user_agent(std::string& out)
{
    out += "User-Agent: ";
    out += user_agent_product;
    out += ' ';
    for (std::size_t i = 0; i < std::size(user_agent_version); ++i) {
        if (i != 0) {
            out += '.';
        }
        append_number(out, user_agent_version[i]);
    }
    out += crlf;
}

// Ends with the User-Agent line, so write_response_headers and ack_headers, which start from here,
// must not add another. The parameters follow the '>' with their own leading ';', which is how the
// sender's tag is carried over.
void write_from_line(std::string& out, const name_addr& from)
{
    out += "From: ";
    if (from.display_name.present()) {
        out += '"';
        out += from.display_name.view();
        out += "\" ";
    }
    out += '<';
    out += from.uri.view();
    out += '>';
    out += from.parameters.view();
    out += crlf;
    write_user_agent(out);
}

part_ref write_status_line(int code, text_arg reason)
{
    std::string out = "SIP/2.0 ";
    append_number(out, code);
    out += ' ';
    out += reason.view().empty() ? reason_phrase(code) : reason.view();
    out += crlf;
    return make_text_part(out);
}

part_ref write_request_line(text_arg method, text_arg uri)
{
    std::string out;
    out += method.view();
    out += ' ';
    out += uri.view();
    out += " SIP/2.0\r\n";
    return make_text_part(out);
}

// The length counts the bytes of the SDP alone, not the blank line before it, and comes from the
// same view that is appended, so the two agree. An empty SDP gives a length of 0.
part_ref write_sdp_body(text_arg sdp)
{
    std::string out = "Content-Type: application/sdp\r\nContent-Length: ";
    append_number(out, sdp.view().size());
    out += "\r\n\r\n";
    out += sdp.view();
    return make_text_part(out);
}

part_ref response_headers(message_ref request)
{
    if (!request) {
        return nullptr;
    }
    return write_response_headers(*request, nullptr);
}

part_ref response_headers_with_tag(message_ref request, text_arg tag)
{
    if (!request) {
        return nullptr;
    }
    return write_response_headers(*request, &tag);
}

namespace {

// Where the header line that starts at p ends (before its "\r\n"; folded lines go on); the
// end of the bytes when no line end follows.
const char* refusal_line_end(const char* p, const char* last) noexcept
{
    for (; p + 1 < last; ++p) {
        if (p[0] == '\r' && p[1] == '\n' && !(p + 2 < last && (p[2] == ' ' || p[2] == '\t'))) {
            return p;
        }
    }
    return last;
}

bool is_blank(char c) noexcept
{
    return c == ' ' || c == '\t';
}

// The result points into the caller's bytes and is valid only as long as they are. Testing first
// against last before each read keeps an all-blank or empty range from being read past its ends.
text_ref trimmed(const char* first, const char* last) noexcept
{
    while (first != last && is_blank(*first)) {
        ++first;
    }
    while (last != first && is_blank(last[-1])) {
        --last;
    }
    return text_ref(first, last);
}

} // namespace

// Works in three steps: check the start line, collect the headers that identify the request, then
// choose the status. Giving up early with null means that nothing is sent for bytes that cannot be
// answered.
part_ref write_refusal(std::string_view fault, const char* first, const char* last, bool whatever_found)
{
    // Empty lines ahead of the start line are skipped, as SIP allows them between messages on a
    // stream; otherwise the first line found would be an empty one.
    while (last - first >= 2 && first[0] == '\r' && first[1] == '\n') {
        first += 2;
    }
    const char* end = refusal_line_end(first, last);
    if (!request_shaped(first, end)) {
        return nullptr;
    }
    const text_ref start = trimmed(first, end);
    const char* protocol = start.end;
    // Walks back from the end to the last blank, so the protocol is the final word: "INVITE sip:x
    // SIP/3.0" yields "SIP/3.0" and leads to 505. The line was trimmed beforehand, since a
    // trailing blank would leave an empty word here.
    while (protocol != start.begin && !is_blank(protocol[-1])) {
        --protocol;
    }
    const bool other_version = !equal(text_ref(protocol, start.end), text_ref::of("SIP/2.0"));

    // Full and compact header names. The rows share their index with written and values, so a
    // change of order must be made in all three; CSeq has no compact form and repeats its full
    // name. Row 0 must stay Via, which the loops treat apart.
    static const text_ref names[][2] = {
        {text_ref::of("Via"), text_ref::of("v")},
        {text_ref::of("From"), text_ref::of("f")},
        {text_ref::of("To"), text_ref::of("t")},
        {text_ref::of("Call-ID"), text_ref::of("i")},
        {text_ref::of("CSeq"), text_ref::of("CSeq")},
    };
    static const char* const written[] = {"Via: ", "From: ", "To: ", "Call-ID: ", "CSeq: "};
    std::string vias;
    text_ref values[std::size(names)];
    for (const char* p = end + 2; p < last;) {
        end = refusal_line_end(p, last);
        if (end == p) {
            break; // the blank line
        }
        const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<std::size_t>(end - p)));
        if (colon != nullptr) {
            const text_ref name = trimmed(p, colon);
            const text_ref value = trimmed(colon + 1, end);
            for (std::size_t i = 0; i < std::size(names); ++i) {
                if (!equal_nocase(name, names[i][0]) && !equal_nocase(name, names[i][1])) {
                    continue;
                }
                // Via lines are all gathered, in order, because each one names a hop on the way
                // back. For the other headers only the first is kept. A Via without a value lands
                // in values[0], which is never written out.
                if (i == 0 && value.present()) {
                    append_line(vias, written[0], value);
                } else if (values[i].is_null()) {
                    values[i] = value;
                }
                break;
            }
        }
        p = end + 2;
    }
    std::string out = vias;
    if (out.empty() && !whatever_found) {
        return nullptr;
    }
    // Starts at 1 because the Via lines are already in the output. A header without a value is
    // left out when whatever_found is set, and otherwise ends the attempt.
    for (std::size_t i = 1; i < std::size(names); ++i) {
        if (values[i].present()) {
            append_line(out, written[i], values[i]);
        } else if (!whatever_found) {
            return nullptr;
        }
    }
    write_user_agent(out);
    std::string reason = "Version Not Supported";
    if (!other_version) {
        reason.assign(fault);
        // Only an ASCII lowercase letter is changed: "bad start line" becomes "Bad start line",
        // while a fault that starts with a capital or a digit stays as it is.
        if (!reason.empty() && reason[0] >= 'a' && reason[0] <= 'z') {
            reason[0] = static_cast<char>(reason[0] - 'a' + 'A');
        }
    }
    // A message beyond the largest the stack takes is told so: its sender may send it
    // smaller (or over another transport) instead of resending it as it was.
    const int status = other_version ? 505 : fault == message_too_long ? 513 : 400;
    // An empty reason makes write_status_line look up the standard phrase, which is how 513 gets
    // its text.
    part_ref status_line = write_status_line(status, status == 513 ? std::string_view() : std::string_view(reason));
    part_ref headers = make_text_part(out);
    if (!status_line || !headers) {
        return nullptr;
    }
    return make_outgoing_message(std::move(status_line), std::move(headers), nullptr, empty_body());
}

// The To is copied whole from the response, not from the request, because the ACK has to carry the
// tag that the answering side put there. Via and CSeq are not part of this piece and have to come
// from the caller.
part_ref ack_headers(const message& response)
{
    std::string out;
    write_from_line(out, response.from);
    append_line(out, "To: ", response.to.whole);
    append_line(out, "Call-ID: ", response.call_id);
    return make_text_part(out);
}

part_ref dialog_request_headers(text_arg from_uri, text_arg from_display_name, text_arg tag, text_arg to_uri,
                                text_arg to_display_name, text_arg call_id)
{
    std::string out = "From: ";
    if (!from_display_name.view().empty()) {
        append_quoted_display_name(out, from_display_name.view());
    }
    out += '<';
    append_uri_escaping_space(out, from_uri.view());
    // The tag comes after the closing '>', which makes it a parameter of the From header; inside
    // the brackets it would belong to the URI. The To line gets no tag, since the peer has yet to
    // choose one.
    out += ">;tag=";
    out += tag.view();
    out += crlf;
    out += "To: ";
    if (!to_display_name.view().empty()) {
        append_quoted_display_name(out, to_display_name.view());
    }
    out += '<';
    append_uri_escaping_line_breaks(out, to_uri.view());
    out += '>';
    out += crlf;
    append_line(out, "Call-ID: ", call_id);
    write_user_agent(out);
    return make_text_part(out);
}

// Both addresses are written exactly as given, so any brackets and tags they need must already be
// in them.
part_ref request_headers(text_arg from, text_arg to, text_arg call_id)
{
    std::string out;
    append_line(out, "From: ", from);
    append_line(out, "To: ", to);
    append_line(out, "Call-ID: ", call_id);
    write_user_agent(out);
    return make_text_part(out);
}

part_ref request_headers(text_arg from, text_arg from_tag, text_arg to, text_arg call_id)
{
    std::string out = "From: ";
    out += from.view();
    // Closes the From line begun above: "<sip:a>" with the tag "7x" gives "From: <sip:a>;tag=7x".
    append_line(out, ";tag=", from_tag);
    append_line(out, "To: ", to);
    append_line(out, "Call-ID: ", call_id);
    return make_text_part(out);
}

part_ref request_headers(text_arg from, text_arg from_tag, text_arg to, text_arg to_tag, text_arg call_id)
{
    std::string out = "From: ";
    out += from.view();
    append_line(out, ";tag=", from_tag);
    out += "To: ";
    out += to.view();
    append_line(out, ";tag=", to_tag);
    append_line(out, "Call-ID: ", call_id);
    write_user_agent(out);
    return make_text_part(out);
}

part_ref cseq_line(std::uint32_t number, text_arg method)
{
    std::string out = "CSeq: ";
    append_number(out, number);
    out += ' ';
    out += method.view();
    out += crlf;
    return make_text_part(out);
}

part_ref contact_line(text_arg uri)
{
    std::string out = "Contact: <";
    out += uri.view();
    out += ">\r\n";
    return make_text_part(out);
}

part_ref route_lines(const lf_array<route_list>& record_route)
{
    std::string out;
    for (const route_list& line : record_route) {
        append_route_line(out, line);
    }
    return make_text_part(out);
}

// Each proxy puts its Record-Route entry on top, so in a response the entry nearest to the caller
// stands last, yet a Route header must name the nearest hop first. Both levels are therefore
// reversed: the lines "a, b" and "c" become "Route: c" and "Route: b, a".
part_ref reversed_route_lines(const lf_array<route_list>& record_route)
{
    std::string out;
    for (std::size_t i = record_route.size(); i-- > 0;) {
        append_reversed_route_line(out, record_route[i]);
    }
    return make_text_part(out);
}

// The pair keeps the two pieces in sequence, so the URI's own Route line follows the recorded ones
// and is the last hop listed.
part_ref route_lines_then_uri(const lf_array<route_list>& record_route, text_arg uri)
{
    return make_part_pair(route_lines(record_route), make_text_part(route_uri_line(uri)));
}

part_ref reversed_route_lines_then_uri(const lf_array<route_list>& record_route, text_arg uri)
{
    return make_part_pair(reversed_route_lines(record_route), make_text_part(route_uri_line(uri)));
}

// The qop value is quoted because it may be a list, such as "auth,auth-int", while algorithm is a
// single bare token in the Digest syntax.
part_ref digest_challenge_line(text_arg realm, text_arg nonce, text_arg algorithm, text_arg qop)
{
    std::string out = "WWW-Authenticate: Digest realm=\"";
    out += realm.view();
    out += "\",nonce=\"";
    out += nonce.view();
    out += "\",algorithm=";
    out += algorithm.view();
    out += ",qop=\"";
    out += qop.view();
    out += "\"\r\n";
    return make_text_part(out);
}

} // namespace sip
