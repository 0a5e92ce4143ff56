/*
 * Turns script text into a Program tree by recursive descent. Parse has the text cut into tokens,
 * empties the Program and lets a Parser run over the list; Statement chooses by the first word,
 * Body gathers statements up to a closing word that its caller then checks, and expressions
 * descend from Imp, the loosest operator, to Primary. The methods share one position in the token
 * list, which moves forward and does not go back, and one nesting counter. An error is thrown as a
 * Failure from wherever it is found and ends the parse; Parse catches it and returns the first
 * error with its place.
 */
#include "Platform/Script/VBScript/VbParser.h"

#include "Platform/Script/VBScript/VbLexer.h"

#include <initializer_list>

namespace Platform::Script::Vb {

namespace {

// The language's compile error numbers used here.
enum : std::int32_t {
    // Every number here has a row in kErrors of VbOperators.cpp, so ErrorText can give its
    // message; a new one needs a row there.
    kSyntax = 1002,
    kExpectedOpenParen = 1005,
    kExpectedCloseParen = 1006,
    kExpectedIdentifier = 1010,
    kExpectedEquals = 1011,
    kExpectedIf = 1012,
    kExpectedTo = 1013,
    kExpectedEnd = 1014,
    kExpectedFunction = 1015,
    kExpectedSub = 1016,
    kExpectedThen = 1017,
    kExpectedWend = 1018,
    kExpectedLoop = 1019,
    kExpectedNext = 1020,
    kExpectedCase = 1021,
    kExpectedSelect = 1022,
    kExpectedExpression = 1023,
    kExpectedStatement = 1024,
    kExpectedEndOfStatement = 1025,
    kExpectedInteger = 1026,
    kExpectedWith = 1029,
    kInvalidExit = 1039,
    kNameRedefined = 1041,
    kParensOnSubCall = 1044,
    kExpectedIn = 1046,
};

// Words that cannot name a variable.
const char16_t* const kReserved[] = {
    u"And", u"ByRef", u"ByVal", u"Call", u"Case", u"Class", u"Const", u"Dim", u"Do", u"Each", u"Else", u"ElseIf",
    u"Empty", u"End", u"Eqv", u"Erase", u"Exit", u"False", u"For", u"Function", u"If", u"Imp", u"In", u"Is",
    u"Loop", u"Mod", u"New", u"Next", u"Not", u"Nothing", u"Null", u"On", u"Option", u"Or", u"Private",
    u"Public", u"ReDim", u"Select", u"Set", u"Sub", u"Then", u"To", u"True", u"Until", u"Wend", u"While",
    u"With", u"Xor"};

// Thrown by Fail and caught in Parse. The nodes built so far are held by smart pointers and are
// freed as the stack unwinds.
struct Failure {
    SyntaxError error;
};

class Parser {
public:
    // The list must not be empty and must finish with an End token, as Tokenize delivers it: Peek
    // and Next rely on the last token to stop at.
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    void Run(Program* program)
    {
        program_ = program;
        SkipEnds();
        while (Peek().kind != TokenKind::End) {
            Statement(program->body, true);
            // Demands a line break, ':' or the end of the text after each statement, so a = 1 b =
            // 2 on one line fails with 1025.
            EndStatement();
            SkipEnds();
        }
    }

private:
    // --- tokens ---
    const Token& Peek(std::size_t ahead = 0) const
    {
        // Looking past the end gives the last token, End, so callers can look ahead without
        // testing the length.
        const std::size_t i = pos_ + ahead;
        return t_[i < t_.size() ? i : t_.size() - 1];
    }
    // Stays on the last token once it is reached. The reference it returns remains good after
    // later moves, because the list does not change while parsing.
    const Token& Next() { return t_[pos_ < t_.size() - 1 ? pos_++ : pos_]; }
    bool IsWord(const Token& t, std::u16string_view word) const
    {
        // A name right after a dot is a member, so obj.Next does not close a For loop.
        return t.kind == TokenKind::Name && !t.afterDot && SameName(t.text, word);
    }
    bool AtWord(std::u16string_view word, std::size_t ahead = 0) const { return IsWord(Peek(ahead), word); }
    bool AcceptWord(std::u16string_view word)
    {
        if (!AtWord(word)) return false;
        // Cannot step past the list: a word has just been matched here, and the last token is End.
        ++pos_;
        return true;
    }
    void ExpectWord(std::u16string_view word, std::int32_t number)
    {
        if (!AcceptWord(word)) Fail(number);
    }
    bool AtOp(std::u16string_view op, std::size_t ahead = 0) const
    {
        return Peek(ahead).kind == TokenKind::Operator && Peek(ahead).text == op;
    }
    bool AcceptOp(std::u16string_view op)
    {
        if (!AtOp(op)) return false;
        ++pos_;
        return true;
    }
    void ExpectOp(std::u16string_view op, std::int32_t number)
    {
        if (!AcceptOp(op)) Fail(number);
    }
    bool AtEnd() const { return Peek().kind == TokenKind::EndOfStatement || Peek().kind == TokenKind::End; }
    // ':' ends a statement but not the line. If uses this difference to tell its one-line form
    // from its block form.
    bool AtLineEnd() const
    {
        return Peek().kind == TokenKind::End || (Peek().kind == TokenKind::EndOfStatement && Peek().text != u":");
    }
    void EndStatement()
    {
        if (Peek().kind == TokenKind::End) return;
        if (Peek().kind != TokenKind::EndOfStatement) Fail(kExpectedEndOfStatement);
        ++pos_;
    }
    void SkipEnds()
    {
        while (Peek().kind == TokenKind::EndOfStatement) ++pos_;
    }
    // Reports the place of the current token, so the position should still be on the offending
    // token when this is called.
    [[noreturn]] void Fail(std::int32_t number) const
    {
        const Token& t = Peek();
        throw Failure{{number, {t.line, t.column}}};
    }
    Where Here() const { return {Peek().line, Peek().column}; }
    // Refuses reserved words in any case, so Dim next fails with 1010. A name written after a dot
    // is exempt.
    std::u16string Identifier()
    {
        const Token& t = Peek();
        if (t.kind != TokenKind::Name) Fail(kExpectedIdentifier);
        if (!t.afterDot)
            for (const char16_t* word : kReserved)
                if (SameName(t.text, word)) Fail(kExpectedIdentifier);
        return Next().text;
    }

    // --- statements ---
    bool AtBlockEnd() const
    {
        // Any closing word ends any block; the statement that opened it then asks for its own. A
        // Wend inside a For body therefore ends the body, and For reports 1020, "Expected 'Next'".
        if (Peek().kind == TokenKind::End) return true;
        for (const char16_t* word : {u"End", u"Else", u"ElseIf", u"Case", u"Loop", u"Next", u"Wend"})
            if (AtWord(word)) return true;
        return false;
    }
    // Skips the line break after the header first, so an empty block is fine. The closing word is
    // left unread for the caller.
    Block Body()
    {
        Block block;
        SkipEnds();
        while (!AtBlockEnd()) {
            Statement(block, false);
            EndStatement();
            SkipEnds();
        }
        return block;
    }

    // Option and procedures return before the push at the end: they are recorded in the Program
    // and leave no statement in the block. topLevel is false inside blocks and procedures, where
    // these and Public or Private are refused.
    void Statement(Block& block, bool topLevel)
    {
        // Blocks nest through this method, so counting here limits their depth.
        Nesting nesting(*this);
        auto s = std::make_unique<Stmt>();
        s->where = Here();
        const Token& t = Peek();
        if (t.kind == TokenKind::Operator && t.text == u".") {
            CallOrAssign(*s);
        } else if (t.kind != TokenKind::Name || t.afterDot) {
            Fail(kExpectedStatement);
        } else if (AcceptWord(u"Option")) {
            if (!topLevel) Fail(kSyntax);
            ExpectWord(u"Explicit", kSyntax);
            program_->optionExplicit = true;
            return;
        } else if (AtWord(u"Public") || AtWord(u"Private")) {
            if (!topLevel) Fail(kSyntax);
            ++pos_;
            // Public and Private leave no mark in the tree. What follows is read as a procedure,
            // as constants or, without a keyword, as the names of a Dim.
            if (AtWord(u"Sub") || AtWord(u"Function")) {
                ProcedureDeclaration();
                return;
            }
            if (AtWord(u"Const")) {
                ++pos_;
                ConstList(*s);
            } else {
                s->kind = Stmt::Kind::Dim;
                DimList(*s, false);
            }
        } else if (AcceptWord(u"Dim")) {
            s->kind = Stmt::Kind::Dim;
            DimList(*s, false);
        } else if (AcceptWord(u"ReDim")) {
            s->kind = Stmt::Kind::ReDim;
            s->preserve = AcceptWord(u"Preserve");
            DimList(*s, true);
        } else if (AcceptWord(u"Const")) {
            ConstList(*s);
        } else if (AcceptWord(u"Erase")) {
            s->kind = Stmt::Kind::Erase;
            do s->names.push_back(Identifier());
            while (AcceptOp(u","));
        } else if (AtWord(u"Sub") || AtWord(u"Function")) {
            if (!topLevel) Fail(kSyntax);
            ProcedureDeclaration();
            return;
        } else if (AtWord(u"Class")) {
            Fail(kSyntax); // classes are not part of this engine
        } else if (AcceptWord(u"If")) {
            If(*s);
        } else if (AcceptWord(u"Select")) {
            Select(*s);
        } else if (AcceptWord(u"For")) {
            For(*s);
        } else if (AcceptWord(u"Do")) {
            Do(*s);
        } else if (AcceptWord(u"While")) {
            // The condition ends where the expression can go no further, normally at the line
            // break, which Body skips.
            s->kind = Stmt::Kind::While;
            s->subject = Expression();
            s->body = Body();
            ExpectWord(u"Wend", kExpectedWend);
        } else if (AcceptWord(u"Exit")) {
            s->kind = Stmt::Kind::Exit;
            for (const char16_t* what : {u"Do", u"For", u"Sub", u"Function", u"Property"})
                if (AcceptWord(what)) s->exitWhat = what;
            if (s->exitWhat.empty()) Fail(kInvalidExit);
        } else if (AcceptWord(u"With")) {
            s->kind = Stmt::Kind::With;
            s->subject = Expression();
            s->body = Body();
            ExpectWord(u"End", kExpectedEnd);
            ExpectWord(u"With", kExpectedWith);
        } else if (AcceptWord(u"On")) {
            s->kind = Stmt::Kind::OnError;
            ExpectWord(u"Error", kSyntax);
            if (AcceptWord(u"Resume")) {
                ExpectWord(u"Next", kSyntax);
                s->resumeNext = true;
            } else {
                ExpectWord(u"GoTo", kSyntax);
                // The only number allowed after GoTo is the Integer 0; a label or another number
                // is a syntax error.
                if (Peek().kind != TokenKind::Number || Next().value != Variant().SetI2(0)) Fail(kSyntax);
            }
        } else if (AcceptWord(u"Set")) {
            s->kind = Stmt::Kind::Assign;
            s->isSet = true;
            // Read with Target and not Expression, which would take the '=' for a comparison and
            // leave no assignment to find.
            s->target = Target();
            ExpectOp(u"=", kExpectedEquals);
            s->value = Expression();
        } else if (AcceptWord(u"Call")) {
            s->kind = Stmt::Kind::Call;
            // Marks the form with Call, whose arguments stand in parentheses and are read by
            // Target. They are not wrapped in Paren nodes as in Foo (a), so a remains a reference.
            s->explicitCall = true;
            s->target = Target();
        } else {
            CallOrAssign(*s);
        }
        block.push_back(std::move(s));
    }

    void CallOrAssign(Stmt& s)
    {
        // Only the name or chain is read first; the next token decides. '=' makes an assignment,
        // the end of the statement a call with no further arguments, and anything else begins an
        // argument list without parentheses.
        ExprPtr target = Target();
        if (AcceptOp(u"=")) {
            s.kind = Stmt::Kind::Assign;
            s.target = std::move(target);
            s.value = Expression();
            return;
        }
        s.kind = Stmt::Kind::Call;
        // Else ends the call too, for the one-line form If x Then Foo Else Bar, where no separator
        // stands before it.
        if (AtEnd() || AtWord(u"Else")) {
            // Foo (a): the parentheses make a value of a, not a reference to it.
            if (target->hasArgs && target->kind != Expr::Kind::Apply && target->args.size() == 1 && target->args[0] &&
                !parenCall_) {
                target->args[0] = Paren(std::move(target->args[0]));
            } else if (target->hasArgs && target->args.size() > 1 && !parenCall_) {
                // Foo (a, b) without Call or an assignment is refused with 1044, since two values
                // cannot be one parenthesised argument.
                Fail(kParensOnSubCall);
            }
            s.target = std::move(target);
            return;
        }
        // In Foo (a), b Target has already read (a) as a whole argument list. It is made a Paren
        // node and the comma is skipped, so the rest is appended after it and the call has two
        // arguments. Without a comma, as in Foo (a) b, the statement should have ended.
        if (target->hasArgs) {
            // Foo (a), b: the first argument was a parenthesised value.
            if (target->args.size() != 1 || !AtOp(u",")) Fail(kExpectedEndOfStatement);
            target->args[0] = Paren(std::move(target->args[0]));
            ++pos_;
        } else {
            target->hasArgs = true;
        }
        ArgumentsUntilEnd(target->args);
        s.target = std::move(target);
    }

    // Marks an argument as a value: the node keeps the parentheses in the tree, and with them the
    // difference between Foo a and Foo (a).
    ExprPtr Paren(ExprPtr inner)
    {
        auto e = std::make_unique<Expr>();
        e->kind = Expr::Kind::Paren;
        if (inner) e->where = inner->where;
        e->left = std::move(inner);
        return e;
    }

    void ArgumentsUntilEnd(std::vector<ExprPtr>& args)
    {
        for (;;) {
            // An omitted argument is kept as a null entry so the later ones keep their places: Foo
            // 1, , 3 gives 1, null, 3. Users of args must expect null.
            if (AtOp(u",")) args.push_back(nullptr);
            else args.push_back(Expression());
            if (!AcceptOp(u",")) break;
            if (AtEnd()) args.push_back(nullptr);
        }
    }

    // A name or member chain that can be assigned or called: a, a(1), a.b(2).c, .d (With).
    ExprPtr Target()
    {
        parenCall_ = false;
        ExprPtr e = Postfix(Primary(true));
        // A literal or a parenthesised expression can be neither assigned nor called, so a
        // statement such as 5 = x fails here.
        if (e->kind == Expr::Kind::Literal || e->kind == Expr::Kind::Paren) Fail(kExpectedStatement);
        return e;
    }

    void ConstList(Stmt& s)
    {
        s.kind = Stmt::Kind::Const;
        // Several constants in one statement become one statement each, in order.
        for (;;) {
            s.dims.push_back({Identifier(), Here(), false, {}});
            ExpectOp(u"=", kExpectedEquals);
            // The value is stored as the single entry of bounds. Const A = 1, B = 2 thus gives one
            // statement with two items in dims, each with one expression.
            s.dims.back().bounds.push_back(Expression());
            if (!AcceptOp(u",")) break;
        }
    }

    void DimList(Stmt& s, bool redim)
    {
        do {
            DimItem item;
            item.where = Here();
            item.name = Identifier();
            if (AcceptOp(u"(")) {
                // Dim a() sets isArray and leaves bounds empty, which tells it apart both from Dim
                // a and from Dim a(5).
                item.isArray = true;
                if (!AtOp(u")")) {
                    do item.bounds.push_back(Expression());
                    while (AcceptOp(u","));
                }
                ExpectOp(u")", kExpectedCloseParen);
            }
            // ReDim has to give a size, so ReDim a and ReDim a() are both refused.
            if (redim && item.bounds.empty()) Fail(kExpectedOpenParen);
            s.dims.push_back(std::move(item));
        } while (AcceptOp(u","));
    }

    // Called with the position on Sub or Function, which is read for isFunction and then skipped.
    void ProcedureDeclaration()
    {
        auto p = std::make_shared<Procedure>();
        p->where = Here();
        p->isFunction = AtWord(u"Function");
        ++pos_;
        p->name = Identifier();
        // Names are compared without regard to case, so Sub foo after Function Foo is refused.
        // Body does not allow a procedure inside another, so no name can be added between this
        // check and the push below.
        for (const auto& other : program_->procedures)
            if (SameName(other->name, p->name)) Fail(kNameRedefined);
        if (AcceptOp(u"(")) {
            if (!AtOp(u")")) {
                do {
                    Param param;
                    if (AcceptWord(u"ByVal")) param.byVal = true;
                    else AcceptWord(u"ByRef");
                    param.name = Identifier();
                    if (AcceptOp(u"(")) {
                        ExpectOp(u")", kExpectedCloseParen);
                        param.isArray = true;
                    }
                    p->params.push_back(std::move(param));
                } while (AcceptOp(u","));
            }
            ExpectOp(u")", kExpectedCloseParen);
        }
        p->body = Body();
        ExpectWord(u"End", kExpectedEnd);
        // The closing word must match the opening one; a Function closed by End Sub fails with
        // 1015.
        ExpectWord(p->isFunction ? u"Function" : u"Sub", p->isFunction ? kExpectedFunction : kExpectedSub);
        program_->procedures.push_back(std::move(p));
    }

    // conditions and blocks run in parallel: blocks[i] belongs to conditions[i], with one more
    // pair for each ElseIf. The Else part has no condition and is kept apart in elseBlock.
    void If(Stmt& s)
    {
        s.kind = Stmt::Kind::If;
        s.conditions.push_back(Expression());
        ExpectWord(u"Then", kExpectedThen);
        // A ':' after Then still means the one-line form; only a line break or the end of the text
        // opens the block form.
        if (!AtLineEnd()) {
            // One line: statements separated by ':' up to the line's end, Else likewise.
            s.blocks.push_back(InlineStatements());
            if (AcceptWord(u"Else")) s.elseBlock = InlineStatements();
            // End If is optional in this form: If a Then b = 1 End If is read like the same line
            // without it. The result is dropped because neither outcome is an error.
            AcceptWord(u"End") && AcceptWord(u"If");
            return;
        }
        s.blocks.push_back(Body());
        for (;;) {
            if (AcceptWord(u"ElseIf")) {
                s.conditions.push_back(Expression());
                ExpectWord(u"Then", kExpectedThen);
                s.blocks.push_back(Body());
            } else if (AcceptWord(u"Else")) {
                s.elseBlock = Body();
            } else {
                break;
            }
        }
        ExpectWord(u"End", kExpectedEnd);
        ExpectWord(u"If", kExpectedIf);
    }

    // Stops at the line break without reading it, since the caller's EndStatement needs it. With
    // one If inside another on a line, the inner call meets Else first, so If a Then If b Then c
    // Else d gives the Else to b.
    Block InlineStatements()
    {
        Block block;
        for (;;) {
            // Skips empty statements, so a : : b is two statements.
            if (!AtEnd() && !AtWord(u"Else")) Statement(block, false);
            if (Peek().kind == TokenKind::EndOfStatement && Peek().text == u":") {
                ++pos_;
                continue;
            }
            break;
        }
        return block;
    }

    void Select(Stmt& s)
    {
        s.kind = Stmt::Kind::Select;
        ExpectWord(u"Case", kExpectedCase);
        s.subject = Expression();
        EndStatement();
        SkipEnds();
        // Each round takes one Case with its body; Body stops at the next Case or at End without
        // reading it. Case Else is stored as a CaseBlock with no clauses.
        while (AcceptWord(u"Case")) {
            CaseBlock c;
            if (!AcceptWord(u"Else")) {
                do {
                    CaseClause clause;
                    // Three forms can be mixed in one list, as in Case 1, 5 To 9, Is > 20: a
                    // single value in first, a range in first and second, and a comparison with op
                    // and first.
                    if (AcceptWord(u"Is")) {
                        clause.kind = CaseClause::Kind::Is;
                        clause.op = Comparison();
                        clause.first = Expression();
                    } else {
                        clause.first = Expression();
                        // To is no operator, so the expression before it stops there by itself.
                        if (AcceptWord(u"To")) {
                            clause.kind = CaseClause::Kind::Range;
                            clause.second = Expression();
                        }
                    }
                    c.clauses.push_back(std::move(clause));
                } while (AcceptOp(u","));
            }
            c.body = Body();
            s.cases.push_back(std::move(c));
        }
        ExpectWord(u"End", kExpectedEnd);
        ExpectWord(u"Select", kExpectedSelect);
    }

    // The order of the rows does not matter, because AcceptOp compares the whole token: '<' does
    // not match a '<=' token.
    BinaryOp Comparison()
    {
        static const std::pair<const char16_t*, BinaryOp> ops[] = {{u"=", BinaryOp::Eq}, {u"<>", BinaryOp::Ne},
                                                                   {u"<", BinaryOp::Lt},  {u">", BinaryOp::Gt},
                                                                   {u"<=", BinaryOp::Le}, {u">=", BinaryOp::Ge}};
        for (const auto& [text, op] : ops)
            if (AcceptOp(text)) return op;
        Fail(kSyntax);
    }

    void For(Stmt& s)
    {
        if (AcceptWord(u"Each")) {
            s.kind = Stmt::Kind::ForEach;
            s.name = Identifier();
            ExpectWord(u"In", kExpectedIn);
            s.subject = Expression();
        } else {
            s.kind = Stmt::Kind::For;
            s.name = Identifier();
            ExpectOp(u"=", kExpectedEquals);
            s.from = Expression();
            ExpectWord(u"To", kExpectedTo);
            s.to = Expression();
            // Without Step the field stays as it was made, so a missing step can be told from Step
            // 1.
            if (AcceptWord(u"Step")) s.step = Expression();
        }
        s.body = Body();
        ExpectWord(u"Next", kExpectedNext);
        // A name after Next is read and dropped; it is not compared with the loop's variable.
        if (Peek().kind == TokenKind::Name && !AtEnd()) Identifier();
    }

    // The test may stand after Do or after Loop, but not both: once testAtTop is set, a While
    // after Loop is left unread and fails as an expected end of statement. Do ... Loop with no
    // test leaves subject unset.
    void Do(Stmt& s)
    {
        s.kind = Stmt::Kind::Do;
        if (AtWord(u"While") || AtWord(u"Until")) {
            s.testAtTop = true;
            s.untilLoop = AtWord(u"Until");
            ++pos_;
            s.subject = Expression();
        }
        s.body = Body();
        ExpectWord(u"Loop", kExpectedLoop);
        if (!s.testAtTop && (AtWord(u"While") || AtWord(u"Until"))) {
            s.untilLoop = AtWord(u"Until");
            ++pos_;
            s.subject = Expression();
        }
    }

    // --- expressions, lowest precedence first ---
    ExprPtr Expression()
    {
        // Each pair of parentheses passes through Expression, Not and Unary and so counts three
        // levels. In a top-level assignment, the statement takes one and the outer expression
        // three, so 32 nested pairs reach exactly 100 and the 33rd fails.
        Nesting nesting(*this);
        return Imp();
    }

    ExprPtr MakeBinary(BinaryOp op, ExprPtr l, ExprPtr r)
    {
        auto e = std::make_unique<Expr>();
        e->kind = Expr::Kind::Binary;
        // Read before l is moved into the node; the node's place is where its left operand begins.
        e->where = l->where;
        e->binaryOp = op;
        e->left = std::move(l);
        e->right = std::move(r);
        return e;
    }
    // Reads one level of operators written as words and groups from the left: a Or b Or c is (a Or
    // b) Or c. next is the method for the next tighter level.
    template <class Next>
    ExprPtr WordLevel(std::u16string_view word, BinaryOp op, Next next)
    {
        ExprPtr l = (this->*next)();
        while (AcceptWord(word)) l = MakeBinary(op, std::move(l), (this->*next)());
        return l;
    }
    // The chain of these methods is the precedence table. Or asks And for both of its sides, so a
    // Or b And c is a Or (b And c); changing the method named in a row changes what binds tighter.
    ExprPtr Imp() { return WordLevel(u"Imp", BinaryOp::Imp, &Parser::Eqv); }
    ExprPtr Eqv() { return WordLevel(u"Eqv", BinaryOp::Eqv, &Parser::Xor); }
    ExprPtr Xor() { return WordLevel(u"Xor", BinaryOp::Xor, &Parser::Or); }
    ExprPtr Or() { return WordLevel(u"Or", BinaryOp::Or, &Parser::And); }
    ExprPtr And() { return WordLevel(u"And", BinaryOp::And, &Parser::Not); }
    // Not is looser than the comparisons: Not a = b is Not (a = b). It calls itself for Not Not a
    // without going through Expression, so it must count its own depth.
    ExprPtr Not()
    {
        Nesting nesting(*this);
        if (AtWord(u"Not")) {
            auto e = std::make_unique<Expr>();
            e->where = Here();
            ++pos_;
            e->kind = Expr::Kind::Unary;
            e->unaryOp = UnaryOp::Not;
            e->left = Not();
            return e;
        }
        return Compare();
    }
    ExprPtr Compare()
    {
        // Joining binds tighter than comparing, so a & b = c compares the joined text with c.
        // Comparisons chain from the left: a = b = c compares the result of a = b with c.
        ExprPtr l = Concat();
        for (;;) {
            static const std::pair<const char16_t*, BinaryOp> ops[] = {{u"=", BinaryOp::Eq}, {u"<>", BinaryOp::Ne},
                                                                       {u"<=", BinaryOp::Le}, {u">=", BinaryOp::Ge},
                                                                       {u"<", BinaryOp::Lt},  {u">", BinaryOp::Gt}};
            bool matched = false;
            for (const auto& [text, op] : ops) {
                if (AcceptOp(text)) {
                    l = MakeBinary(op, std::move(l), Concat());
                    matched = true;
                    break;
                }
            }
            // Is stands on the same level as the other comparisons but comes as a word token, so
            // the operator table cannot match it.
            if (!matched && AcceptWord(u"Is")) {
                l = MakeBinary(BinaryOp::Is, std::move(l), Concat());
                matched = true;
            }
            if (!matched) return l;
        }
    }
    ExprPtr Concat()
    {
        // Looser than + and -, so 1 + 2 & 3 is (1 + 2) & 3, the text 33.
        ExprPtr l = Additive();
        while (AcceptOp(u"&")) l = MakeBinary(BinaryOp::Concat, std::move(l), Additive());
        return l;
    }
    ExprPtr Additive()
    {
        ExprPtr l = Modulo();
        for (;;) {
            if (AcceptOp(u"+")) l = MakeBinary(BinaryOp::Add, std::move(l), Modulo());
            else if (AcceptOp(u"-")) l = MakeBinary(BinaryOp::Sub, std::move(l), Modulo());
            else return l;
        }
    }
    ExprPtr Modulo()
    {
        ExprPtr l = IntDivide();
        while (AcceptWord(u"Mod")) l = MakeBinary(BinaryOp::Mod, std::move(l), IntDivide());
        return l;
    }
    ExprPtr IntDivide()
    {
        ExprPtr l = Multiplicative();
        while (AcceptOp(u"\\")) l = MakeBinary(BinaryOp::IntDiv, std::move(l), Multiplicative());
        return l;
    }
    ExprPtr Multiplicative()
    {
        // The two operators share a level and group from the left: 8 / 2 * 4 is 16, not 1.
        ExprPtr l = Unary();
        for (;;) {
            if (AcceptOp(u"*")) l = MakeBinary(BinaryOp::Mul, std::move(l), Unary());
            else if (AcceptOp(u"/")) l = MakeBinary(BinaryOp::Div, std::move(l), Unary());
            else return l;
        }
    }
    // A sign is looser than ^, so -2 ^ 2 is -(2 ^ 2), which is -4. It calls itself for repeated
    // signs and therefore counts depth. A plus adds no node; its operand is returned as it is.
    ExprPtr Unary()
    {
        Nesting nesting(*this);
        if (AtOp(u"-") || AtOp(u"+")) {
            const bool negate = AtOp(u"-");
            auto e = std::make_unique<Expr>();
            e->where = Here();
            ++pos_;
            ExprPtr operand = Unary();
            if (!negate) return operand;
            e->kind = Expr::Kind::Unary;
            e->unaryOp = UnaryOp::Neg;
            e->left = std::move(operand);
            return e;
        }
        return Power();
    }
    ExprPtr Power()
    {
        // Powers group from the left: 2 ^ 3 ^ 2 is 8 ^ 2, which is 64.
        ExprPtr l = Postfix(Primary(false));
        while (AcceptOp(u"^")) {
            // The exponent may carry its own sign: 2 ^ -1.
            ExprPtr r;
            if (AtOp(u"-") || AtOp(u"+")) {
                const bool negate = AtOp(u"-");
                auto e = std::make_unique<Expr>();
                e->where = Here();
                ++pos_;
                e->kind = Expr::Kind::Unary;
                e->unaryOp = UnaryOp::Neg;
                // Takes a single operand and not a whole power, so the sign covers just this
                // exponent: 2 ^ -1 ^ 2 is (2 ^ -1) ^ 2, which is 0.25.
                e->left = Postfix(Primary(false));
                // For a plus sign the node is not needed: its operand is taken out and the node is
                // freed.
                r = negate ? std::move(e) : std::move(e->left);
            } else {
                r = Postfix(Primary(false));
            }
            l = MakeBinary(BinaryOp::Pow, std::move(l), std::move(r));
        }
        return l;
    }

    ExprPtr Primary(bool statementStart)
    {
        auto e = std::make_unique<Expr>();
        e->where = Here();
        const Token& t = Peek();
        switch (t.kind) {
        case TokenKind::Number:
        case TokenKind::String:
        case TokenKind::Date:
            e->kind = Expr::Kind::Literal;
            e->value = Next().value;
            return e;
        case TokenKind::Operator:
            if (t.text == u"(") {
                ++pos_;
                e->kind = Expr::Kind::Paren;
                e->left = Expression();
                ExpectOp(u")", kExpectedCloseParen);
                return e;
            }
            if (t.text == u".") {
                // The node gets no left operand; that is how the tree shows that the object comes
                // from the enclosing With.
                ++pos_; // a member of the With object
                e->kind = Expr::Kind::Member;
                e->name = Member();
                Arguments(*e, statementStart);
                return e;
            }
            Fail(kExpectedExpression);
        case TokenKind::Name:
            break;
        default:
            Fail(kExpectedExpression);
        }
        // These words are constants only when no dot stands directly before them.
        if (!t.afterDot) {
            if (AcceptWord(u"True")) return Literal(std::move(e), Variant(true));
            if (AcceptWord(u"False")) return Literal(std::move(e), Variant(false));
            if (AcceptWord(u"Empty")) return Literal(std::move(e), Variant());
            if (AcceptWord(u"Null")) return Literal(std::move(e), Variant::Null());
            // Nothing is an object value with a null pointer, distinct from Empty and Null, so
            // that x Is Nothing has an object on both sides.
            if (AcceptWord(u"Nothing")) return Literal(std::move(e), Variant(static_cast<IDispatch*>(nullptr)));
            if (AtWord(u"New")) Fail(kSyntax); // no classes in this engine
        }
        e->kind = Expr::Kind::Name;
        // A reserved word where a value should stand, such as Then, fails in here as an expected
        // identifier.
        e->name = Identifier();
        Arguments(*e, statementStart);
        return e;
    }

    ExprPtr Literal(ExprPtr e, Variant value)
    {
        e->kind = Expr::Kind::Literal;
        e->value = std::move(value);
        return e;
    }

    // Unlike Identifier this takes reserved words too, so a member may be called End or Next.
    std::u16string Member()
    {
        const Token& t = Peek();
        if (t.kind != TokenKind::Name) Fail(kExpectedIdentifier);
        return Next().text;
    }

    // (args) right after a name: a call or an index. At the start of a statement the
    // parentheses are remembered, to tell Foo(a) from Foo (a).
    void Arguments(Expr& e, bool statementStart)
    {
        if (!AtOp(u"(")) return;
        if (statementStart) parenCall_ = false;
        ++pos_;
        // Set even for empty parentheses, so f() and f can be told apart although both have no
        // arguments.
        e.hasArgs = true;
        if (!AcceptOp(u")")) {
            for (;;) {
                // Omitted arguments are null entries that hold their place: f(1, , 3) gives 1,
                // null, 3. A comma before the closing parenthesis adds one more, so f(1,) gives 1,
                // null.
                if (AtOp(u",")) e.args.push_back(nullptr);
                else e.args.push_back(Expression());
                if (AcceptOp(u")")) break;
                ExpectOp(u",", kExpectedCloseParen);
                if (AtOp(u")")) {
                    e.args.push_back(nullptr);
                    ++pos_;
                    break;
                }
            }
        }
    }

    // Wraps what has been read so far in one new node per step, so the last part ends up as the
    // root: a.b(2).c is the member c, whose left is the member b with its argument, whose left is
    // a.
    ExprPtr Postfix(ExprPtr e)
    {
        for (;;) {
            if (AtOp(u".")) {
                ++pos_;
                auto m = std::make_unique<Expr>();
                m->where = Here();
                m->kind = Expr::Kind::Member;
                m->name = Member();
                m->left = std::move(e);
                Arguments(*m, false);
                e = std::move(m);
            } else if (AtOp(u"(") && e->hasArgs) {
                auto a = std::make_unique<Expr>();
                a->where = Here();
                a->kind = Expr::Kind::Apply;
                a->left = std::move(e);
                Arguments(*a, false);
                e = std::move(a);
            } else {
                return e;
            }
        }
    }

    // Nested expressions and blocks deeper than this are refused: parsing and running them
    // would take the thread's whole stack.
    static constexpr int kMaxNesting = 100;
    // Held as a local variable, so the level is given back on every way out of the method, by
    // return or by exception. A constructor that throws does not run the destructor, but that
    // failure ends the parse and the counter with it.
    struct Nesting {
        Parser& p;
        explicit Nesting(Parser& parser) : p(parser)
        {
            if (++p.nesting_ > kMaxNesting) p.Fail(kSyntax);
        }
        ~Nesting() { --p.nesting_; }
    };

    // Not changed after construction, which the references returned by Peek and Next depend on.
    std::vector<Token> t_;
    // Stays within the list: it is raised only past a token that was matched and is not End.
    std::size_t pos_ = 0;
    int nesting_ = 0;
    // Not owned; set by Run and filled by the statements as they are read.
    Program* program_ = nullptr;
    bool parenCall_ = false;
};

} // namespace

// program must not be null, while error may be. After a lexical error the Program is untouched;
// after a syntax error it may hold the statements and procedures read before the error, so use it
// only when this returns true.
bool Parse(std::u16string_view text, Program* program, SyntaxError* error)
{
    std::vector<Token> tokens;
    LexError lex;
    if (!Tokenize(text, &tokens, &lex)) {
        if (error) *error = {lex.number, {lex.line, lex.column}};
        return false;
    }
    // Only Failure is caught; other exceptions, such as a failed allocation, go on to the caller.
    try {
        *program = Program{};
        Parser(std::move(tokens)).Run(program);
        return true;
    } catch (const Failure& f) {
        if (error) *error = f.error;
        return false;
    }
}

} // namespace Platform::Script::Vb
