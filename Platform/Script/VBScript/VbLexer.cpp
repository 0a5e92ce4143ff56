/*
 * Turns script text into tokens in one forward pass, with a shared position that the scanning
 * methods advance as they append to the caller's vector. The main loop picks a scanner from the
 * current character and, where one character is not enough, the next one or the last token added.
 * Literals carry both their source text and a converted Variant, so later stages need not parse
 * them again. Line breaks and colons become statement ends, and two closing tokens mark the end of
 * the text. The first error stops the pass and is reported by number, line and column, both
 * counted from zero.
 */
#include "Platform/Script/VBScript/VbLexer.h"

#include "Platform/Com/DateTime.h"

#include <cmath>
#include <limits>

namespace Platform::Script::Vb {

namespace {

// Covers four cases: a decimal literal running into a letter or underscore, one too large for a
// double, a radix prefix without digits, and a radix value above 32 bits.
constexpr std::int32_t kInvalidNumber = 1031;
constexpr std::int32_t kInvalidCharacter = 1032;
constexpr std::int32_t kUnterminatedString = 1033;
constexpr std::int32_t kSyntaxError = 1002;

// Folds ASCII and the Latin-1 capitals, which sit 0x20 below their small forms: 0xC9 becomes 0xE9.
// 0xD7 is the multiplication sign inside that range, so it is left alone. Characters above 0xDE
// come back unchanged.
char16_t Lower(char16_t c)
{
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
    return c;
}

// From 0xC0 up, everything except the multiplication and division signs counts as a letter,
// including both halves of a surrogate pair, so names may use other scripts.
bool IsLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == 0xA0; }

class Lexer {
public:
    Lexer(std::u16string_view text, std::vector<Token>* tokens, LexError* error)
        : text_(text), tokens_(tokens), error_(error)
    {
    }

    bool Run()
    {
        // Each branch either moves pos_ forward or returns false, which is what ends the loop. A
        // new branch must do the same. The order of the tests matters, since several start
        // characters are shared.
        while (pos_ < text_.size()) {
            const char16_t c = text_[pos_];
            if (IsBlank(c)) {
                ++pos_;
            } else if (c == u'\r' || c == u'\n') {
                NewLine();
            } else if (c == u':') {
                Add(TokenKind::EndOfStatement, u":", pos_, 1);
                ++pos_;
            } else if (c == u'\'') {
                // Stops in front of the line break, so NewLine still adds the statement end for a
                // line that closes with a comment.
                SkipComment();
            } else if (c == u'_' && ContinuesLine()) {
                // ContinuesLine has already moved pos_ past the break and added no token, so the
                // statement runs on. When it returns false it has changed nothing, and the
                // underscore starts a name below.
                continue;
            } else if (IsLetter(c) || (c == u'_' )) {
                if (!Name()) return false;
            } else if (c == u'[') {
                if (!BracketName()) return false;
            } else if (IsDigit(c) || (c == u'.' && pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1]) && !AfterDotMember())) {
                // A dot begins a number only if a digit follows and it is not attached to a name:
                // "x=.5" gives a number, while in "x.5" the dot becomes an operator.
                if (!Number()) return false;
            } else if (c == u'&' && pos_ + 1 < text_.size() &&
                       (Lower(text_[pos_ + 1]) == u'h' || Lower(text_[pos_ + 1]) == u'o')) {
                // Has to be tried before Operator, which would take the ampersand alone.
                if (!Radix()) return false;
            } else if (c == u'"') {
                if (!String()) return false;
            } else if (c == u'#') {
                if (!Date()) return false;
            } else if (!Operator()) {
                return Fail(kInvalidCharacter, pos_);
            }
        }
        // Closes the last statement even when the text does not end in a line break, so an empty
        // text still yields these two tokens.
        Add(TokenKind::EndOfStatement, u"", pos_, 0);
        Add(TokenKind::End, u"", pos_, 0);
        return true;
    }

private:
    void Add(TokenKind kind, std::u16string text, std::size_t start, std::size_t)
    {
        Token t;
        t.kind = kind;
        t.text = std::move(text);
        t.line = line_;
        // Columns count UTF-16 units from lineStart_, so start must lie on the current line.
        t.column = static_cast<std::uint32_t>(start - lineStart_);
        tokens_->push_back(std::move(t));
    }
    bool Fail(std::int32_t number, std::size_t at)
    {
        // The caller may pass null when it does not need the position.
        if (error_) *error_ = {number, line_, static_cast<std::uint32_t>(at - lineStart_)};
        return false;
    }
    void NewLine()
    {
        const std::size_t at = pos_;
        if (text_[pos_] == u'\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == u'\n') ++pos_;
        ++pos_;
        // Added before line_ and lineStart_ change, so the token belongs to the line it ends. A CR
        // LF pair has been taken as one break by then.
        Add(TokenKind::EndOfStatement, u"\n", at, 1);
        ++line_;
        lineStart_ = pos_;
    }
    void SkipComment()
    {
        while (pos_ < text_.size() && text_[pos_] != u'\r' && text_[pos_] != u'\n') ++pos_;
    }
    // A '_' followed by blanks and a line break joins the lines.
    bool ContinuesLine()
    {
        std::size_t p = pos_ + 1;
        while (p < text_.size() && IsBlank(text_[p])) ++p;
        // Something other than blanks follows, so this is no continuation. Reaching the end of the
        // text passes the test and counts as one.
        if (p < text_.size() && text_[p] != u'\r' && text_[p] != u'\n') return false;
        if (pos_ + 1 < text_.size() && (IsLetter(text_[pos_ + 1]) || IsDigit(text_[pos_ + 1]) || text_[pos_ + 1] == u'_'))
            return false;
        pos_ = p;
        if (pos_ < text_.size()) {
            if (text_[pos_] == u'\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == u'\n') ++pos_;
            ++pos_;
            // The joined line still counts, which keeps the positions of later tokens and errors
            // true to the source.
            ++line_;
            lineStart_ = pos_;
        }
        return true;
    }
    bool AfterDotMember() const
    {
        // Looks at the character before the dot as well as the last token, because blanks leave no
        // token: "x .5" has a Name last but is not attached to it.
        return !tokens_->empty() && tokens_->back().kind == TokenKind::Name && pos_ > 0 && text_[pos_ - 1] != u' ';
    }
    bool Name()
    {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && (IsLetter(text_[pos_]) || IsDigit(text_[pos_]) || text_[pos_] == u'_')) ++pos_;
        if (pos_ - start > 255) return Fail(1030, start); // identifier too long
        std::u16string name(text_.substr(start, pos_ - start));
        // Rem starts a comment wherever a name could stand, except after a dot, where it is a
        // member name as in "x.Rem". Only the whole word matches, so "Remove" is an ordinary name.
        if (SameName(name, u"Rem") && !PrevIsDot()) {
            SkipComment();
            return true;
        }
        // Stricter than PrevIsDot alone: the dot must touch the name. In "x. y" the flag stays
        // false for y.
        const bool afterDot = PrevIsDot() && start > 0 && text_[start - 1] == u'.';
        Add(TokenKind::Name, std::move(name), start, pos_ - start);
        tokens_->back().afterDot = afterDot;
        return true;
    }
    // [any name] names an identifier that is not a keyword.
    bool BracketName()
    {
        const std::size_t start = pos_++;
        while (pos_ < text_.size() && text_[pos_] != u']' && text_[pos_] != u'\r' && text_[pos_] != u'\n') ++pos_;
        if (pos_ >= text_.size() || text_[pos_] != u']') return Fail(1010, start); // expected identifier
        // The token text leaves out the brackets, while its column points at the opening one.
        Add(TokenKind::Name, std::u16string(text_.substr(start + 1, pos_ - start - 1)), start, pos_ - start + 1);
        tokens_->back().afterDot = true; // never a keyword
        ++pos_;
        return true;
    }
    bool PrevIsDot() const
    {
        return !tokens_->empty() && tokens_->back().kind == TokenKind::Operator && tokens_->back().text == u".";
    }
    bool Number()
    {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
        bool real = false;
        if (pos_ < text_.size() && text_[pos_] == u'.') {
            real = true;
            ++pos_;
            while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
        }
        if (pos_ < text_.size() && (Lower(text_[pos_]) == u'e')) {
            std::size_t p = pos_ + 1;
            if (p < text_.size() && (text_[p] == u'+' || text_[p] == u'-')) ++p;
            // The exponent is taken only if a digit follows the e and its optional sign. Otherwise
            // pos_ stays on the e and the check below rejects the literal, as with "1e+".
            if (p < text_.size() && IsDigit(text_[p])) {
                real = true;
                pos_ = p;
                while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
            }
        }
        if (pos_ < text_.size() && (IsLetter(text_[pos_]) || text_[pos_] == u'_')) return Fail(kInvalidNumber, start);
        const std::string digits = Utf16ToUtf8(text_.substr(start, pos_ - start));
        const double value = std::strtod(digits.c_str(), nullptr);
        // strtod returns infinity on overflow, for example for 1e400.
        if (std::isinf(value)) return Fail(kInvalidNumber, start);
        Add(TokenKind::Number, std::u16string(text_.substr(start, pos_ - start)), start, pos_ - start);
        // 32767 becomes an Integer, 32768 a Long and 2147483648 a Double. A point or exponent
        // forces Double, so "1.0" and "1e2" are never integers. A minus sign is a separate
        // operator token and plays no part in the choice.
        Variant& v = tokens_->back().value;
        // Integer literals take the smallest of Integer and Long that holds them, else Double.
        if (!real && value <= 32767) v.SetI2(static_cast<std::int16_t>(value));
        else if (!real && value <= 2147483647.0) v.SetI4(static_cast<std::int32_t>(value));
        else v.SetR8(value);
        return true;
    }
    // &H1F, &O17, with an optional trailing & (a Long). Four hex digits or fewer are an
    // Integer, so &HFFFF is -1.
    bool Radix()
    {
        const std::size_t start = pos_;
        const bool hex = Lower(text_[pos_ + 1]) == u'h';
        pos_ += 2;
        std::uint64_t value = 0;
        std::size_t digits = 0;
        while (pos_ < text_.size()) {
            const char16_t c = Lower(text_[pos_]);
            int d = -1;
            if (c >= u'0' && c <= u'9') d = c - u'0';
            else if (hex && c >= u'a' && c <= u'f') d = c - u'a' + 10;
            // A digit outside the base ends the literal instead of failing, so "&O18" reads as &O1
            // followed by the number 8.
            if (d < 0 || (!hex && d > 7)) break;
            value = value * (hex ? 16 : 8) + static_cast<std::uint64_t>(d);
            // Checked after every digit, so the 64-bit accumulator cannot wrap however long the
            // literal is.
            if (value > 0xFFFFFFFFull) return Fail(kInvalidNumber, start);
            ++digits;
            ++pos_;
        }
        if (digits == 0) return Fail(kInvalidNumber, start);
        bool forceLong = false;
        if (pos_ < text_.size() && text_[pos_] == u'&') {
            forceLong = true;
            ++pos_;
        }
        Add(TokenKind::Number, std::u16string(text_.substr(start, pos_ - start)), start, pos_ - start);
        Variant& v = tokens_->back().value;
        // The value decides, not the digit count: &H0000FFFF is also the Integer -1. Going through
        // the unsigned type keeps the bit pattern, so &H8000 is -32768, &HFFFF& is 65535 and
        // &HFFFFFFFF is the Long -1.
        if (!forceLong && value <= 0xFFFF) v.SetI2(static_cast<std::int16_t>(static_cast<std::uint16_t>(value)));
        else v.SetI4(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
        return true;
    }
    bool String()
    {
        const std::size_t start = pos_++;
        std::u16string value;
        for (;;) {
            if (pos_ >= text_.size() || text_[pos_] == u'\r' || text_[pos_] == u'\n') return Fail(kUnterminatedString, start);
            if (text_[pos_] == u'"') {
                // A doubled quote stands for one quote and does not end the literal: "a""b" has
                // the value a"b. The token text keeps the source form with its quotes.
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == u'"') {
                    value += u'"';
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                break;
            }
            value += text_[pos_++];
        }
        Add(TokenKind::String, std::u16string(text_.substr(start, pos_ - start)), start, pos_ - start);
        tokens_->back().value = Variant(Bstr(value));
        return true;
    }
    // #m/d/yyyy#, #yyyy-mm-dd#, with an optional time h:mm[:ss] [AM|PM]; the date alone or
    // the time alone.
    bool Date()
    {
        const std::size_t start = pos_++;
        const std::size_t close = text_.find(u'#', pos_);
        const std::size_t eol = text_.find_first_of(u"\r\n", pos_);
        // The closing # must come before the next line break, so a stray # cannot swallow the
        // following lines.
        if (close == std::u16string_view::npos || (eol != std::u16string_view::npos && eol < close))
            return Fail(kSyntaxError, start);
        const std::u16string body(text_.substr(pos_, close - pos_));
        pos_ = close + 1;
        const Variant text{Bstr(body)};
        Variant date;
        // ChangeType decides which spellings are dates. What it rejects fails at the opening #.
        if (FAILED(ChangeType(date, text, VT_DATE))) return Fail(kSyntaxError, start);
        Add(TokenKind::Date, std::u16string(text_.substr(start, pos_ - start)), start, pos_ - start);
        tokens_->back().value = date;
        return true;
    }
    bool Operator()
    {
        static const char16_t* const two[] = {u"<>", u"<=", u">=", u"=<", u"=>"};
        for (const char16_t* op : two) {
            // Pairs are tried first, otherwise "<=" would split into two operators. The swapped
            // spellings are stored in the usual form, so later stages see only "<=" and ">=".
            if (text_.substr(pos_, 2) == op) {
                std::u16string text(op);
                if (text == u"=<") text = u"<=";
                if (text == u"=>") text = u">=";
                Add(TokenKind::Operator, text, pos_, 2);
                pos_ += 2;
                return true;
            }
        }
        static const std::u16string_view one = u"(),.=<>+-*/\\^&";
        if (one.find(text_[pos_]) == std::u16string_view::npos) return false;
        Add(TokenKind::Operator, std::u16string(1, text_[pos_]), pos_, 1);
        ++pos_;
        return true;
    }

    std::u16string_view text_;
    std::vector<Token>* tokens_;
    LexError* error_;
    // lineStart_ is the index in text_ where line line_ begins. Code that steps over a line break
    // must update it together with line_, as NewLine and ContinuesLine do.
    std::size_t pos_ = 0, lineStart_ = 0;
    std::uint32_t line_ = 0;
};

} // namespace

bool SameName(std::u16string_view a, std::u16string_view b)
{
    // Lower maps one unit to one unit, so names of different length cannot match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool Tokenize(std::u16string_view text, std::vector<Token>* tokens, LexError* error)
{
    // Tokens from an earlier call are dropped. On failure the vector keeps those read before the
    // error, without the closing End token.
    tokens->clear();
    return Lexer(text, tokens, error).Run();
}

} // namespace Platform::Script::Vb
