/*
 * Turns a console document into XML and back. Reading goes through a pull parser: the root and its
 * version are checked first, then ReadSnapin and ReadView each consume one element and leave the
 * parser at its end. The first fault stops the reading, and its text travels up through the error
 * strings. Writing emits the same elements and attributes, so the two directions must be changed
 * together.
 */
#include "Platform/Ui/Console/ConsoleDocument.h"

#include "Platform/Ui/Console/ConsoleTexts.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace Platform::Ui {

namespace {

constexpr auto kRoot = QLatin1StringView("kelvo-console-document");

bool ParseGuid(const QString& text, GUID* out) { return SUCCEEDED(GuidFromString(text.toStdString(), out)); }

QString GuidText(const GUID& g) { return QString::fromStdString(GuidToString(g)); }

// On failure the parser is left in the middle of the element. That is harmless because the caller
// stops its loop as soon as the error text is set.
bool ReadSnapin(QXmlStreamReader& xml, DocumentSnapin* snapin, QString* error)
{
    const auto attributes = xml.attributes();
    if (!ParseGuid(attributes.value("class").toString(), &snapin->clsid)) {
        *error = ConsoleText(IDS_DOCUMENT_CLASS_NOT_GUID);
        return false;
    }
    const auto place = attributes.value("place");
    if (place == QLatin1StringView("standalone")) {
        bool ok = false;
        snapin->order = attributes.value("order").toInt(&ok);
        // A missing order fails the conversion just as text that is no number does, so a
        // stand-alone snap-in must have one.
        if (!ok || snapin->order < 0) {
            *error = ConsoleText(IDS_DOCUMENT_NO_ORDER);
            return false;
        }
    } else if (place == QLatin1StringView("extension")) {
        snapin->extension = true;
    } else {
        *error = ConsoleText(IDS_DOCUMENT_NO_PLACE);
        return false;
    }
    while (xml.readNextStartElement()) {
        // In a stand-alone snap-in this element falls through to the last branch and is skipped
        // like an unknown one.
        if (xml.name() == QLatin1StringView("extends") && snapin->extension) {
            GUID nodeType;
            if (!ParseGuid(xml.readElementText(), &nodeType)) {
                *error = ConsoleText(IDS_DOCUMENT_NODE_TYPE_NOT_GUID);
                return false;
            }
            snapin->extends.push_back(nodeType);
        } else if (xml.name() == QLatin1StringView("stream")) {
            const QByteArray text = xml.readElementText().toLatin1();
            // Strict decoding rejects the stream at the first bad character; lenient decoding
            // would drop it and hand the snap-in altered bytes.
            auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) {
                *error = ConsoleText(IDS_DOCUMENT_STREAM_NOT_BASE64);
                return false;
            }
            snapin->stream = *decoded;
        } else {
            xml.skipCurrentElement();
        }
    }
    return true;
}

// Cannot fail: toInt gives 0 for a missing or unreadable attribute, so the geometry is then partly
// or wholly zero.
bool ReadView(QXmlStreamReader& xml, DocumentView* view)
{
    const auto a = xml.attributes();
    view->geometry = QRect(a.value("x").toInt(), a.value("y").toInt(), a.value("width").toInt(), a.value("height").toInt());
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1StringView("node")) view->selected.push_back(xml.readElementText());
        else xml.skipCurrentElement();
    }
    return true;
}

} // namespace

bool ReadConsoleDocument(const QByteArray& text, ConsoleDocument* document, QString* error)
{
    *document = {};
    QString fault;
    QXmlStreamReader xml(text);
    // Filled separately and moved to the caller at the very end, so a fault halfway through never
    // exposes a partial document.
    ConsoleDocument read;
    if (!xml.readNextStartElement()) {
        fault = ConsoleText(IDS_DOCUMENT_NOT_XML);
    } else if (xml.name() != kRoot) {
        fault = ConsoleText(IDS_DOCUMENT_NOT_CONSOLE);
    } else if (xml.attributes().value("version") != QString::number(kConsoleDocumentVersion)) {
        fault = ConsoleText(IDS_DOCUMENT_OTHER_VERSION)
                    .arg(xml.attributes().value("version").toString())
                    .arg(kConsoleDocumentVersion);
    } else {
        // The loop also ends when the XML itself is broken, with fault still empty. The check
        // after it picks that error up.
        while (fault.isEmpty() && xml.readNextStartElement()) {
            if (xml.name() == QLatin1StringView("snapin")) {
                DocumentSnapin snapin;
                if (ReadSnapin(xml, &snapin, &fault)) read.snapins.push_back(std::move(snapin));
            } else if (xml.name() == QLatin1StringView("view")) {
                DocumentView view;
                ReadView(xml, &view);
                read.views.push_back(std::move(view));
            } else {
                xml.skipCurrentElement();
            }
        }
    }
    if (fault.isEmpty()) {
        // Whatever follows the root must still be well-formed.
        while (!xml.atEnd()) xml.readNext();
        // Names the line where the parser stopped, both for a break inside the root and for one
        // after it.
        if (xml.hasError()) fault = ConsoleText(IDS_DOCUMENT_MALFORMED).arg(xml.lineNumber()).arg(xml.errorString());
    }
    if (!fault.isEmpty()) {
        if (error) *error = fault;
        return false;
    }
    *document = std::move(read);
    return true;
}

QByteArray WriteConsoleDocument(const ConsoleDocument& document)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    // The added white space lies between elements, where the reader's search for the next start
    // element passes over it. Text inside stream and node is not touched.
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(kRoot);
    xml.writeAttribute("version", QString::number(kConsoleDocumentVersion));
    for (const DocumentSnapin& s : document.snapins) {
        xml.writeStartElement("snapin");
        xml.writeAttribute("class", GuidText(s.clsid));
        xml.writeAttribute("place", s.extension ? "extension" : "standalone");
        if (!s.extension) xml.writeAttribute("order", QString::number(s.order));
        for (const GUID& g : s.extends) xml.writeTextElement("extends", GuidText(g));
        // Written even when the stream is empty, which reads back as an empty stream.
        xml.writeTextElement("stream", QString::fromLatin1(s.stream.toBase64()));
        xml.writeEndElement();
    }
    for (const DocumentView& v : document.views) {
        xml.writeStartElement("view");
        xml.writeAttribute("x", QString::number(v.geometry.x()));
        xml.writeAttribute("y", QString::number(v.geometry.y()));
        xml.writeAttribute("width", QString::number(v.geometry.width()));
        xml.writeAttribute("height", QString::number(v.geometry.height()));
        for (const QString& node : v.selected) xml.writeTextElement("node", node);
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

} // namespace Platform::Ui
