#pragma once
// The string form of the media-server configuration store: text is kept as UTF-8 with
// percent escapes, and read back as UTF-8. There is no code page: names compare as UTF-8
// bytes.
#include <string>
#include <string_view>

namespace msc {

// Every "%" and two hexadecimal digits (either case) becomes the byte they give; the
// bytes must then form UTF-8. Throws std::invalid_argument with "Invalid Escaped String"
// for a "%" with fewer than two characters after it, "Invalid Symbol" for a character
// after "%" that is not a hexadecimal digit, and "Invalid UTF-8" for bytes that are not
// UTF-8.
std::string decode_reg_string(std::string_view text);

} // namespace msc
