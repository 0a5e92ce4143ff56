<?xml version="1.0" encoding="UTF-8"?>
<!--
  The prompt assembler's style sheet: turns a prompt definition into a script that defines
  one routine for the prompt, and the two fixed documents into the begin script (helpers
  every prompt script may call) and the end script (which calls the routine of the prompt the
  play list names). The vocabulary is described in Components/PromptComposer/README.md.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text" encoding="UTF-8"/>

  <xsl:variable name="identifierChars">ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_</xsl:variable>
  <xsl:variable name="underscores">________________________________________________________________</xsl:variable>

  <!-- The routine of a prompt: prompt_, the id with every character that cannot stand in a
       name as "_", "_", the locale in decimal with a minus sign as "n". -->
  <xsl:template name="routine-name">
    <xsl:variable name="id" select="string(@id)"/>
    <xsl:text>prompt_</xsl:text>
    <xsl:value-of select="translate($id, translate($id, $identifierChars, ''), $underscores)"/>
    <xsl:text>_</xsl:text>
    <xsl:value-of select="translate(format-number(number(@locale), '0'), '-', 'n')"/>
  </xsl:template>

  <xsl:template name="identifier">
    <xsl:param name="text"/>
    <xsl:value-of select="translate($text, translate($text, $identifierChars, ''), '')"/>
  </xsl:template>

  <!-- Replaces every occurrence of `from` in `text` by `to`. -->
  <xsl:template name="replace">
    <xsl:param name="text"/>
    <xsl:param name="from"/>
    <xsl:param name="to"/>
    <xsl:choose>
      <xsl:when test="contains($text, $from)">
        <xsl:value-of select="substring-before($text, $from)"/>
        <xsl:value-of select="$to"/>
        <xsl:call-template name="replace">
          <xsl:with-param name="text" select="substring-after($text, $from)"/>
          <xsl:with-param name="from" select="$from"/>
          <xsl:with-param name="to" select="$to"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$text"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- A string literal of the definition's language. -->
  <xsl:template name="literal">
    <xsl:param name="text"/>
    <xsl:param name="js"/>
    <xsl:text>"</xsl:text>
    <xsl:choose>
      <xsl:when test="$js">
        <xsl:variable name="noBackslash">
          <xsl:call-template name="replace">
            <xsl:with-param name="text" select="$text"/>
            <xsl:with-param name="from" select="'\'"/>
            <xsl:with-param name="to" select="'\\'"/>
          </xsl:call-template>
        </xsl:variable>
        <xsl:variable name="noQuote">
          <xsl:call-template name="replace">
            <xsl:with-param name="text" select="$noBackslash"/>
            <xsl:with-param name="from" select="'&quot;'"/>
            <xsl:with-param name="to" select="'\&quot;'"/>
          </xsl:call-template>
        </xsl:variable>
        <xsl:value-of select="translate($noQuote, '&#10;&#13;', '  ')"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:variable name="noQuote">
          <xsl:call-template name="replace">
            <xsl:with-param name="text" select="$text"/>
            <xsl:with-param name="from" select="'&quot;'"/>
            <xsl:with-param name="to" select="'&quot;&quot;'"/>
          </xsl:call-template>
        </xsl:variable>
        <xsl:value-of select="translate($noQuote, '&#10;&#13;', '  ')"/>
      </xsl:otherwise>
    </xsl:choose>
    <xsl:text>"</xsl:text>
  </xsl:template>

  <!-- A prompt definition: one routine in the definition's language, taking the play list. -->
  <xsl:template match="/prompt">
    <xsl:variable name="js" select="@language = 'JScript' or @language = 'JavaScript'"/>
    <xsl:choose>
      <xsl:when test="$js">
        <xsl:text>function </xsl:text><xsl:call-template name="routine-name"/><xsl:text>(playList) {&#10;</xsl:text>
        <xsl:apply-templates select="*"><xsl:with-param name="js" select="true()"/></xsl:apply-templates>
        <xsl:text>}&#10;</xsl:text>
      </xsl:when>
      <xsl:otherwise>
        <xsl:text>Sub </xsl:text><xsl:call-template name="routine-name"/><xsl:text>(playList)&#10;</xsl:text>
        <xsl:apply-templates select="*"><xsl:with-param name="js" select="false()"/></xsl:apply-templates>
        <xsl:text>End Sub&#10;</xsl:text>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- <play>entry</play>: the entry as written. -->
  <xsl:template match="play">
    <xsl:param name="js"/>
    <xsl:text>Prompt.Add</xsl:text>
    <xsl:if test="$js"><xsl:text>(</xsl:text></xsl:if>
    <xsl:if test="not($js)"><xsl:text> </xsl:text></xsl:if>
    <xsl:call-template name="literal">
      <xsl:with-param name="text" select="string(.)"/>
      <xsl:with-param name="js" select="$js"/>
    </xsl:call-template>
    <xsl:if test="$js"><xsl:text>);</xsl:text></xsl:if>
    <xsl:text>&#10;</xsl:text>
  </xsl:template>

  <!-- <param name="X"/>: the entry is the member X of the caller's Params. -->
  <xsl:template match="param">
    <xsl:param name="js"/>
    <xsl:variable name="member">
      <xsl:call-template name="identifier"><xsl:with-param name="text" select="string(@name)"/></xsl:call-template>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="$js"><xsl:text>Prompt.Add(String(Params.</xsl:text><xsl:value-of select="$member"/><xsl:text>));&#10;</xsl:text></xsl:when>
      <xsl:otherwise><xsl:text>Prompt.Add CStr(Params.</xsl:text><xsl:value-of select="$member"/><xsl:text>)&#10;</xsl:text></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- <digits name="X"/>: one entry "digits/N.wav" per digit of the member X of Params,
       through the begin script's AddDigits. -->
  <xsl:template match="digits">
    <xsl:param name="js"/>
    <xsl:variable name="member">
      <xsl:call-template name="identifier"><xsl:with-param name="text" select="string(@name)"/></xsl:call-template>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="$js"><xsl:text>AddDigits(Params.</xsl:text><xsl:value-of select="$member"/><xsl:text>);&#10;</xsl:text></xsl:when>
      <xsl:otherwise><xsl:text>AddDigits Params.</xsl:text><xsl:value-of select="$member"/><xsl:text>&#10;</xsl:text></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- <script>code</script>: code of the definition's language, run where it stands. -->
  <xsl:template match="script">
    <xsl:value-of select="string(.)"/>
    <xsl:text>&#10;</xsl:text>
  </xsl:template>

  <xsl:template match="*"/>

  <xsl:template match="/begin_script">
    <xsl:text>function AddDigits(text) {
    text = String(text);
    for (var i = 0; i &lt; text.length; ++i) {
        var c = text.charAt(i);
        if (c &gt;= "0" &amp;&amp; c &lt;= "9") Prompt.Add("digits/" + c + ".wav");
    }
}
</xsl:text>
  </xsl:template>

  <xsl:template match="/end_script">
    <xsl:text>(function () {
    var id = String(Prompt.ID), name = "prompt_";
    for (var i = 0; i &lt; id.length; ++i) {
        var c = id.charAt(i);
        name += /[A-Za-z0-9_]/.test(c) ? c : "_";
    }
    name += "_" + String(Prompt.Language).replace("-", "n");
    // Routines take the play list: a routine of another script without arguments would be
    // run by merely reading its name.
    var global = (function () { return this; })();
    if (name in global) global[name](Prompt);
})();
</xsl:text>
  </xsl:template>
</xsl:stylesheet>
