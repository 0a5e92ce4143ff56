// Console documents: UTF-8 XML, root kelvo-console-document version="1"; per snap-in its
// class, its place (stand-alone with its order, or an extension under node types) and its
// stream in base64, byte for byte as its Save wrote it; per view the selected scope node
// as its path of display names, and the window's geometry.
#pragma once
#include "Platform/Com/Guid.h"

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QStringList>

#include <vector>

namespace Platform::Ui {

struct DocumentSnapin {
    CLSID clsid = GUID_NULL;
    // Extensions are placed by node type, stand-alone snap-ins by order.
    bool extension = false;
    int order = 0;
    std::vector<GUID> extends;
    QByteArray stream;
};

struct DocumentView {
    QStringList selected;
    QRect geometry;
};

struct ConsoleDocument {
    std::vector<DocumentSnapin> snapins;
    std::vector<DocumentView> views;
};

// The version this console reads and writes.
inline constexpr int kConsoleDocumentVersion = 1;

// False with a message naming the fault for malformed XML, another root or version, a
// class or node type that is no GUID, or a stream that is no base64; then document is
// left empty.
bool ReadConsoleDocument(const QByteArray& xml, ConsoleDocument* document, QString* error);
QByteArray WriteConsoleDocument(const ConsoleDocument& document);

} // namespace Platform::Ui
