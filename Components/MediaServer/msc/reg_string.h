#pragma once
// The string form of the media-server configuration store: text is kept as UTF-8 with
// percent escapes, and read back as UTF-8. There is no code page: names compare as UTF-8
// bytes. The stored form holds only the bytes 0x21 to 0x7E, so it survives any reader that
// takes the text byte by byte.
#include <string>
#include <string_view>

namespace msc {

// Every byte other than 0x21 to 0x7E, and every "%", becomes "%" and two lower-case
// hexadecimal digits: "a b%" is stored as "a%20b%25", U+00E9 as "%c3%a9". Throws
// std::invalid_argument with "Invalid UTF-8" for a text that is not UTF-8, which could not be
// read back.
std::string encode_reg_string(std::string_view text);

// Every "%" and two hexadecimal digits (either case) becomes the byte they give; the
// bytes must then form UTF-8. Throws std::invalid_argument with "Invalid Escaped String"
// for a "%" with fewer than two characters after it, "Invalid Symbol" for a character
// after "%" that is not a hexadecimal digit, and "Invalid UTF-8" for bytes that are not
// UTF-8.
std::string decode_reg_string(std::string_view text);

} // namespace msc
