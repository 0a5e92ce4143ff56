// The parsed form of a VBScript program: expressions, statements, procedures. Every node
// keeps the line and column it starts at, for error records.
#pragma once
#include "Platform/Com/Variant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform::Script::Vb {

struct Where {
    std::uint32_t line = 0, column = 0;
};

enum class BinaryOp { Pow, Mul, Div, IntDiv, Mod, Add, Sub, Concat, Eq, Ne, Lt, Gt, Le, Ge, Is, And, Or, Xor, Eqv, Imp };
enum class UnaryOp { Neg, Not };

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
    enum class Kind {
        Literal,  // value
        Name,     // name, with args when hasArgs (a call or an index)
        Member,   // object.name (object null: the With object), with args when hasArgs
        Apply,    // target(args): a call or an index on a value
        Unary,    // unaryOp operand
        Binary,   // left binaryOp right
        Paren,    // (operand): a value, never a reference
    };
    Kind kind = Kind::Literal;
    Where where;
    Variant value;
    std::u16string name;
    bool hasArgs = false;
    std::vector<ExprPtr> args; // a null argument: left out (a, , b)
    ExprPtr left, right;       // Member/Apply/Unary/Paren: left; Binary: both
    BinaryOp binaryOp = BinaryOp::Add;
    UnaryOp unaryOp = UnaryOp::Neg;
};

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;
using Block = std::vector<StmtPtr>;

struct CaseClause {
    enum class Kind { Value, Range, Is };
    Kind kind = Kind::Value;
    ExprPtr first, second; // Range: first To second
    BinaryOp op = BinaryOp::Eq; // Is
};

struct CaseBlock {
    std::vector<CaseClause> clauses; // empty: Case Else
    Block body;
};

struct DimItem {
    std::u16string name;
    Where where;
    bool isArray = false;          // name() or name(bounds)
    std::vector<ExprPtr> bounds;   // upper bounds; empty for a dynamic array
};

struct Stmt {
    enum class Kind {
        Assign,   // target = value (isSet: Set target = value)
        Call,     // target, with args (a statement call; explicitCall for Call x(...))
        If,       // conditions[i] -> blocks[i]; elseBlock
        Select,   // subject; cases
        For,      // name = from To to Step step; body
        ForEach,  // name In subject; body
        Do,       // condition at the top (testAtTop) or bottom, While or Until (untilLoop); body
        While,    // While subject ... Wend
        Exit,     // exitWhat
        With,     // subject; body
        Dim,      // dims
        ReDim,    // dims, preserve
        Const,    // name = value
        Erase,    // names
        OnError,  // resumeNext
        Nothing,  // an empty statement
    };
    Kind kind = Kind::Nothing;
    Where where;
    ExprPtr target, value, subject, from, to, step;
    bool isSet = false, explicitCall = false, testAtTop = false, untilLoop = false, preserve = false,
         resumeNext = false;
    std::u16string name;
    std::u16string exitWhat; // "do", "for", "sub", "function"
    std::vector<ExprPtr> conditions;
    std::vector<Block> blocks;
    Block elseBlock, body;
    std::vector<CaseBlock> cases;
    std::vector<DimItem> dims;
    std::vector<std::u16string> names;
};

struct Param {
    std::u16string name;
    bool byVal = false;
    bool isArray = false;
};

struct Procedure {
    std::u16string name;
    bool isFunction = false;
    std::vector<Param> params;
    Block body;
    Where where;
};

struct Program {
    bool optionExplicit = false;
    Block body; // the global code, in order
    std::vector<std::shared_ptr<Procedure>> procedures;
};

// A syntax error: the language's number and where it is.
struct SyntaxError {
    std::int32_t number = 0;
    Where where;
};

} // namespace Platform::Script::Vb
