// Script packages read into the element their job is taken from: the lenient reader's element
// tree, lines and error texts, the strict reader behind the upper-case declaration, and the
// choice of the job.
#include "Components/ServiceBlocks/ScriptHost/PackageReader.h"

#include "Platform/Com/Bstr.h"
#include "Platform/Com/ErrorInfo.h"

#include <gtest/gtest.h>

namespace KELvo::ScriptHost {
namespace {

using namespace Platform;

using Platform::Bstr;

// "name a=v @line 'text' [child; child]"; the line and text only when there are some.
std::string Describe(const XmlElement& e)
{
    // Writes an element and, by calling itself, all those below it on one line, so a whole tree
    // can be compared as a single string. Attributes are elements too, but only their name and
    // text are shown.
    std::string s = Bstr(e.name).Utf8();
    for (const XmlElement& a : e.attributes) s += " " + Bstr(a.name).Utf8() + "=" + Bstr(a.text).Utf8();
    // The line is 0 in a strictly read tree and for an element without content, such as <job
    // id="first"/>; both print no line.
    if (e.line) s += " @" + std::to_string(e.line);
    if (!e.text.empty()) s += " '" + Bstr(e.text).Utf8() + "'";
    if (!e.children.empty()) {
        s += " [";
        for (std::size_t i = 0; i < e.children.size(); ++i) s += (i ? "; " : "") + Describe(e.children[i]);
        s += "]";
    }
    return s;
}

// The job a package's text gives, prefixed "strict " when the document reader read it, or
// "error: " and the failure's text.
std::string JobFrom(const std::u16string& text)
{
    // Reading the package and choosing its job are both inside the try, since either can be what
    // refuses a text.
    try {
        const PackageText package = ReadPackage(text);
        return (package.strict ? "strict " : "") + Describe(JobOf(package.root));
    } catch (const Platform::ComError& e) {
        // An expectation rather than an assertion: a wrong code is reported and the text is still
        // returned for the table to compare.
        EXPECT_EQ(e.Error(), E_FAIL);
        return "error: " + e.Description().Utf8();
    }
}

TEST(PackageReaderTest, ReadsPackagesAsTheFormatSays)
{
    // Shared by the cases that differ in cause but must end in the same message, among them two
    // roots and a package without a job.
    const std::string unexpected = "error: Unexpected tag - only one 'job' or 'package' tag is allowed at the root";
    struct Case {
        const char* name;
        std::u16string text;
        std::string expected;
    };
    const Case cases[] = {
        {"a job", u"<job id=\"j1\">\n<script language=\"VBScript\">\n  x = 1\n</script>\n<resource id=\"r\">Hello</resource>\n</job>\n",
         "job id=j1 @2 [script language=VBScript @3 'x = 1'; resource id=r @5 'Hello']"},
        {"script code and other elements stay text",
         u"<job>\n<script>if (a < b) { c = \"</b>\"; }</script>\n<description>A <b>bold</b> job</description>\n</job>",
         "job @2 [script @2 'if (a < b) { c = \"</b>\"; }'; description @3 'A <b>bold</b> job']"},
        {"lines count from the start of the package", u"<job>\n" + std::u16string(10, u'\n') + u"<script>x = 1\n</script>\n</job>",
         "job @12 [script @12 'x = 1']"},
        {"attributes", u"<job><object id=o1 progid=\"A.B\" events = \"Yes\" global flag x=\"1\" bad=\"unclosed/></job>",
         "job @1 [object id=o1 progid=A.B events=Yes global=1]"},
        {"single quotes are part of the value", u"<job><script language='VBScript'>x</script></job>",
         "job @1 [script language='VBScript' @1 'x']"},
        {"a package's first job", u"<package>\n<description>two jobs</description>\n<job id=\"first\"/>\n<job id=\"second\"/>\n</package>",
         "job id=first"},
        {"text after the root", u"<job id=\"a\"/>\ntrailing text", "job id=a"},
        {"the upper-case declaration reads strictly",
         u"<?XML version=\"1.0\"?>\n<package><job id=\"j\"><script language=\"VBScript\">x = 1 &lt; 2</script></job></package>",
         "strict job id=j 'x = 1 < 2' [script language=VBScript 'x = 1 < 2' [#text 'x = 1 < 2']]"},
        // Failures.
        {"a lower-case declaration is an element", u"<?xml version=\"1.0\"?>\n<package><job/></package>", unexpected},
        {"two roots", u"<job/>\n<job/>", unexpected},
        {"no tag", u"just text", unexpected},
        {"a package without a job", u"<package><description/></package>", unexpected},
        {"a comment in a job", u"<job>\n<!-- note -->\n<script>x</script>\n</job>", "error: The tag was not closed.\nLine: 2"},
        {"an unexpected end tag", u"<job>\n</script>\n</job>", "error: End tag was not expected.\nLine: 2"},
        {"a job never closed", u"<job>\n<script language=\"JScript\"\n", "error: The tag was not closed.\nLine: 1"},
        {"a tag without its >", u"\n<job", "error: Element was not closed.\nLine: 2"},
        {"an end tag without its > inside", u"<job>\n<script>x</script\n</job", "error: Element was not closed.\nLine: 2"},
        {"an end tag without its > at the top", u"<job>x</job", "error: Assertion failed - szParsePos !=NULL"},
        {"an empty name", u"<job>< x></job>", "error: Name of tag is empty.\nLine: 1"},
        {"deep nesting", std::u16string(u"<x>") + [] { std::u16string s; for (int i = 0; i < 300; ++i) s += u"<a>"; return s; }() + u"</a></x>",
         "error: Elements are nested too deeply.\nLine: 1"},
        {"a strict document in error", u"<?XML version=\"1.0\"?><job><script></job>", "error: Cannot load script from this XML file"},
        {"a strict document without a job", u"<?XML version=\"1.0\"?><package/>", "error: Cannot load script from this XML file"},
    };
    // A case that fails to load comes back as a string, so the loop goes on through the whole
    // table and the name tells which case differs.
    for (const Case& c : cases) EXPECT_EQ(JobFrom(c.text), c.expected) << c.name;
}

} // namespace
} // namespace KELvo::ScriptHost
