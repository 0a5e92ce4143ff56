// What the explorer's windows share: their texts from the program's string table, in the
// language chosen for it, and controls placed where their forms put them, in twips.
#pragma once
#include <QString>

class QWidget;

namespace KELvo::SettingsExplorer {

// The string-table entry; empty when there is none.
QString Text(unsigned id);
// The program's name, the title of its message boxes.
QString AppTitle();

// Places a control at left, top (twips); with a width and height also sizes it, else it
// takes the size its text needs.
void Place(QWidget* control, int left, int top, int width = -1, int height = -1);
// A control of the form: named as the form names it, with its caption, placed (twips).
template <class Control>
Control* MakeControl(QWidget* form, const char* name, const QString& caption, int left, int top, int width = -1,
                     int height = -1)
{
    auto* control = new Control(caption, form);
    control->setObjectName(QString::fromLatin1(name));
    Place(control, left, top, width, height);
    return control;
}

// Gives a window a client area of width x height twips.
void SizeClient(QWidget* window, int width, int height);

} // namespace KELvo::SettingsExplorer
