// The VBScript evaluator: runs parsed programs over Variant values, keeps the script's
// global variables and procedures, calls the host's objects late-bound, and answers the
// calls of the script's global object (its procedures and variables by name).
#pragma once
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Script/VBScript/VbAst.h"
#include "Platform/Script/VBScript/VbRuntime.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Platform::Script::Vb {

using Cell = std::shared_ptr<Variant>;

// Case-insensitive ordering of names.
struct NameLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
};

class Interpreter;
// A built-in function: its arguments evaluated (references kept for the ones it writes).
using Builtin = Variant (*)(Interpreter& vm, std::vector<Variant>& args);
// The built-in function of the name, or null; constants come from BuiltinConstant.
Builtin FindBuiltin(std::u16string_view name);
bool BuiltinConstant(std::u16string_view name, Variant* value);

class Interpreter {
public:
    struct Host {
        virtual bool Interrupted() = 0;
        // Named items whose members are globals, in order.
        virtual const std::vector<ComPtr<IDispatch>>& GlobalMembers() = 0;
        // Whether CreateObject may make objects by class name.
        virtual bool MayCreateObjects() { return true; }

    protected:
        ~Host() = default;
    };

    explicit Interpreter(Host& host);
    ~Interpreter();

    // Defines the program's procedures and runs its global code.
    void Run(const std::shared_ptr<const Program>& program);
    // A global variable (a named item or a type-library constant), created when missing.
    void DefineGlobal(const std::u16string& name, const Variant& value);

    // For the built-ins.
    ComPtr<IDispatch> ErrObject();
    void SetError(const RuntimeError& e);
    void ClearError();
    void CheckStop();
    std::uint32_t Depth() const { return depth_; }
    bool MayCreateObjects() { return host_.MayCreateObjects(); }

    // Calls a procedure or reads a global by name, for the global object (dispid order).
    bool FindGlobalName(const std::u16string& name, DISPID* id);
    HRESULT InvokeGlobal(DISPID id, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep);
    std::u16string GlobalNameOf(DISPID id);

private:
    struct Frame;
    class CErrObject;

    enum class Flow { Normal, ExitDo, ExitFor, ExitProc };

    Flow ExecBlock(const Block& block, Frame& f);
    Flow Exec(const Stmt& s, Frame& f);
    Variant Eval(const Expr& e, Frame& f);
    Variant EvalName(const Expr& e, Frame& f);
    Variant EvalMember(const Expr& e, Frame& f, bool asStatement);
    Variant Index(const Variant& target, const std::vector<ExprPtr>& args, Frame& f);
    std::vector<Variant> Arguments(const std::vector<ExprPtr>& args, Frame& f, bool byRef);
    Variant CallProcedure(const Procedure& p, const std::vector<ExprPtr>* exprs, std::vector<Variant>* values,
                          Frame& caller);
    void Assign(const Expr& target, const Variant& value, bool isSet, Frame& f);
    Cell Lookup(const std::u16string& name, Frame& f);
    Cell Declare(const std::u16string& name, Frame& f);
    const Procedure* FindProcedure(const std::u16string& name) const;
    Variant WithObject(Frame& f);

    Host& host_;
    std::map<std::u16string, Cell, NameLess> globals_;
    std::map<std::u16string, std::shared_ptr<const Procedure>, NameLess> procedures_;
    std::vector<std::shared_ptr<const Program>> programs_;
    bool optionExplicit_ = false;
    std::uint32_t depth_ = 0;
    ComPtr<IDispatch> err_;
    CErrObject* errObject_ = nullptr;
    std::vector<std::u16string> globalNames_; // dispids of the global object: index + 1
    // Arrays with an element passed ByRef to a running procedure: ReDim and Erase raise 10.
    std::multiset<const Variant*> lockedArrays_;
};

} // namespace Platform::Script::Vb
