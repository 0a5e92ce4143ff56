// Runs one script text: declarations go into the context's tables, object statements become
// store actions in the order the store must see them.
#pragma once
#include "Components/Configuration/SettingsMerger/ScriptScanner.h"
#include "Components/Configuration/SettingsMerger/ScriptTables.h"

#include <string>

namespace KELvo {

class CMergeContext;
class IMergeActions;

// Writes an interpreter status (200 to 221) into the error record; true only for 200.
bool SetInterpreterError(CMergeContext& context, int code);

class CScriptInterpreter {
public:
    CScriptInterpreter(CMergeContext& context, IMergeActions& actions);

    // True when the text was merged; otherwise the error record says why.
    bool Run(const std::u16string& text);

private:
    enum class Step { Ok, Ended, Failed };
    struct ObjectDescriptor;

    Step Next(ScriptToken& token, bool inBody);
    Step Fail(int code);
    Step Identifier(std::u16string& name, bool inBody);
    Step Value(PropertyItem& item, bool inBody);
    Step ClassStatement();
    Step ConstStatement();
    Step DeclIdStatement();
    Step IncludeStatement();
    Step ObjectStatement(ScriptToken first, ObjectDescriptor* parent);
    Step ObjectBody(ObjectDescriptor& object);
    Step FinishObject(ObjectDescriptor& object);
    bool RunStatements();
    bool RunDeleteMode();
    Step DeleteByClass(const std::u16string& className, bool open);

    CMergeContext& context_;
    IMergeActions& actions_;
    std::u16string text_;
    CScriptScanner scanner_;
    int objectDepth_ = 0;
};

} // namespace KELvo
