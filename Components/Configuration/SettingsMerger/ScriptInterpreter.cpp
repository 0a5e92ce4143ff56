#include "Components/Configuration/SettingsMerger/ScriptInterpreter.h"

#include "Components/Configuration/SettingsMerger/MergeActions.h"
#include "Components/Configuration/SettingsMerger/MergeContext.h"
#include "Components/Configuration/SettingsMerger/ScriptFile.h"
#include "Platform/Com/Guid.h"

#include <set>
#include <vector>

namespace KELvo {

namespace {

const char16_t* InterpreterErrorText(int code)
{
    switch (code) {
    case 200: return u"No Errors";
    case 201: return u"Identifier Expected";
    case 202: return u"Object, Property, Delete Object, End Object Expected";
    case 203: return u"Property Or End Object Expected";
    case 204: return u"Type Specifier Expected";
    case 205: return u"Constant Expected";
    case 206: return u"String Literal Expected";
    case 207: return u"End Without Object Or Class";
    case 208: return u"Class Not Defined";
    case 209: return u"Object Or Class Name Expected";
    case 210: return u"Object Keyword Or Identifier Expected";
    case 211: return u"Equality Expected";
    case 212: return u"Identifier Or Type Specifier Expected";
    case 213: return u"Constant Not Defined";
    case 214: return u"ID Value Expected";
    case 215: return u"Colon Symbol Expected";
    case 216: return u"Unexpected End Of File";
    case 217: return u"Class Attributes Expected";
    case 218: return u"Object Attributes Expected";
    case 219: return u"Wrong Type Of Property";
    case 220: return u"Required Property Not Defined";
    case 221: return u"This Object Contains Dublicated Property Names";
    default: return u"None";
    }
}

std::int32_t TypeOfKeyword(std::int32_t kind)
{
    switch (kind) {
    case TokString: return TypeString;
    case TokInteger: return TypeInteger;
    case TokReference: return TypeReference;
    default: return -1;
    }
}

bool SameIgnoringCase(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z')
            x = static_cast<char16_t>(x + 32);
        if (y >= u'A' && y <= u'Z')
            y = static_cast<char16_t>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

bool IsModifier(std::int32_t kind) { return kind == TokRemovable || kind == TokPersistent || kind == TokForceRemove; }

} // namespace

struct CScriptInterpreter::ObjectDescriptor {
    std::u16string Name;
    std::u16string SecurityDescriptor;
    std::u16string Id;
    const ClassDefinition* Class = nullptr;
    std::vector<PropertyItem> Properties;
};

bool SetInterpreterError(CMergeContext& context, int code)
{
    context.Error.Number = code;
    context.Error.Source = u"Interpreter Error";
    context.Error.Description = InterpreterErrorText(code);
    return code == 200;
}

CScriptInterpreter::CScriptInterpreter(CMergeContext& context, IMergeActions& actions)
    : context_(context), actions_(actions), scanner_(context)
{
}

bool CScriptInterpreter::Run(const std::u16string& text)
{
    text_ = text;
    scanner_.Attach(text_.c_str());
    return context_.IsDeleteMode() ? RunDeleteMode() : RunStatements();
}

CScriptInterpreter::Step CScriptInterpreter::Fail(int code)
{
    SetInterpreterError(context_, code);
    return Step::Failed;
}

// A failure that leaves the scanner at the end of the text counts as the end of the text,
// which only a body or a list cannot take.
CScriptInterpreter::Step CScriptInterpreter::Next(ScriptToken& token, bool inBody)
{
    if (scanner_.NextToken(token))
        return Step::Ok;
    if (!scanner_.AtEnd())
        return Step::Failed;
    return inBody ? Fail(216) : Step::Ended;
}

CScriptInterpreter::Step CScriptInterpreter::Identifier(std::u16string& name, bool inBody)
{
    ScriptToken token;
    Step step = Next(token, inBody);
    if (step != Step::Ok)
        return step;
    if (token.Kind != TokIdentifier)
        return Fail(201);
    name = token.Text;
    return Step::Ok;
}

CScriptInterpreter::Step CScriptInterpreter::Value(PropertyItem& item, bool inBody)
{
    ScriptToken token;
    Step step = Next(token, inBody);
    if (step != Step::Ok)
        return step;
    switch (token.Kind) {
    case TokDecimal: item.ValueType = ValueDecimal; break;
    case TokHex: item.ValueType = ValueHex; break;
    case TokStringValue: item.ValueType = ValueString; break;
    case TokIdValue: item.ValueType = ValueIdentity; break;
    case TokIdentifier:
        if (const PropertyItem* constant = context_.Tables.FindConstant(token.Text)) {
            item.ValueType = constant->ValueType;
            item.Value = constant->Value;
            return Step::Ok;
        }
        if (const DeclaredIdentity* identity = context_.Tables.FindIdentity(token.Text)) {
            item.ValueType = ValueIdentity;
            item.Value = identity->Id;
            return Step::Ok;
        }
        return Fail(213);
    default: return Fail(205);
    }
    item.Value = token.Text;
    return Step::Ok;
}

bool CScriptInterpreter::RunStatements()
{
    for (;;) {
        ScriptToken token;
        Step step = Next(token, false);
        if (step == Step::Ok) {
            switch (token.Kind) {
            case TokClass: step = ClassStatement(); break;
            case TokConst: step = ConstStatement(); break;
            case TokDeclId: step = DeclIdStatement(); break;
            case TokInclude: step = IncludeStatement(); break;
            case TokDelete: {
                std::u16string name;
                step = Identifier(name, false);
                if (step == Step::Ok && !actions_.DeleteObject(name))
                    step = Step::Failed;
                break;
            }
            case TokObject: case TokRemovable: case TokPersistent: case TokForceRemove:
            case TokIdentifier: case TokIdValue:
                step = ObjectStatement(token, nullptr);
                break;
            default: step = Fail(202);
            }
        }
        if (step == Step::Ended)
            return true;
        if (step == Step::Failed)
            return false;
    }
}

CScriptInterpreter::Step CScriptInterpreter::ClassStatement()
{
    ClassDefinition definition;
    Step step = Identifier(definition.Name, false);
    if (step != Step::Ok)
        return step;
    for (;;) {
        ScriptToken token;
        if ((step = Next(token, true)) != Step::Ok)
            return step;
        if (token.Kind == TokProperty)
            continue;
        if (token.Kind == TokEnd)
            break;
        if (token.Kind == TokOpenParen) {
            definition.Extendable = definition.PersistId = false;
            for (;;) {
                if ((step = Next(token, true)) != Step::Ok)
                    return step;
                if (token.Kind == TokCloseParen)
                    break;
                if (token.Kind == TokExtendable)
                    definition.Extendable = true;
                else if (token.Kind == TokPersistId)
                    definition.PersistId = true;
                else if (token.Kind != TokComma)
                    return Fail(217);
            }
            continue;
        }
        PropertyItem item;
        if (std::int32_t type = TypeOfKeyword(token.Kind); type >= 0) {
            item.DeclaredType = type;
            if ((step = Identifier(item.Name, true)) != Step::Ok)
                return step;
        } else if (token.Kind == TokIdentifier) {
            item.Name = token.Text;
        } else {
            return Fail(203);
        }
        if ((step = Next(token, true)) != Step::Ok)
            return step;
        if (token.Kind == TokEquals) {
            if ((step = Value(item, true)) != Step::Ok)
                return step;
        } else if (token.Kind != TokRequired) {
            return Fail(211);
        }
        definition.Properties.push_back(std::move(item));
    }
    if (context_.IsTestMode())
        context_.Output(u"Define Class " + definition.Name, false);
    context_.Tables.Classes.push_back(std::move(definition));
    SetInterpreterError(context_, 200);
    return Step::Ok;
}

CScriptInterpreter::Step CScriptInterpreter::ConstStatement()
{
    PropertyItem constant;
    ScriptToken token;
    Step step = Next(token, false);
    if (step != Step::Ok)
        return step;
    if (std::int32_t type = TypeOfKeyword(token.Kind); type >= 0) {
        constant.DeclaredType = type;
        if ((step = Identifier(constant.Name, false)) != Step::Ok)
            return step;
    } else if (token.Kind == TokIdentifier) {
        constant.Name = token.Text;
    } else {
        return Fail(212);
    }
    if ((step = Next(token, false)) != Step::Ok)
        return step;
    if (token.Kind != TokEquals)
        return Fail(211);
    if ((step = Value(constant, false)) != Step::Ok)
        return step;
    if (context_.IsTestMode()) {
        context_.Output(u"Define " + std::u16string(DeclaredTypeName(constant.DeclaredType)) + u" Constant " +
                            constant.Name + u" = " + constant.Value,
                        false);
    }
    context_.Tables.Constants.push_back(std::move(constant));
    return Step::Ok;
}

CScriptInterpreter::Step CScriptInterpreter::DeclIdStatement()
{
    DeclaredIdentity identity;
    Step step = Identifier(identity.Name, false);
    if (step != Step::Ok)
        return step;
    ScriptToken token;
    if ((step = Next(token, false)) != Step::Ok)
        return step;
    if (token.Kind == TokAuto)
        identity.Id = Platform::GuidToString16(Platform::NewGuid());
    else if (token.Kind == TokIdValue)
        identity.Id = token.Text;
    else
        return Fail(214);
    context_.Tables.Identities.push_back(std::move(identity));
    return Step::Ok;
}

CScriptInterpreter::Step CScriptInterpreter::IncludeStatement()
{
    ScriptToken token;
    Step step = Next(token, false);
    if (step != Step::Ok)
        return step;
    if (token.Kind != TokStringValue)
        return Fail(206);
    CScriptFile file(context_);
    if (!file.Read(token.Text))
        return Step::Failed;
    CScriptInterpreter included(context_, actions_);
    if (!included.Run(file.Text()))
        return Step::Failed;
    context_.LeaveScript();
    scanner_.RestoreLine();
    return Step::Ok;
}

CScriptInterpreter::Step CScriptInterpreter::ObjectStatement(ScriptToken token, ObjectDescriptor* parent)
{
    const bool inBody = parent != nullptr;
    // Objects nest by recursion: a script nesting them without bound would exhaust the stack.
    constexpr int kDeepestObject = 1000;
    if (objectDepth_ >= kDeepestObject)
        return Fail(210);
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } depth(objectDepth_);
    ObjectDescriptor object;
    bool forceRemove = false;
    Step step = Step::Ok;
    if (IsModifier(token.Kind)) {
        forceRemove = token.Kind == TokForceRemove;
        if ((step = Next(token, inBody)) != Step::Ok)
            return step;
    }
    bool prefixed = false;
    if (token.Kind == TokIdValue) {
        object.Id = token.Text;
        prefixed = true;
    } else if (token.Kind == TokIdentifier && !context_.Tables.FindClass(token.Text)) {
        const DeclaredIdentity* identity = context_.Tables.FindIdentity(token.Text);
        if (!identity)
            return parent ? Fail(210) : Step::Ok; // a stray name at the top level starts nothing
        object.Id = identity->Id;
        prefixed = true;
    }
    if (prefixed) {
        if ((step = Next(token, inBody)) != Step::Ok)
            return step;
        if (token.Kind != TokColon)
            return Fail(215);
        if ((step = Next(token, inBody)) != Step::Ok)
            return step;
        if (IsModifier(token.Kind) || token.Kind == TokProperty) {
            forceRemove = forceRemove || token.Kind == TokForceRemove;
            if ((step = Next(token, inBody)) != Step::Ok)
                return step;
        }
    }
    if (token.Kind == TokIdentifier) {
        object.Class = context_.Tables.FindClass(token.Text);
        if (!object.Class)
            return Fail(210);
    } else if (token.Kind != TokObject) {
        return Fail(210);
    }
    if ((step = Identifier(object.Name, inBody)) != Step::Ok)
        return step;

    if (forceRemove && !actions_.DeleteObject(object.Name))
        return Step::Failed;
    std::u16string className = object.Class ? object.Class->Name : std::u16string();
    if (!actions_.CreateObject(object.Name, object.Class ? &className : nullptr, object.Id))
        return Step::Failed;
    if ((step = ObjectBody(object)) != Step::Ok)
        return step;
    if ((step = FinishObject(object)) != Step::Ok)
        return step;
    if (parent)
        parent->Properties.push_back({object.Name, TypeChild, ValueNone, {}});
    return Step::Ok;
}

CScriptInterpreter::Step CScriptInterpreter::ObjectBody(ObjectDescriptor& object)
{
    for (;;) {
        ScriptToken token;
        Step step = Next(token, true);
        if (step != Step::Ok)
            return step;
        switch (token.Kind) {
        case TokProperty: continue;
        case TokEnd: return Step::Ok;
        case TokObject: case TokRemovable: case TokPersistent: case TokForceRemove: case TokIdValue:
            step = ObjectStatement(token, &object);
            break;
        case TokDelete: {
            std::u16string name;
            step = Identifier(name, true);
            if (step == Step::Ok && !actions_.DeleteObject(name))
                step = Step::Failed;
            break;
        }
        case TokOpenParen:
            for (;;) {
                if ((step = Next(token, true)) != Step::Ok)
                    return step;
                if (token.Kind == TokCloseParen)
                    break;
                if (token.Kind == TokComma)
                    continue;
                if (token.Kind != TokSd)
                    return Fail(218);
                if ((step = Next(token, true)) != Step::Ok)
                    return step;
                if (token.Kind != TokEquals)
                    return Fail(211);
                if ((step = Next(token, true)) != Step::Ok)
                    return step;
                if (token.Kind != TokStringValue)
                    return Fail(206);
                object.SecurityDescriptor = token.Text;
            }
            break;
        default: {
            PropertyItem item;
            if (token.Kind == TokIdentifier &&
                (context_.Tables.FindClass(token.Text) || context_.Tables.FindIdentity(token.Text))) {
                step = ObjectStatement(token, &object);
                break;
            }
            if (std::int32_t type = TypeOfKeyword(token.Kind); type >= 0) {
                item.DeclaredType = type;
                if ((step = Identifier(item.Name, true)) != Step::Ok)
                    return step;
            } else if (token.Kind == TokIdentifier) {
                item.Name = token.Text;
            } else {
                return Fail(202);
            }
            if ((step = Next(token, true)) != Step::Ok)
                return step;
            if (token.Kind != TokEquals)
                return Fail(211);
            if ((step = Value(item, true)) != Step::Ok)
                return step;
            object.Properties.push_back(std::move(item));
        }
        }
        if (step != Step::Ok)
            return step;
    }
}

CScriptInterpreter::Step CScriptInterpreter::FinishObject(ObjectDescriptor& object)
{
    if (object.Class) {
        for (const PropertyItem& definition : object.Class->Properties) {
            PropertyItem* match = nullptr;
            for (PropertyItem& item : object.Properties) {
                if (SameIgnoringCase(item.Name, definition.Name)) {
                    match = &item;
                    break;
                }
            }
            if (!match) {
                if (definition.ValueType == ValueNone)
                    return Fail(220);
                object.Properties.push_back(definition);
            } else if (match->DeclaredType == TypeVariant) {
                match->DeclaredType = definition.DeclaredType;
            } else if (match->DeclaredType != definition.DeclaredType && match->DeclaredType != TypeChild) {
                return Fail(219);
            }
        }
    }
    if (!object.SecurityDescriptor.empty() && !actions_.PutSecurityDescriptor(object.SecurityDescriptor))
        return Step::Failed;
    std::set<std::u16string> seen;
    for (const PropertyItem& item : object.Properties) {
        if (!seen.insert(item.Name).second)
            return Fail(221);
        if (item.DeclaredType != TypeChild && !actions_.PutProperty(item))
            return Step::Failed;
    }
    return actions_.ReleaseObject() ? Step::Ok : Step::Failed;
}

// Every object statement deletes its object by name; what is nested in it then acts on
// nothing, and its end pops it.
bool CScriptInterpreter::RunDeleteMode()
{
    for (;;) {
        ScriptToken token;
        Step step = Next(token, false);
        if (step == Step::Ok) {
            switch (token.Kind) {
            case TokRemovable: case TokProperty: case TokString: case TokInteger: case TokReference:
            case TokForceRemove: case TokConst: case TokDeclId: case TokAuto: case TokDecimal: case TokHex:
            case TokStringValue: case TokEquals:
                break;
            case TokClass: step = ClassStatement(); break;
            case TokObject: {
                std::u16string name;
                step = Identifier(name, false);
                if (step == Step::Ok && !actions_.DeleteAndPush(name))
                    step = Step::Failed;
                break;
            }
            case TokIdentifier: step = DeleteByClass(token.Text, false); break;
            case TokPersistent:
                if ((step = Next(token, false)) != Step::Ok)
                    break;
                if (token.Kind == TokObject) {
                    std::u16string name;
                    step = Identifier(name, false);
                    if (step == Step::Ok && !actions_.OpenObject(name))
                        step = Step::Failed;
                } else if (token.Kind == TokIdentifier) {
                    step = DeleteByClass(token.Text, true);
                } else {
                    step = Fail(209);
                }
                break;
            case TokDelete: {
                std::u16string name;
                step = Identifier(name, false);
                if (step == Step::Ok && !actions_.DeleteObject(name))
                    step = Step::Failed;
                break;
            }
            case TokEnd:
                if (!actions_.ReleaseObject())
                    step = Step::Failed;
                break;
            case TokInclude: step = IncludeStatement(); break;
            default: step = Fail(202);
            }
        }
        if (step == Step::Ended)
            return true;
        if (step == Step::Failed)
            return false;
    }
}

CScriptInterpreter::Step CScriptInterpreter::DeleteByClass(const std::u16string& className, bool open)
{
    // Each definition of that name reads a name of its own, as the table is walked.
    for (const ClassDefinition& definition : context_.Tables.Classes) {
        if (definition.Name != className)
            continue;
        ScriptToken token;
        Step step = Next(token, false);
        if (step != Step::Ok)
            return step;
        if (token.Kind == TokIdentifier && !(open ? actions_.OpenObject(token.Text) : actions_.DeleteAndPush(token.Text)))
            return Step::Failed;
    }
    return Step::Ok;
}

} // namespace KELvo
