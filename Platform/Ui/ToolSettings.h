// A desktop tool's settings for the user running it: text values by program, section and
// name, kept in the current user's hive of the settings store under
// Software\VORQUEN\Kelvo Communications Suite\Tools\<program>\<section>, and the twips the
// tools measure positions in, converted at the screen's logical dots per inch.
#pragma once
#include <QString>

namespace Platform::Ui {

class CToolSettings {
public:
    CToolSettings(QString program, QString section) : program_(std::move(program)), section_(std::move(section)) {}

    // The key's path below the user's hive.
    QString KeyPath() const;
    // The stored text, or fallback when the value (or the key) is missing or not a string.
    QString Get(const QString& name, const QString& fallback) const;
    // Stores the text, creating the key; false when the store refuses.
    bool Save(const QString& name, const QString& text) const;

private:
    QString program_;
    QString section_;
};

// Twips (1/1440 inch) and the screen's logical pixels; without a screen 96 dots per inch.
double LogicalDotsPerInch();
int TwipsToPixels(double twips);
double PixelsToTwips(int pixels);

} // namespace Platform::Ui
