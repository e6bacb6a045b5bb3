/*
 * Chooses the fonts of the window and of its fixed-pitch boxes, and shrinks the window's font when
 * the tab captions need more room than the tab widget has.
 */
#include "ui/fonts.h"

#include <QFontInfo>
#include <QStringList>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

namespace kvl {
namespace {

constexpr int WindowPixelSize = 11;
constexpr int SmallestPixelSize = 8;

bool tabRowFits(const QTabWidget *tabs)
{
    return tabs->tabBar()->sizeHint().width() <= tabs->width();
}

} // namespace

QFont WindowFont()
{
    QFont font;
    font.setFamilies(
        {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(WindowPixelSize);
    return font;
}

QFont FixedFont()
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(12);
    return font;
}

void FitWindowFont(QWidget *window, QTabWidget *tabs)
{
    if (tabRowFits(tabs))
        return;
    // Each size is tried on the tab bar alone; the window, with all its
    // controls, takes the font once.
    QTabBar *bar = tabs->tabBar();
    QFont font = window->font();
    // QFontInfo is asked because QFont::pixelSize() gives -1 for a font that was set in points.
    int size = QFontInfo(font).pixelSize();
    while (size > SmallestPixelSize) {
        font.setPixelSize(--size);
        bar->setFont(font);
        if (tabRowFits(tabs))
            break;
    }
    // An empty QFont drops the bar's own font, so that it follows the window's font again.
    bar->setFont(QFont());
    window->setFont(font);
}

} // namespace kvl
