#pragma once

#include <QFont>
#include <QString>

namespace kvl {

// The nearest fonts on Linux to the small sans serif and the fixed-pitch
// system font that the window's layout was drawn for.
inline QFont WindowFont()
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

inline QFont FixedFont()
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(12);
    return font;
}

} // namespace kvl
