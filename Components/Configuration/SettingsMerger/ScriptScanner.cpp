/*
 * Turns NUL-terminated script text into tokens, one for each successful NextToken call. A call
 * skips white space and comments, then tries keywords, numbers, strings, imports, identities,
 * quoted names, plain names and punctuation in that order, and the first match wins. ReadString
 * and ReadImport both deliver a string value, the second from the contents of files. The end of
 * the text also makes NextToken return false; only status 301 in the merge context's error record
 * tells it from a real error.
 */
#include "Components/Configuration/SettingsMerger/ScriptScanner.h"

#include "Components/Configuration/SettingsMerger/MergeContext.h"
#include "Components/Configuration/SettingsMerger/ScriptFile.h"

#include <string_view>

namespace KELvo {

namespace {

// A keyword's index is cast straight to its token kind: "class" at index 2 is TokClass. The 19
// words fill kinds 0 to 18 and TokDecimal follows at 19, so adding or moving a word means the same
// change in ScriptTokenKind.
constexpr std::u16string_view kKeywords[] = {
    u"removable", u"persistent", u"class",  u"property",   u"object",  u"string", u"integer",
    u"reference", u"delete",     u"end",    u"include",    u"forceremove", u"const", u"declid",
    u"auto",      u"extendable", u"persist_id", u"sd",     u"required",
};

const char16_t* ScannerErrorText(int code)
{
    switch (code) {
    case 300: return u"No errors";
    case 301: return u"End of buffer";
    case 303: return u"Wrong symbol";
    case 304: return u"Comments without end";
    case 305: return u"Quotes without end";
    case 306: return u"Single Quotes Without End";
    case 307: return u"Wrong Escape Sequence";
    case 308: return u"Wrong ID Value";
    case 309: return u"Wrong Import File Name";
    default: return u"Unknown";
    }
}

bool IsWhite(char16_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsNameChar(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; }

// The result is -1 for anything but a hexadecimal digit, the NUL included, so a loop that runs
// while it is >= 0 stops at the end of the text.
int HexValue(char16_t c)
{
    if (IsDigit(c))
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

// True when the NUL-terminated text at p begins with the word.
bool StartsWith(const char16_t* p, std::u16string_view word)
{
    // A text shorter than the word differs at its NUL, so nothing beyond the terminator is read.
    for (char16_t c : word) {
        if (*p != c)
            return false;
        ++p;
    }
    return true;
}

// No match gives -1 rather than 0, because 0 is the kind of the first keyword.
int Punctuation(char16_t c)
{
    switch (c) {
    case u'{': return TokOpenBrace;
    case u'}': return TokCloseBrace;
    case u'(': return TokOpenParen;
    case u')': return TokCloseParen;
    case u':': return TokColon;
    case u',': return TokComma;
    case u'=': return TokEquals;
    default: return -1;
    }
}

} // namespace

// Every code but 300 yields false, so callers record a failure and return it in one statement.
bool SetScannerError(CMergeContext& context, int code)
{
    context.Error.Number = code;
    context.Error.Source = u"Scaner Error";
    context.Error.Description = ScannerErrorText(code);
    return code == 300;
}

CScriptScanner::CScriptScanner(CMergeContext& context) : context_(context)
{
    context_.Error.Line = line_;
    SetScannerError(context_, 300);
}

void CScriptScanner::Attach(const char16_t* text)
{
    // Null becomes an empty text, so pos_ can always be dereferenced. line_ is not reset: a second
    // Attach goes on counting from where the first text stopped.
    start_ = pos_ = text ? text : u"";
}

void CScriptScanner::RestoreLine() { context_.Error.Line = line_; }

void CScriptScanner::CountLine()
{
    ++line_;
    context_.Error.Line = line_;
}

void CScriptScanner::SkipWhiteSpace()
{
    while (IsWhite(*pos_)) {
        // Only LF counts, so a CR LF pair is one line.
        if (*pos_ == 10)
            CountLine();
        ++pos_;
    }
}

// True means that pos_ stands on the first character after any run of blanks and comments.
bool CScriptScanner::SkipBlanksAndComments()
{
    for (;;) {
        if (*pos_ == 0)
            return SetScannerError(context_, 301);
        if (IsWhite(*pos_)) {
            SkipWhiteSpace();
        } else if (pos_[0] == u'/' && pos_[1] == u'/') {
            // Stops on the LF, not behind it, so that SkipWhiteSpace counts the line in the next
            // round.
            while (*pos_ != 0 && *pos_ != 10)
                ++pos_;
        } else if (pos_[0] == u'/' && pos_[1] == u'*') {
            pos_ += 2;
            while (!(pos_[0] == u'*' && pos_[1] == u'/')) {
                if (*pos_ == 0)
                    return SetScannerError(context_, 304);
                if (*pos_ == 10)
                    CountLine();
                ++pos_;
            }
            pos_ += 2;
        } else if (*pos_ == u'/') {
            ++pos_;
            return SetScannerError(context_, 303);
        } else {
            return true;
        }
    }
}

bool CScriptScanner::NextToken(ScriptToken& token)
{
    token.Kind = 0;
    token.Text.clear();
    if (!SkipBlanksAndComments())
        return false;

    // Keywords are spelled like names, so they must be tried first. The character behind the word
    // must not continue a name: "classes" begins with "class" but goes on with "e", so it ends up
    // as an identifier.
    for (std::size_t k = 0; k < std::size(kKeywords); ++k) {
        const std::u16string_view word = kKeywords[k];
        if (StartsWith(pos_, word) && !IsDigit(pos_[word.size()]) && !IsNameChar(pos_[word.size()])) {
            token.Kind = static_cast<std::int32_t>(k);
            token.Text = word;
            pos_ += word.size();
            return true;
        }
    }
    // Tried before decimals, which would take the 0 alone. The prefix is left out of Text: 0x1F
    // gives "1F".
    if (pos_[0] == u'0' && (pos_[1] == u'x' || pos_[1] == u'X')) {
        pos_ += 2;
        token.Kind = TokHex;
        while (HexValue(*pos_) >= 0)
            token.Text += *pos_++;
        return true;
    }
    // The sign stays in Text, as in "-12". A minus with no digit behind it matches nothing below
    // and ends as a wrong symbol.
    if (IsDigit(pos_[0]) || (pos_[0] == u'-' && IsDigit(pos_[1]))) {
        token.Kind = TokDecimal;
        token.Text += *pos_++;
        while (IsDigit(*pos_))
            token.Text += *pos_++;
        return true;
    }
    if (*pos_ == u'"')
        return ReadString(token);
    // This and the "id{" test come before plain names, which would otherwise swallow the letters.
    if (StartsWith(pos_, u"import"))
        return ReadImport(token);
    if (StartsWith(pos_, u"id{")) {
        // Starts on the brace, so both braces stay in Text: id{12} gives "{12}".
        const char16_t* p = pos_ + 2;
        std::u16string text;
        while (*p != u'}') {
            if (*p == 0) {
                // Moving to the NUL makes AtEnd true after this failure.
                pos_ = p;
                return SetScannerError(context_, 308);
            }
            text += *p++;
        }
        token.Kind = TokIdValue;
        token.Text = text + u'}';
        pos_ = p + 1;
        return true;
    }
    if (*pos_ == u'\'') {
        const char16_t* p = pos_ + 1;
        while (*p != u'\'') {
            if (*p == 0) {
                pos_ = p;
                return SetScannerError(context_, 306);
            }
            ++p;
        }
        // The quotes are dropped and nothing is unescaped. A quoted name may hold blanks or spell
        // a keyword and is still an identifier.
        token.Kind = TokIdentifier;
        token.Text.assign(pos_ + 1, p);
        pos_ = p + 1;
        return true;
    }
    if (IsNameChar(*pos_)) {
        token.Kind = TokIdentifier;
        while (IsNameChar(*pos_) || IsDigit(*pos_))
            token.Text += *pos_++;
        return true;
    }
    if (int kind = Punctuation(*pos_); kind >= 0) {
        token.Kind = kind;
        token.Text = *pos_++;
        return true;
    }
    return SetScannerError(context_, 303);
}

// Expects pos_ on the opening quote. A bad escape puts it back there, while a missing closing
// quote leaves it at the NUL.
bool CScriptScanner::ReadString(ScriptToken& token)
{
    const char16_t* opening = pos_;
    token.Kind = TokStringValue;
    while (*pos_ == u'"') {
        ++pos_;
        while (*pos_ != u'"') {
            char16_t c = *pos_;
            if (c == 0)
                return SetScannerError(context_, 305);
            if (c != u'\\') {
                if (c == 10)
                    CountLine();
                token.Text += c;
                ++pos_;
                continue;
            }
            char16_t escaped = pos_[1];
            switch (escaped) {
            case u'"': case u'\'': case u'\\': token.Text += escaped; break;
            case u'a': token.Text += char16_t(7); break;
            case u'b': token.Text += char16_t(8); break;
            case u'f': token.Text += char16_t(12); break;
            case u'n': token.Text += char16_t(10); break;
            case u'r': token.Text += char16_t(13); break;
            case u't': token.Text += char16_t(9); break;
            case u'v': token.Text += char16_t(11); break;
            case u'x': {
                // Testing pos_[2] first keeps pos_[3] from being read beyond the NUL.
                if (pos_[2] == 0 || pos_[3] == 0) {
                    pos_ = opening;
                    return SetScannerError(context_, 307);
                }
                // Two characters are taken whatever they are; the value stops at the first
                // that is no hexadecimal digit.
                int value = 0;
                // For \x41 the value is 4 * 16 + 1 = 65, the letter A.
                for (int i = 2; i < 4 && HexValue(pos_[i]) >= 0; ++i)
                    value = value * 16 + HexValue(pos_[i]);
                token.Text += static_cast<char16_t>(value);
                // Skips the two digits; the step after the switch covers the backslash and the x,
                // four characters in all.
                pos_ += 2;
                break;
            }
            default:
                pos_ = opening;
                return SetScannerError(context_, 307);
            }
            pos_ += 2;
        }
        ++pos_;
        // Literals separated by white space only are one value; a comment ends it.
        SkipWhiteSpace();
    }
    return true;
}

// The text of an imported file is appended as it stands, with no escapes decoded, and imports that
// follow one another build a single value.
bool CScriptScanner::ReadImport(ScriptToken& token)
{
    token.Kind = TokStringValue;
    while (StartsWith(pos_, u"import")) {
        pos_ += 6;
        SkipWhiteSpace();
        if (*pos_ != u'"')
            return SetScannerError(context_, 309);
        const char16_t* name = ++pos_;
        while (*pos_ != u'"') {
            if (*pos_ == 0)
                return SetScannerError(context_, 309);
            ++pos_;
        }
        std::u16string fileName(name, pos_);
        ++pos_;
        CScriptFile file(context_);
        // No scanner status is set here, so the error record keeps whatever Read left in it.
        if (!file.Read(fileName))
            return false;
        context_.LeaveScript();
        token.Text += file.Text();
        SkipWhiteSpace();
    }
    return true;
}

} // namespace KELvo
