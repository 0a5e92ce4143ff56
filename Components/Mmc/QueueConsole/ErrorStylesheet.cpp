// The error stylesheet, one per language: one template with the language's texts of the
// string table put in.
// Every line break of the output is written as a character reference, so the stylesheet's
// own layout never reaches the text.
#include "Components/Mmc/QueueConsole/ErrorText.h"

#include "Components/Mmc/QueueConsole/QueueConsoleStrings.h"


namespace KELvo::QueueConsole {

namespace {

// A Node directly under Changes names an operation and takes the priority 2 template; priority 1
// drops the other children and the text() rule drops stray text. A Node inside the operation is an
// object that prints a parameter and error for each Int; an Int directly inside it is an object
// with a single error. So Q holding Node X with Int AgID of 5 prints the CHANGE_QUEUE text, X, the
// QUEUE_ALGORITHM text and 5.
constexpr char16_t kTemplate[] = uR"xsl(<?xml version="1.0" encoding="UTF-16"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text"/>
  <xsl:template match="/"><xsl:apply-templates/></xsl:template>
  <xsl:template match="Changes"><xsl:apply-templates/></xsl:template>
  <xsl:template match="Changes/Node" priority="2">
    <xsl:variable name="operation" select="@Name"/>
    <xsl:for-each select="Node">
      <xsl:choose>
        <xsl:when test="$operation = 'NW'"><xsl:text>@CHANGE_WORKSTATION@</xsl:text></xsl:when>
        <xsl:when test="$operation = 'Q'"><xsl:text>@CHANGE_QUEUE@</xsl:text></xsl:when>
        <xsl:otherwise><xsl:text>@OPERATION@</xsl:text><xsl:value-of select="$operation"/><xsl:text>.</xsl:text></xsl:otherwise>
      </xsl:choose>
      <xsl:text>&#13;&#10;@NAME@</xsl:text><xsl:value-of select="@Name"/>
      <xsl:for-each select="Int">
        <xsl:text>&#13;&#10;@PARAMETER@</xsl:text>
        <xsl:choose>
          <xsl:when test="@Name = 'AgID'"><xsl:text>@QUEUE_ALGORITHM@</xsl:text></xsl:when>
          <xsl:otherwise><xsl:value-of select="@Name"/></xsl:otherwise>
        </xsl:choose>
        <xsl:text>&#13;&#10;@ERROR@</xsl:text><xsl:value-of select="."/><xsl:text>.&#13;&#10;</xsl:text>
      </xsl:for-each>
    </xsl:for-each>
    <xsl:for-each select="Int">
      <xsl:choose>
        <xsl:when test="$operation = 'NW'"><xsl:text>@ADD_WORKSTATION@</xsl:text></xsl:when>
        <xsl:when test="$operation = 'Q'"><xsl:text>@CHANGE_QUEUE@</xsl:text></xsl:when>
        <xsl:otherwise><xsl:text>@OPERATION@</xsl:text><xsl:value-of select="$operation"/><xsl:text>.</xsl:text></xsl:otherwise>
      </xsl:choose>
      <xsl:text>&#13;&#10;@NAME@</xsl:text><xsl:value-of select="@Name"/>
      <xsl:text>&#13;&#10;@ERROR@</xsl:text><xsl:value-of select="."/><xsl:text>.&#13;&#10;</xsl:text>
    </xsl:for-each>
  </xsl:template>
  <xsl:template match="Changes/*" priority="1"/>
  <xsl:template match="text()"/>
</xsl:stylesheet>
)xsl";

// The marks of the template and the strings that stand in their place.
struct Mark {
    std::u16string_view mark;
    unsigned stringId;
};
// Matching is case-sensitive, so the XPath attribute @Name is not taken for the mark @NAME@. A new
// mark in the template needs a row here, or it is printed as it stands.
constexpr Mark kMarks[] = {
    {u"@CHANGE_WORKSTATION@", IDS_XSL_CHANGE_WORKSTATION}, {u"@ADD_WORKSTATION@", IDS_XSL_ADD_WORKSTATION},
    {u"@CHANGE_QUEUE@", IDS_XSL_CHANGE_QUEUE},             {u"@OPERATION@", IDS_XSL_OPERATION},
    {u"@NAME@", IDS_XSL_NAME},                             {u"@PARAMETER@", IDS_XSL_PARAMETER},
    {u"@QUEUE_ALGORITHM@", IDS_XSL_QUEUE_ALGORITHM},       {u"@ERROR@", IDS_XSL_ERROR},
};

std::u16string Stylesheet(Platform::EventLog::LANGID language)
{
    std::u16string sheet(kTemplate);
    for (const Mark& m : kMarks) {
        // The text goes in unescaped, so it has to be valid XML character data: a bare & would
        // leave the stylesheet ill-formed. A string that is not found comes back empty and just
        // removes the mark.
        const std::u16string text = ConsoleText(m.stringId, language);
        // Each search starts again at the front, so the loop ends only if the text put in does not
        // contain its own mark.
        for (std::size_t at; (at = sheet.find(m.mark)) != std::u16string::npos;)
            sheet.replace(at, m.mark.size(), text);
    }
    return sheet;
}

} // namespace

std::u16string_view ErrorStylesheet(Platform::EventLog::LANGID language)
{
    // Both sheets are built on the first call and kept, so the returned views stay valid. A
    // language other than Russian gets English.
    static const std::u16string english = Stylesheet(Platform::EventLog::LANG_ENGLISH_US);
    static const std::u16string russian = Stylesheet(Platform::EventLog::LANG_RUSSIAN);
    return language == Platform::EventLog::LANG_RUSSIAN ? std::u16string_view(russian) : std::u16string_view(english);
}

} // namespace KELvo::QueueConsole
