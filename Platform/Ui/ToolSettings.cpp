/*
 * Reads and writes text values under one key per program and section, and converts between twips
 * and pixels. The key is opened anew for each call, so no handle or value is kept between them.
 */
#include "Platform/Ui/ToolSettings.h"

#include "Platform/Registry/Key.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <string>

namespace Platform::Ui {

namespace Reg = Platform::Registry;

QString CToolSettings::KeyPath() const
{
    return QStringLiteral("Software\\VORQUEN\\Kelvo Communications Suite\\Tools\\") + program_ + u'\\' + section_;
}

QString CToolSettings::Get(const QString& name, const QString& fallback) const
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::CurrentUser).Open(KeyPath().toStdString(), key, Reg::KEY_READ) != 0)
        return fallback;
    std::string text;
    if (key.QueryString(name.toStdString(), text) != 0) return fallback;
    return QString::fromStdString(text);
}

bool CToolSettings::Save(const QString& name, const QString& text) const
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::CurrentUser).Create(KeyPath().toStdString(), key) != 0) return false;
    return key.SetString(name.toStdString(), text.toStdString()) == 0;
}

double LogicalDotsPerInch()
{
    // primaryScreen() needs a GUI application; a console program, or none at all, gets the 96
    // below.
    const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                ? QGuiApplication::primaryScreen()
                                : nullptr;
    const double dpi = screen ? screen->logicalDotsPerInch() : 0.0;
    return dpi > 0 ? dpi : 96.0;
}

// At 96 dots per inch a pixel is 15 twips: 100 twips make 6.67, rounded to 7 pixels, which convert
// back to 105.
int TwipsToPixels(double twips) { return static_cast<int>(std::lround(twips * LogicalDotsPerInch() / 1440.0)); }

double PixelsToTwips(int pixels) { return pixels * 1440.0 / LogicalDotsPerInch(); }

} // namespace Platform::Ui
