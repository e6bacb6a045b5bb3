#pragma once

#include <QFont>

class QTabWidget;
class QWidget;

namespace kvl {

// The small sans serif that the window's layout was drawn for, or the nearest
// font to it that the machine has: the first of Liberation Sans, Arimo and
// Arial that is installed (all three share its metrics), else the sans serif
// that the system offers in their place.
QFont WindowFont();

// The nearest font on Linux to the fixed-pitch system font.
QFont FixedFont();

// A sans serif wider than those the layout was drawn for would cut the last
// tab captions at the window's edge: shrinks the window's font a pixel at a
// time until the tab row fits its tab widget, down to a readable floor.
void FitWindowFont(QWidget *window, QTabWidget *tabs);

} // namespace kvl
