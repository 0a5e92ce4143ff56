// The error stylesheet, one per language. Every line break of the output is written as a
// character reference, so the stylesheet's own layout never reaches the text.
#include "Components/Mmc/QueueConsole/ErrorText.h"

namespace KELvo::QueueConsole {

namespace {

constexpr char16_t kEnglish[] = uR"xsl(<?xml version="1.0" encoding="UTF-16"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text"/>
  <xsl:template match="/"><xsl:apply-templates/></xsl:template>
  <xsl:template match="Changes"><xsl:apply-templates/></xsl:template>
  <xsl:template match="Changes/Node" priority="2">
    <xsl:variable name="operation" select="@Name"/>
    <xsl:for-each select="Node">
      <xsl:choose>
        <xsl:when test="$operation = 'NW'"><xsl:text>Failed to change new workstation's parameter.</xsl:text></xsl:when>
        <xsl:when test="$operation = 'Q'"><xsl:text>Failed to change queue's parameter. </xsl:text></xsl:when>
        <xsl:otherwise><xsl:text>Operation </xsl:text><xsl:value-of select="$operation"/><xsl:text>.</xsl:text></xsl:otherwise>
      </xsl:choose>
      <xsl:text>&#13;&#10;Name: </xsl:text><xsl:value-of select="@Name"/>
      <xsl:for-each select="Int">
        <xsl:text>&#13;&#10;Parameter: </xsl:text>
        <xsl:choose>
          <xsl:when test="@Name = 'AgID'"><xsl:text>Queue Algorithm</xsl:text></xsl:when>
          <xsl:otherwise><xsl:value-of select="@Name"/></xsl:otherwise>
        </xsl:choose>
        <xsl:text>&#13;&#10;Error: </xsl:text><xsl:value-of select="."/><xsl:text>.&#13;&#10;</xsl:text>
      </xsl:for-each>
    </xsl:for-each>
    <xsl:for-each select="Int">
      <xsl:choose>
        <xsl:when test="$operation = 'NW'"><xsl:text>Failed to add new workstation. </xsl:text></xsl:when>
        <xsl:when test="$operation = 'Q'"><xsl:text>Failed to change queue's parameter. </xsl:text></xsl:when>
        <xsl:otherwise><xsl:text>Operation </xsl:text><xsl:value-of select="$operation"/><xsl:text>.</xsl:text></xsl:otherwise>
      </xsl:choose>
      <xsl:text>&#13;&#10;Name: </xsl:text><xsl:value-of select="@Name"/>
      <xsl:text>&#13;&#10;Error: </xsl:text><xsl:value-of select="."/><xsl:text>.&#13;&#10;</xsl:text>
    </xsl:for-each>
  </xsl:template>
  <xsl:template match="Changes/*" priority="1"/>
  <xsl:template match="text()"/>
</xsl:stylesheet>
)xsl";

constexpr char16_t kRussian[] = uR"xsl(<?xml version="1.0" encoding="UTF-16"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text"/>
  <xsl:template match="/"><xsl:apply-templates/></xsl:template>
  <xsl:template match="Changes"><xsl:apply-templates/></xsl:template>
  <xsl:template match="Changes/Node" priority="2">
    <xsl:variable name="operation" select="@Name"/>
    <xsl:for-each select="Node">
      <xsl:choose>
        <xsl:when test="$operation = 'NW'"><xsl:text>Не удалось изменить параметр новой рабочей станции.</xsl:text></xsl:when>
        <xsl:when test="$operation = 'Q'"><xsl:text>Не удалось изменить параметр очереди. </xsl:text></xsl:when>
        <xsl:otherwise><xsl:text>Операция </xsl:text><xsl:value-of select="$operation"/><xsl:text>.</xsl:text></xsl:otherwise>
      </xsl:choose>
      <xsl:text>&#13;&#10;Имя: </xsl:text><xsl:value-of select="@Name"/>
      <xsl:for-each select="Int">
        <xsl:text>&#13;&#10;Параметр: </xsl:text>
        <xsl:choose>
          <xsl:when test="@Name = 'AgID'"><xsl:text>Алгоритм очереди</xsl:text></xsl:when>
          <xsl:otherwise><xsl:value-of select="@Name"/></xsl:otherwise>
        </xsl:choose>
        <xsl:text>&#13;&#10;Ошибка: </xsl:text><xsl:value-of select="."/><xsl:text>.&#13;&#10;</xsl:text>
      </xsl:for-each>
    </xsl:for-each>
    <xsl:for-each select="Int">
      <xsl:choose>
        <xsl:when test="$operation = 'NW'"><xsl:text>Не удалось добавить новую рабочую станцию. </xsl:text></xsl:when>
        <xsl:when test="$operation = 'Q'"><xsl:text>Не удалось изменить параметр очереди. </xsl:text></xsl:when>
        <xsl:otherwise><xsl:text>Операция </xsl:text><xsl:value-of select="$operation"/><xsl:text>.</xsl:text></xsl:otherwise>
      </xsl:choose>
      <xsl:text>&#13;&#10;Имя: </xsl:text><xsl:value-of select="@Name"/>
      <xsl:text>&#13;&#10;Ошибка: </xsl:text><xsl:value-of select="."/><xsl:text>.&#13;&#10;</xsl:text>
    </xsl:for-each>
  </xsl:template>
  <xsl:template match="Changes/*" priority="1"/>
  <xsl:template match="text()"/>
</xsl:stylesheet>
)xsl";

} // namespace

std::u16string_view ErrorStylesheet(Platform::EventLog::LANGID language)
{
    return language == Platform::EventLog::LANG_RUSSIAN ? std::u16string_view(kRussian) : std::u16string_view(kEnglish);
}

} // namespace KELvo::QueueConsole
