/*
 * Runs a parsed program by walking its tree: ExecBlock takes the statements in order, Exec carries
 * out one, and Eval computes the expressions it needs. Variables live in shared cells, so a ByRef
 * parameter is simply the caller's cell under another name. Errors travel as RuntimeError, get
 * their position in the innermost block, and end up in the Err object if the frame resumes; a
 * StopSignal passes all of that and ends the run. Calls from outside enter through InvokeGlobal,
 * which turns both into status codes.
 */
#include "Platform/Script/VBScript/VbInterpreter.h"

#include "Platform/Com/Enum.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Script/VBScript/VbLexer.h"

#include <algorithm>

namespace Platform::Script::Vb {

namespace {

constexpr LCID kLocale = 1024;
constexpr DWORD fdexNameCaseInsensitive = 0x8;
// Calls deeper than this are "Out of stack space": each one takes several frames of ours.
constexpr std::uint32_t kMaxDepth = 250;

// COM's mark for an argument left out: f(1, , 3) sends it in the middle. Code that accepts
// optional values recognizes it by its type, VT_ERROR.
const Variant kMissing = Variant::Error(DISP_E_PARAMNOTFOUND);

// The count also drops when an exception unwinds the call, so failed calls do not use up
// kMaxDepth.
struct DepthGuard {
    std::uint32_t& depth;
    explicit DepthGuard(std::uint32_t& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
};

// The pointer returned is borrowed from v or from holder, so both must outlive its use. Null comes
// back for a value that is no object and also for an object variable holding Nothing; callers tell
// the two apart with IsObject.
IDispatch* AsDispatch(const Variant& v, ComPtr<IDispatch>* holder)
{
    if (v.Type() == VT_DISPATCH) return v.Dispatch();
    if (v.Type() == VT_UNKNOWN && v.Unknown() &&
        SUCCEEDED(v.Unknown()->QueryInterface(IID_IDispatch, holder->PutVoid())))
        return holder->Get();
    return nullptr;
}

// With ensure, an object that offers IDispatchEx may create the missing member; others get the
// plain lookup. Assignment to a member is the one place that asks for it, since reading must not
// add members.
HRESULT MemberId(IDispatch* target, const std::u16string& name, bool ensure, DISPID* id)
{
    ComPtr<IDispatchEx> ex;
    if (ensure && SUCCEEDED(target->QueryInterface(IID_IDispatchEx, ex.PutVoid())) && ex)
        return ex->GetDispID(Bstr(name), fdexNameEnsure | fdexNameCaseInsensitive, id);
    const char16_t* names[] = {name.c_str()};
    return target->GetIDsOfNames(GUID_NULL, names, 1, kLocale, id);
}

// Calls the member with the arguments in natural order; a failure is raised as the
// language's error.
Variant Invoke(IDispatch* target, DISPID id, WORD flags, std::vector<Variant>& args)
{
    // COM takes arguments last to first: f(1, 2, 3) is sent as 3, 2, 1. The value of a property
    // put, which callers push last, therefore lands in rgvarg[0], where the named
    // DISPID_PROPERTYPUT argument has to be.
    std::vector<Variant> reversed(args.rbegin(), args.rend());
    DISPPARAMS params;
    params.rgvarg = reversed.empty() ? nullptr : reversed.data();
    params.cArgs = static_cast<UINT>(reversed.size());
    DISPID named = DISPID_PROPERTYPUT;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    Variant result;
    EXCEPINFO excep;
    UINT argErr = 0;
    // Clears the thread's error object, so a description found after a failure cannot be left over
    // from an earlier call.
    SetErrorInfo(0, nullptr);
    HRESULT hr = target->Invoke(id, GUID_NULL, kLocale, flags, &params, &result, &excep, &argErr);
    if (FAILED(hr)) {
        std::u16string text(excep.bstrDescription.View());
        // DISP_E_EXCEPTION only says that the details are in excep; the status worth raising is
        // its scode, if that is a failure.
        if (hr == DISP_E_EXCEPTION && FAILED(excep.scode)) hr = excep.scode;
        if (text.empty()) {
            ComPtr<IErrorInfo> info;
            if (GetErrorInfo(0, info.Put()) == S_OK && info) {
                Bstr d;
                if (SUCCEEDED(info->GetDescription(&d))) text = std::u16string(d.View());
            }
        }
        RaiseFromHresult(hr, std::move(text));
    }
    return result;
}

// A new array of VARIANTs with the upper bounds given (lower bounds 0).
Variant NewArray(const std::vector<std::int32_t>& upper)
{
    std::vector<SafeArrayBound> bounds;
    std::size_t total = 1;
    for (std::int32_t u : upper) {
        // An upper bound of 4 means 5 elements, and -1 is allowed and means none, which is how an
        // array without bounds is made.
        if (u < -1) Raise(9);
        bounds.push_back({static_cast<ULONG>(u + 1), 0});
        total *= static_cast<std::size_t>(u + 1);
        // Checked after each factor, so an excessive product is refused before it is multiplied
        // further.
        if (total > kMaxArrayElements) Raise(7);
    }
    try {
        return Variant::FromArray(SafeArray(VT_VARIANT, std::move(bounds)));
    } catch (const ComError&) {
        Raise(7);
    } catch (const std::bad_alloc&) {
        Raise(7);
    }
}

std::vector<LONG> Indices(const std::vector<Variant>& values)
{
    std::vector<LONG> indices;
    for (const Variant& v : values) indices.push_back(ToLong(v));
    return indices;
}

} // namespace

// Only A to Z are folded, so the order does not depend on the locale; other letters compare by
// code unit and keep their case. "Total" sorts before "totals": the first five characters are
// equal and the shorter name goes first.
bool NameLess::operator()(const std::u16string& a, const std::u16string& b) const
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 0x20);
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 0x20);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// --- The Err object ------------------------------------------------------------------------

class Interpreter::CErrObject final : public ComObject<CErrObject, IDispatch> {
public:
    // All the state behind Err. SetError and ClearError write it directly, while scripts reach it
    // through Invoke.
    RuntimeError error;

    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, const char16_t* const* names, UINT count, LCID, DISPID* ids) override
    {
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (DISPID d = 0; d < static_cast<DISPID>(std::size(kNames)); ++d)
                if (SameName(names[i], kNames[d])) ids[i] = d;
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO*, UINT*) override
    {
        const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
        // A put carries its new value in rgvarg[0]. Without arguments value stays null, and the
        // cases below answer with a type mismatch.
        const Variant* value = put && params && params->cArgs ? &params->rgvarg[0] : nullptr;
        switch (id) {
        case 0: // Number, the default member
            if (put) {
                Variant n;
                if (!value || FAILED(ChangeType(n, *value, VT_I4))) return DISP_E_TYPEMISMATCH;
                error.number = n.I4();
                // Reading prefers hr to number, so an old hr has to go or it would hide the number
                // just stored.
                error.hr = 0;
            } else if (result) {
                *result = Variant(error.hr ? static_cast<std::int32_t>(error.hr) : error.number);
            }
            return S_OK;
        case 1:
        case 2: {
            std::u16string& text = id == 1 ? error.description : error.source;
            if (put) {
                Variant s;
                if (!value || FAILED(ChangeType(s, *value, VT_BSTR))) return DISP_E_TYPEMISMATCH;
                text = std::u16string(s.Str().View());
            } else if (result) {
                *result = Variant(Bstr(text));
            }
            return S_OK;
        }
        case 3: // Clear
            error = RuntimeError{};
            return S_OK;
        case 4: // HelpFile
            // Writing HelpFile or HelpContext is accepted and has no effect; reading gives the
            // fixed values here.
            if (result && !put) *result = Variant(u"");
            return S_OK;
        case 5: // HelpContext
            if (result && !put) *result = Variant(std::int32_t{0});
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND; // Raise is run by the interpreter itself
        }
    }

    // A name's position is its DISPID and must match the cases in Invoke. Number has to stay
    // first: 0 is DISPID_VALUE, which makes Err on its own read as the number.
    static constexpr const char16_t* kNames[] = {u"Number", u"Description", u"Source", u"Clear", u"HelpFile",
                                                 u"HelpContext", u"Raise"};
};

// The state of one procedure call, or of one program's top-level code.
struct Interpreter::Frame {
    // Null for top-level code, whose declarations then go to globals_ instead of locals.
    const Procedure* proc = nullptr;
    std::map<std::u16string, Cell, NameLess> locals;
    // Made for functions only; check isFunction before dereferencing it.
    Cell result;
    // Belongs to this call alone. An error that leaves a procedure without it may still be resumed
    // by the caller, at the statement after the call.
    bool resumeNext = false;
    // Objects of the open With blocks, innermost last.
    std::vector<Variant> with;
};

Interpreter::Interpreter(Host& host) : host_(host)
{
    auto err = CErrObject::Make();
    // A typed view of the object that err_ keeps alive, for writing its fields without going
    // through IDispatch.
    errObject_ = err.Get();
    err_ = ComPtr<IDispatch>(static_cast<IDispatch*>(err.Get()));
}

Interpreter::~Interpreter() = default;

ComPtr<IDispatch> Interpreter::ErrObject() { return err_; }

void Interpreter::SetError(const RuntimeError& e)
{
    errObject_->error = e;
    if (errObject_->error.description.empty()) errObject_->error.description = ErrorText(e.number);
}

void Interpreter::ClearError() { errObject_->error = RuntimeError{}; }

// Thrown as a type of its own, so that the RuntimeError handler in ExecBlock lets it through and
// On Error Resume Next cannot swallow a stop.
void Interpreter::CheckStop()
{
    if (host_.Interrupted()) throw StopSignal{};
}

// Puts a new cell under the name, replacing one that was there; whoever holds the old cell no
// longer shares the variable.
void Interpreter::DefineGlobal(const std::u16string& name, const Variant& value)
{
    globals_[name] = std::make_shared<Variant>(value);
}

void Interpreter::Run(const std::shared_ptr<const Program>& program)
{
    programs_.push_back(program);
    // The flag is set here and not cleared, so one program with Option Explicit makes the rule
    // hold for those run after it as well.
    if (program->optionExplicit) optionExplicit_ = true;
    // Registered before the body runs, so top-level code can call a procedure written further
    // down. A later program's procedure replaces an earlier one of the same name.
    for (const auto& p : program->procedures) procedures_[p->name] = p;
    // A new frame for each program: variables carry over through globals_, On Error Resume Next
    // does not.
    Frame global;
    ExecBlock(program->body, global);
}

const Procedure* Interpreter::FindProcedure(const std::u16string& name) const
{
    auto found = procedures_.find(name);
    return found == procedures_.end() ? nullptr : found->second.get();
}

// Locals hide globals. Null means that no such variable exists; nothing is created here, so
// callers decide between an error and Declare.
Cell Interpreter::Lookup(const std::u16string& name, Frame& f)
{
    if (f.proc) {
        auto local = f.locals.find(name);
        if (local != f.locals.end()) return local->second;
    }
    auto global = globals_.find(name);
    return global == globals_.end() ? nullptr : global->second;
}

// An existing cell is returned untouched, so a plain Dim x reached after x was assigned keeps its
// value.
Cell Interpreter::Declare(const std::u16string& name, Frame& f)
{
    auto& scope = f.proc ? f.locals : globals_;
    Cell& cell = scope[name];
    if (!cell) cell = std::make_shared<Variant>();
    return cell;
}

Variant Interpreter::WithObject(Frame& f)
{
    if (f.with.empty()) Raise(424);
    return f.with.back();
}

// --- Statements ----------------------------------------------------------------------------

Interpreter::Flow Interpreter::ExecBlock(const Block& block, Frame& f)
{
    // Any flow other than Normal skips the rest of the block and is handed up until a matching
    // loop or the procedure call takes it.
    for (const StmtPtr& s : block) {
        CheckStop();
        try {
            const Flow flow = Exec(*s, f);
            if (flow != Flow::Normal) return flow;
        } catch (RuntimeError& e) {
            // The innermost block sees the error first and places it. Outer blocks and callers
            // leave that position alone, so the report points at the failing statement and not at
            // the call that led to it.
            if (!e.placed) {
                e.where = s->where;
                e.placed = true;
            }
            // Resuming goes on with the statement after s in this block. If the condition of an If
            // fails, the error is caught in the block around it, so the whole If is passed over.
            if (!f.resumeNext) throw;
            SetError(e);
        }
    }
    return Flow::Normal;
}

Interpreter::Flow Interpreter::Exec(const Stmt& s, Frame& f)
{
    switch (s.kind) {
    case Stmt::Kind::Nothing:
        return Flow::Normal;
    case Stmt::Kind::Assign: {
        // The right side is computed before any index on the left: in a(i) = f(), f runs first and
        // may change i.
        Variant value = Eval(*s.value, f);
        value = Plain(value);
        if (s.isSet) {
            if (!IsObject(value)) Raise(424);
        } else if (IsObject(value)) {
            // Without Set an object stands for its default property, so x = Err stores the error
            // number and not the object.
            ComPtr<IDispatch> holder;
            IDispatch* d = AsDispatch(value, &holder);
            if (!d) Raise(91);
            std::vector<Variant> none;
            value = Invoke(d, DISPID_VALUE, DISPATCH_PROPERTYGET, none);
        }
        Assign(*s.target, value, s.isSet, f);
        return Flow::Normal;
    }
    case Stmt::Kind::Call:
        if (s.target->kind == Expr::Kind::Member) EvalMember(*s.target, f, true);
        else Eval(*s.target, f);
        return Flow::Normal;
    case Stmt::Kind::If:
        // Conditions are tried in order and those after the first true one are not evaluated.
        for (std::size_t i = 0; i < s.conditions.size(); ++i)
            if (Truth(Eval(*s.conditions[i], f))) return ExecBlock(s.blocks[i], f);
        return ExecBlock(s.elseBlock, f);
    case Stmt::Kind::Select: {
        // Evaluated once, however many cases follow.
        const Variant subject = Plain(Eval(*s.subject, f));
        for (const CaseBlock& c : s.cases) {
            // A case without clauses is Case Else and matches at once, so cases placed after it
            // are not reached.
            bool match = c.clauses.empty();
            for (const CaseClause& clause : c.clauses) {
                if (match) break;
                if (clause.kind == CaseClause::Kind::Value) {
                    const Variant r = Binary(BinaryOp::Eq, subject, Eval(*clause.first, f));
                    // Comparing with Null gives Null, which counts as no match and is filtered out
                    // before Truth sees it.
                    match = !r.IsNull() && Truth(r);
                } else if (clause.kind == CaseClause::Kind::Range) {
                    // Case 1 To 5 matches 3 because 3 >= 1 and 3 <= 5. Both bounds are evaluated
                    // even when the first comparison already fails.
                    const Variant lo = Binary(BinaryOp::Ge, subject, Eval(*clause.first, f));
                    const Variant hi = Binary(BinaryOp::Le, subject, Eval(*clause.second, f));
                    match = !lo.IsNull() && !hi.IsNull() && Truth(lo) && Truth(hi);
                } else {
                    const Variant r = Binary(clause.op, subject, Eval(*clause.first, f));
                    match = !r.IsNull() && Truth(r);
                }
            }
            if (match) return ExecBlock(c.body, f);
        }
        return Flow::Normal;
    }
    case Stmt::Kind::For: {
        Cell counter = Lookup(s.name, f);
        if (!counter) {
            if (optionExplicit_) Raise(500);
            counter = Declare(s.name, f);
        }
        // Limits and step are taken once, before the first round; changing their variables in the
        // body does not alter the loop.
        const Variant from = Plain(Eval(*s.from, f));
        const Variant to = Plain(Eval(*s.to, f));
        const Variant step = s.step ? Plain(Eval(*s.step, f)) : Variant(std::int32_t{1});
        // The sign of the step picks the direction of the test for the whole loop; a step of 0
        // counts as upward.
        const bool down = Truth(Binary(BinaryOp::Lt, step, Variant(std::int32_t{0})));
        *counter = from;
        for (;;) {
            CheckStop();
            // The cell is read afresh, so an assignment to the counter in the body counts. For i =
            // 1 To 3 stops when i is 4 and leaves it there; For i = 5 To 1 never enters the body
            // but still sets i to 5.
            if (!Truth(Binary(down ? BinaryOp::Ge : BinaryOp::Le, *counter, to))) break;
            const Flow flow = ExecBlock(s.body, f);
            if (flow == Flow::ExitFor) break;
            if (flow != Flow::Normal) return flow;
            *counter = Binary(BinaryOp::Add, *counter, step);
        }
        return Flow::Normal;
    }
    case Stmt::Kind::ForEach: {
        Cell item = Lookup(s.name, f);
        if (!item) {
            if (optionExplicit_) Raise(500);
            item = Declare(s.name, f);
        }
        const Variant subject = Plain(Eval(*s.subject, f));
        std::vector<Variant> items;
        ComPtr<IEnumVARIANT> e;
        if (subject.IsArray()) {
            // The loop walks a copy of the elements, so what the body writes to the array does not
            // change the items still to come.
            items.assign(subject.Array()->Elements().begin(), subject.Array()->Elements().end());
        } else {
            ComPtr<IDispatch> holder;
            IDispatch* d = AsDispatch(subject, &holder);
            if (!d) Raise(451);
            std::vector<Variant> none;
            Variant made;
            try {
                // Asks the collection for its enumerator. Whatever error the object gives, the
                // script sees 451, not a collection.
                made = Invoke(d, DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, none);
            } catch (const RuntimeError&) {
                Raise(451);
            }
            // The pointer is borrowed from made, which ends with this branch; e holds a reference
            // of its own from QueryInterface.
            IUnknown* u = made.Type() == VT_UNKNOWN ? made.Unknown() : made.Type() == VT_DISPATCH ? made.Dispatch() : nullptr;
            if (!u || FAILED(u->QueryInterface(IID_IEnumVARIANT, e.PutVoid()))) Raise(451);
        }
        for (std::size_t i = 0;; ++i) {
            CheckStop();
            if (e) {
                Variant next;
                ULONG fetched = 0;
                // Any result but S_OK ends the loop without an error, and the variable keeps the
                // last item.
                if (e->Next(1, &next, &fetched) != S_OK || fetched == 0) break;
                *item = next;
            } else {
                if (i >= items.size()) break;
                *item = items[i];
            }
            const Flow flow = ExecBlock(s.body, f);
            if (flow == Flow::ExitFor) break;
            if (flow != Flow::Normal) return flow;
        }
        return Flow::Normal;
    }
    case Stmt::Kind::Do:
        for (;;) {
            CheckStop();
            // Until ends the loop on True and While on False, which is what comparing with
            // untilLoop says. With no condition at all, only leaving the body ends the loop.
            if (s.subject && s.testAtTop && Truth(Eval(*s.subject, f)) == s.untilLoop) break;
            const Flow flow = ExecBlock(s.body, f);
            if (flow == Flow::ExitDo) break;
            if (flow != Flow::Normal) return flow;
            // Tested after the body, which has therefore run at least once.
            if (s.subject && !s.testAtTop && Truth(Eval(*s.subject, f)) == s.untilLoop) break;
        }
        return Flow::Normal;
    case Stmt::Kind::While:
        for (;;) {
            CheckStop();
            if (!Truth(Eval(*s.subject, f))) break;
            const Flow flow = ExecBlock(s.body, f);
            // Exit Do and Exit For are not taken by this loop; they pass on to the Do or For
            // around it.
            if (flow != Flow::Normal) return flow;
        }
        return Flow::Normal;
    case Stmt::Kind::Exit:
        if (s.exitWhat == u"Do") return Flow::ExitDo;
        if (s.exitWhat == u"For") return Flow::ExitFor;
        return Flow::ExitProc;
    case Stmt::Kind::With: {
        const Variant subject = Plain(Eval(*s.subject, f));
        if (!IsObject(subject)) Raise(424);
        f.with.push_back(subject);
        // Pops on every way out, errors included. Otherwise, after a resumed error, a later .Name
        // would still refer to the object of a block that has ended.
        struct Pop {
            std::vector<Variant>& with;
            ~Pop() { with.pop_back(); }
        } pop{f.with};
        return ExecBlock(s.body, f);
    }
    case Stmt::Kind::Dim:
        for (const DimItem& item : s.dims) {
            Cell cell = Declare(item.name, f);
            // The array is built each time the statement runs. Without bounds it gets an upper
            // bound of -1: no elements yet, but already an array that ReDim Preserve can grow.
            if (item.isArray) {
                std::vector<std::int32_t> upper;
                for (const ExprPtr& b : item.bounds) upper.push_back(ToLong(Eval(*b, f)));
                *cell = upper.empty() ? NewArray({-1}) : NewArray(upper);
            }
        }
        return Flow::Normal;
    case Stmt::Kind::ReDim:
        for (const DimItem& item : s.dims) {
            std::vector<std::int32_t> upper;
            for (const ExprPtr& b : item.bounds) upper.push_back(ToLong(Eval(*b, f)));
            Cell cell = Lookup(item.name, f);
            if (!cell) {
                if (optionExplicit_) Raise(500);
                cell = Declare(item.name, f);
            }
            // The array is locked while one of its elements is passed ByRef, because the element
            // is written back at the same indices after the call.
            if (lockedArrays_.count(cell.get())) Raise(10);
            if (s.preserve && cell->IsArray()) {
                SafeArray* a = cell->Array();
                if (a->Dims() != upper.size()) Raise(9);
                // Preserve may change only the last dimension. An array of (2, 5) can become (2,
                // 9), since its 3 elements match 2 + 1, but asking for (3, 9) raises 9.
                for (std::size_t d = 0; d + 1 < upper.size(); ++d)
                    if (static_cast<std::int64_t>(a->Bounds()[d].cElements) != upper[d] + 1) Raise(9);
                if (upper.back() < -1) Raise(9);
                // Works out the new total before resizing: for (2, 5) to (2, 9) that is 18 / 6 *
                // 10 = 30. The max with 1 avoids dividing by zero when the last dimension is
                // empty.
                if (a->Count() / std::max<std::size_t>(a->Bounds().back().cElements, 1) *
                        static_cast<std::size_t>(upper.back() + 1) > kMaxArrayElements)
                    Raise(7);
                if (FAILED(a->RedimLastDimension(static_cast<ULONG>(upper.back() + 1)))) Raise(7);
            } else {
                *cell = NewArray(upper);
            }
        }
        return Flow::Normal;
    case Stmt::Kind::Const:
        for (const DimItem& item : s.dims) *Declare(item.name, f) = Plain(Eval(*item.bounds[0], f));
        return Flow::Normal;
    case Stmt::Kind::Erase:
        for (const std::u16string& name : s.names) {
            Cell cell = Lookup(name, f);
            if (!cell || !cell->IsArray()) Raise(13);
            if (lockedArrays_.count(cell.get())) Raise(10);
            // Empties the elements and leaves the bounds as they were.
            for (Variant& v : cell->Array()->Elements()) v = Variant();
        }
        return Flow::Normal;
    case Stmt::Kind::OnError:
        // Both forms of the statement land here, and both also clear Err.
        f.resumeNext = s.resumeNext;
        ClearError();
        return Flow::Normal;
    }
    return Flow::Normal;
}

// --- Expressions ---------------------------------------------------------------------------

Variant Interpreter::Eval(const Expr& e, Frame& f)
{
    switch (e.kind) {
    case Expr::Kind::Literal:
        return e.value;
    case Expr::Kind::Paren:
        // Parentheses turn a variable into a value, so f (x) written with its own parentheses
        // around x cannot change x.
        return Plain(Eval(*e.left, f));
    case Expr::Kind::Unary: {
        const Variant v = Eval(*e.left, f);
        return e.unaryOp == UnaryOp::Neg ? UnaryMinus(v) : LogicalNot(v);
    }
    case Expr::Kind::Binary: {
        // Both sides are evaluated for every operator, And and Or included, so the right side
        // cannot rely on the left one as a guard.
        const Variant l = Eval(*e.left, f);
        const Variant r = Eval(*e.right, f);
        return Binary(e.binaryOp, l, r);
    }
    case Expr::Kind::Name:
        return EvalName(e, f);
    case Expr::Kind::Member:
        return EvalMember(e, f, false);
    case Expr::Kind::Apply: {
        // Covers parentheses after something other than a name, such as the second pair in
        // f(1)(2).
        const Variant target = Plain(Eval(*e.left, f));
        return Index(target, e.args, f);
    }
    }
    Raise(51);
}

// The values come back in written order; Invoke does the reversing. Omitted arguments keep their
// place through kMissing.
std::vector<Variant> Interpreter::Arguments(const std::vector<ExprPtr>& args, Frame& f, bool byRef)
{
    std::vector<Variant> values;
    for (const ExprPtr& a : args) {
        if (!a) {
            values.push_back(kMissing);
            continue;
        }
        // Only a bare variable name can be passed by reference. An element such as a(1), or an
        // expression such as x + 1, goes as a value.
        if (byRef && a->kind == Expr::Kind::Name && !a->hasArgs) {
            if (Cell c = Lookup(a->name, f)) {
                // The callee may write it: a reference to the variable, kept alive by the frame.
                values.push_back(Variant::ByRef(VT_VARIANT, c.get()));
                continue;
            }
        }
        values.push_back(Plain(Eval(*a, f)));
    }
    return values;
}

Variant Interpreter::Index(const Variant& target, const std::vector<ExprPtr>& args, Frame& f)
{
    // The arguments are evaluated before the target is examined, so their errors and side effects
    // come first.
    std::vector<Variant> values = Arguments(args, f, false);
    if (target.IsArray()) {
        const std::vector<LONG> indices = Indices(values);
        Variant item;
        const HRESULT hr = target.Array()->Get(std::span<const LONG>(indices), &item);
        if (FAILED(hr)) Raise(9);
        return item;
    }
    ComPtr<IDispatch> holder;
    if (IDispatch* d = AsDispatch(target, &holder)) return Invoke(d, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, values);
    // An object without a usable IDispatch, Nothing among them, raises 91; a plain value followed
    // by parentheses raises 13.
    if (IsObject(target)) Raise(91);
    Raise(13);
}

// Names resolve in a fixed order: the running function's result, variables, Err, procedures,
// built-in functions and constants, then members of the host's global objects. A variable named
// like a built-in function therefore hides it.
Variant Interpreter::EvalName(const Expr& e, Frame& f)
{
    // Inside function f, plain f reads the result so far, while f(1) calls f again.
    if (f.proc && f.proc->isFunction && SameName(e.name, f.proc->name) && !e.hasArgs) return *f.result;
    // The variable lookup is skipped for the function's own name, so a global of the same name
    // cannot get in the way of the recursive call.
    if (!(f.proc && f.proc->isFunction && SameName(e.name, f.proc->name))) {
        if (Cell c = Lookup(e.name, f)) {
            if (!e.hasArgs) return *c;
            return Index(Plain(*c), e.args, f);
        }
    }
    if (SameName(e.name, u"Err")) {
        Variant err(err_.Get());
        return e.hasArgs ? Index(err, e.args, f) : err;
    }
    // The arguments go over unevaluated, so that CallProcedure can tie ByRef parameters to the
    // caller's variables.
    if (const Procedure* p = FindProcedure(e.name)) return CallProcedure(*p, &e.args, nullptr, f);
    if (Builtin b = FindBuiltin(e.name)) {
        std::vector<Variant> values = Arguments(e.args, f, false);
        return b(*this, values);
    }
    Variant constant;
    if (!e.hasArgs && BuiltinConstant(e.name, &constant)) return constant;
    // The first object that knows the name wins, and the arguments are evaluated only once it is
    // found.
    for (const ComPtr<IDispatch>& members : host_.GlobalMembers()) {
        DISPID id = 0;
        if (FAILED(MemberId(members.Get(), e.name, false, &id))) continue;
        std::vector<Variant> values = Arguments(e.args, f, true);
        return Invoke(members.Get(), id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, values);
    }
    if (e.hasArgs) Raise(13);
    // Without Option Explicit an unknown name reads as Empty; reading does not create the
    // variable.
    if (optionExplicit_) Raise(500);
    return Variant();
}

Variant Interpreter::EvalMember(const Expr& e, Frame& f, bool)
{
    // No left side means a member written as .Name, which belongs to the innermost With.
    const Variant object = Plain(e.left ? Eval(*e.left, f) : WithObject(f));
    ComPtr<IDispatch> holder;
    IDispatch* d = AsDispatch(object, &holder);
    if (!d) Raise(IsObject(object) ? 91 : 424);
    // Handled here because the Err object answers its Raise ID with member not found. The object
    // is compared by pointer, so Raise also works through a variable that was Set to Err.
    if (d == err_.Get() && SameName(e.name, u"Raise")) {
        std::vector<Variant> values = Arguments(e.args, f, false);
        if (values.empty() || values[0].Type() == VT_ERROR) Raise(450);
        RuntimeError raised;
        raised.number = ToLong(values[0]);
        // A number already in status form is cut back to its low word: -2146828275 is 0x800A000D
        // and becomes 13. Other values outside 0 to 65535, such as -2147467259, are kept as a
        // status in hr.
        if ((static_cast<std::uint32_t>(raised.number) & 0xFFFF0000u) == 0x800A0000u) raised.number &= 0xFFFF;
        else if (raised.number < 0 || raised.number > 65535) raised.hr = raised.number;
        if (values.size() > 1 && values[1].Type() != VT_ERROR) raised.source = std::u16string(ToText(values[1]).View());
        raised.description = values.size() > 2 && values[2].Type() != VT_ERROR ? std::u16string(ToText(values[2]).View())
                                                                               : ErrorText(raised.number);
        if (raised.description.empty()) raised.description = u"Unknown runtime error";
        throw raised;
    }
    DISPID id = 0;
    // Looked up before the arguments are evaluated, so a missing member raises 438 without their
    // side effects.
    if (FAILED(MemberId(d, e.name, false, &id))) Raise(438);
    std::vector<Variant> values = Arguments(e.args, f, true);
    return Invoke(d, id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, values);
}

// Runs a script procedure. Calls in script pass exprs, evaluated in the caller's frame;
// InvokeGlobal passes values that are ready. When exprs is null, values must not be.
Variant Interpreter::CallProcedure(const Procedure& p, const std::vector<ExprPtr>* exprs, std::vector<Variant>* values,
                                   Frame& caller)
{
    CheckStop();
    if (depth_ >= kMaxDepth) Raise(28);
    const std::size_t given = exprs ? exprs->size() : values->size();
    if (given != p.params.size()) Raise(450);
    Frame frame;
    frame.proc = &p;
    // An array element passed ByRef: the callee works on a cell of its own, written back into
    // the element when the call ends (also when it ends in an error), at the indices taken once.
    struct ElementRef {
        Cell array;
        // Converted once, before the call, so the write-back hits the same element even if the
        // callee changes the index variable.
        std::vector<LONG> indices;
        Cell value;
    };
    std::vector<ElementRef> elements;
    // Takes off one entry per reference: an array locked twice, by f a(1), a(2) or by an outer
    // call, stays locked until its last entry is gone.
    const auto unlock = [this, &elements] {
        for (const ElementRef& ref : elements) lockedArrays_.erase(lockedArrays_.find(ref.array.get()));
    };
    try {
        for (std::size_t i = 0; i < given; ++i) {
            const Param& param = p.params[i];
            if (exprs) {
                const Expr* a = (*exprs)[i].get();
                if (!a) Raise(450);
                if (!param.byVal && a->kind == Expr::Kind::Name && !a->hasArgs) {
                    // Caller and callee share the cell, so an assignment to the parameter is an
                    // assignment to the caller's variable.
                    if (Cell c = Lookup(a->name, caller)) {
                        frame.locals[param.name] = c;
                        continue;
                    }
                }
                // Within a function its own name with arguments is a recursive call, not an array
                // element, and is left to Eval.
                if (!param.byVal && a->kind == Expr::Kind::Name && a->hasArgs &&
                    !(caller.proc && caller.proc->isFunction && SameName(a->name, caller.proc->name))) {
                    if (Cell c = Lookup(a->name, caller); c && c->IsArray()) {
                        std::vector<Variant> values = Arguments(a->args, caller, false);
                        ElementRef ref{c, Indices(values), std::make_shared<Variant>()};
                        if (FAILED(c->Array()->Get(std::span<const LONG>(ref.indices), ref.value.get()))) Raise(9);
                        frame.locals[param.name] = ref.value;
                        elements.push_back(std::move(ref));
                        // Locked from here on, so evaluating a later argument can no longer resize
                        // the array either.
                        lockedArrays_.insert(c.get());
                        continue;
                    }
                }
                // ByVal parameters and arguments that are not variables get a cell of their own;
                // what the callee writes there is dropped.
                frame.locals[param.name] = std::make_shared<Variant>(Plain(Eval(*a, caller)));
            } else {
                frame.locals[param.name] = std::make_shared<Variant>(Plain((*values)[i]));
            }
        }
    } catch (...) {
        unlock(); // a later argument failed: the call does not happen
        throw;
    }
    if (p.isFunction) frame.result = std::make_shared<Variant>();
    // Counts only once the arguments are done: in f(f(1)) the inner call has ended before the
    // outer one is counted.
    DepthGuard guard(depth_);
    // Elements are written in argument order, so if the same element was passed twice the later
    // parameter wins. If the variable no longer holds an array, the value is dropped.
    const auto writeBack = [&elements, &unlock] {
        // The array is locked while the call runs; only a plain assignment can replace it.
        unlock();
        for (const ElementRef& ref : elements)
            if (ref.array->IsArray()) ref.array->Array()->Put(std::span<const LONG>(ref.indices), *ref.value);
    };
    try {
        // The flow is ignored: Exit Sub and Exit Function have done their work once the body
        // returns.
        ExecBlock(p.body, frame);
    } catch (...) {
        // Any exception counts here, a stop as well; without this the array would stay locked for
        // good.
        writeBack();
        throw;
    }
    writeBack();
    return p.isFunction ? *frame.result : Variant();
}

void Interpreter::Assign(const Expr& target, const Variant& value, bool isSet, Frame& f)
{
    switch (target.kind) {
    case Expr::Kind::Name: {
        // Assigning to the function's own name sets what the call will return.
        if (!target.hasArgs && f.proc && f.proc->isFunction && SameName(target.name, f.proc->name)) {
            *f.result = value;
            return;
        }
        Cell cell = Lookup(target.name, f);
        if (target.hasArgs) {
            std::vector<Variant> values = Arguments(target.args, f, false);
            if (cell && cell->IsArray()) {
                const std::vector<LONG> indices = Indices(values);
                if (FAILED(cell->Array()->Put(std::span<const LONG>(indices), value))) Raise(9);
                return;
            }
            ComPtr<IDispatch> holder;
            if (cell) {
                if (IDispatch* d = AsDispatch(*cell, &holder)) {
                    // The value goes after the arguments, so d("k") = 1 sends "k" and 1, and
                    // Invoke's reversal brings the value to the front.
                    values.push_back(value);
                    Invoke(d, DISPID_VALUE, isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, values);
                    return;
                }
                Raise(13);
            }
            for (const ComPtr<IDispatch>& members : host_.GlobalMembers()) {
                DISPID id = 0;
                if (FAILED(MemberId(members.Get(), target.name, false, &id))) continue;
                values.push_back(value);
                Invoke(members.Get(), id, isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, values);
                return;
            }
            Raise(13);
        }
        // Overwrites the shared cell itself, so every holder of it sees the new value, including a
        // caller that passed the variable ByRef.
        if (cell) {
            *cell = value;
            return;
        }
        if (SameName(target.name, u"Err")) Raise(501);
        // A host property is tried before procedures and before a new variable is made; otherwise
        // the assignment would silently create a variable that hides the property.
        for (const ComPtr<IDispatch>& members : host_.GlobalMembers()) {
            DISPID id = 0;
            if (FAILED(MemberId(members.Get(), target.name, false, &id))) continue;
            std::vector<Variant> values{value};
            Invoke(members.Get(), id, isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, values);
            return;
        }
        if (FindProcedure(target.name)) Raise(501);
        // Past this check the variable is created in the current scope: local inside a procedure,
        // global outside.
        if (optionExplicit_) Raise(500);
        *Declare(target.name, f) = value;
        return;
    }
    case Expr::Kind::Member: {
        const Variant object = Plain(target.left ? Eval(*target.left, f) : WithObject(f));
        ComPtr<IDispatch> holder;
        IDispatch* d = AsDispatch(object, &holder);
        if (!d) Raise(IsObject(object) ? 91 : 424);
        DISPID id = 0;
        // An expando object (a bag) gains the member.
        if (FAILED(MemberId(d, target.name, true, &id))) Raise(438);
        std::vector<Variant> values = Arguments(target.args, f, false);
        values.push_back(value);
        // Set tries to assign by reference first and falls back to a plain put when the object
        // refuses. The arguments can be used twice because Invoke sends its own reversed copy.
        if (isSet) {
            try {
                Invoke(d, id, DISPATCH_PROPERTYPUTREF, values);
                return;
            } catch (const RuntimeError&) {
            }
        }
        Invoke(d, id, DISPATCH_PROPERTYPUT, values);
        return;
    }
    default:
        Raise(501);
    }
}

// --- The global object for other engines ---------------------------------------------------

bool Interpreter::FindGlobalName(const std::u16string& name, DISPID* id)
{
    // IDs are given only to names that exist now, so a name can be unknown at first and found
    // after a later program has run.
    if (!FindProcedure(name) && globals_.find(name) == globals_.end()) return false;
    // An ID is the position in globalNames_ plus 1. The list only grows, so an ID stays good for
    // the life of the interpreter, and "Total" and "total" share one. Starting at 1 keeps 0,
    // DISPID_VALUE, free.
    for (std::size_t i = 0; i < globalNames_.size(); ++i)
        if (SameName(globalNames_[i], name)) {
            *id = static_cast<DISPID>(i + 1);
            return true;
        }
    globalNames_.push_back(name);
    *id = static_cast<DISPID>(globalNames_.size());
    return true;
}

// Empty for IDs never given out, among them 0 and the negative standard ones.
std::u16string Interpreter::GlobalNameOf(DISPID id)
{
    if (id < 1 || static_cast<std::size_t>(id) > globalNames_.size()) return {};
    return globalNames_[static_cast<std::size_t>(id) - 1];
}

// The way into the script from outside. No script error or stop leaves as an exception, since the
// caller is on the other side of a COM call.
HRESULT Interpreter::InvokeGlobal(DISPID id, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep)
{
    const std::u16string name = GlobalNameOf(id);
    if (name.empty()) return DISP_E_MEMBERNOTFOUND;
    try {
        std::vector<Variant> args;
        const UINT n = params ? params->cArgs : 0;
        // Walks the COM array from its end, which restores the written order.
        for (UINT i = n; i > 0; --i) args.push_back(params->rgvarg[i - 1]);
        if (const Procedure* p = FindProcedure(name); p && (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) {
            // Read as a property, a procedure that wants arguments is a method to call.
            if (!(flags & DISPATCH_METHOD) && args.size() != p->params.size()) return DISP_E_MEMBERNOTFOUND;
            // An empty frame is enough: with ready values CallProcedure evaluates nothing in the
            // caller's scope.
            Frame caller;
            Variant r = CallProcedure(*p, nullptr, &args, caller);
            if (result) *result = std::move(r);
            return S_OK;
        }
        auto global = globals_.find(name);
        if (global == globals_.end()) return DISP_E_MEMBERNOTFOUND;
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            // A put needs its value, which sits in rgvarg[0].
            if (n < 1) return DISP_E_BADPARAMCOUNT;
            *global->second = Plain(params->rgvarg[0]);
            return S_OK;
        }
        if (result) *result = *global->second;
        return S_OK;
    } catch (const RuntimeError& e) {
        if (excep) {
            // The real status travels in scode behind DISP_E_EXCEPTION, the form that Invoke above
            // unpacks when it is the caller.
            excep->scode = StatusOf(e);
            excep->bstrDescription = Bstr(e.description);
            excep->bstrSource = Bstr(e.source);
        }
        return DISP_E_EXCEPTION;
    } catch (const StopSignal&) {
        return E_ABORT;
    }
}

} // namespace Platform::Script::Vb
