// Loads one script file and decodes it into a wide-character text.
#pragma once
#include <string>

namespace KELvo {

class CMergeContext;

// Writes a file status (100 to 104) into the error record; true only for 100.
bool SetFileError(CMergeContext& context, int code);

class CScriptFile {
public:
    explicit CScriptFile(CMergeContext& context) : context_(context) {}

    // Enters the script in the context first, whatever the outcome; the caller leaves it.
    bool Read(const std::u16string& name);
    const std::u16string& Text() const { return text_; }

private:
    CMergeContext& context_;
    std::u16string text_;
};

} // namespace KELvo
