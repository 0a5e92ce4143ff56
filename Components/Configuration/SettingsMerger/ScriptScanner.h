// Cuts a script text into tokens, skipping white space and comments, counting lines into the
// merge context's error record and reporting lexical errors there.
#pragma once
#include <cstdint>
#include <string>

namespace KELvo {

class CMergeContext;

// The keyword kinds are the keywords' places in the scanner's table.
enum ScriptTokenKind : std::int32_t {
    TokRemovable = 0,
    TokPersistent,
    TokClass,
    TokProperty,
    TokObject,
    TokString,
    TokInteger,
    TokReference,
    TokDelete,
    TokEnd,
    TokInclude,
    TokForceRemove,
    TokConst,
    TokDeclId,
    TokAuto,
    TokExtendable,
    TokPersistId,
    TokSd,
    TokRequired,
    TokDecimal,
    TokHex,
    TokStringValue,
    TokIdentifier,
    TokOpenBrace,
    TokCloseBrace,
    TokEquals,
    TokIdValue,
    TokColon,
    TokComma,
    TokOpenParen,
    TokCloseParen,
};

struct ScriptToken {
    std::int32_t Kind = 0;
    std::u16string Text;
};

// Writes a scanner status (300 to 309) into the error record; true only for 300.
bool SetScannerError(CMergeContext& context, int code);

class CScriptScanner {
public:
    explicit CScriptScanner(CMergeContext& context);

    // The text ends at its first NUL and must outlive the scanner.
    void Attach(const char16_t* text);
    bool NextToken(ScriptToken& token);
    bool AtEnd() const { return *pos_ == 0; }

    std::int32_t Line() const { return line_; }
    // Puts this text's line back into the error record after an included text has run.
    void RestoreLine();
    std::size_t Position() const { return static_cast<std::size_t>(pos_ - start_); }

private:
    bool SkipBlanksAndComments();
    void SkipWhiteSpace();
    void CountLine();
    bool ReadString(ScriptToken& token);
    bool ReadImport(ScriptToken& token);

    CMergeContext& context_;
    const char16_t* start_ = u"";
    const char16_t* pos_ = u"";
    std::int32_t line_ = 1;
};

} // namespace KELvo
