<?xml version="1.0" encoding="UTF-8"?>
<!-- The tests' style sheet: a definition's text is its script as it stands; the begin script
     defines a helper, the end script notes that it ran. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text" encoding="UTF-8"/>
  <xsl:template match="/prompt"><xsl:value-of select="string(.)"/></xsl:template>
  <xsl:template match="/begin_script">function FromBegin(x) { return "begin:" + x; }</xsl:template>
  <xsl:template match="/end_script">Params.ended = "yes";</xsl:template>
</xsl:stylesheet>
