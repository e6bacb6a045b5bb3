/*
 * Paints the stored character sets as a grid, with sets as rows and their characters as columns.
 * setCharSets() keeps a copy, renews the accessible description and schedules a repaint; painting
 * reads that copy alone. The size hint and the painting compute their positions separately from
 * the same constants, so a change to the grid has to be made in both.
 */
#include "vterm/charsetsview.h"

#include "emulator/celldots.h"
#include "ui/toolkit/lcdwidget.h"

#include <QPainter>

namespace kvl {
namespace {

constexpr int DotSize = 4;
constexpr int CellWidth = CharWidth * DotSize;
constexpr int CellHeight = CharHeight * DotSize;
constexpr int Gap = 8;
constexpr int LabelWidth = 48;

// Puts the pictures into words for assistive tools: three characters stored in the first set give
// a text that begins "Set 0: 3 of 8 stored; Set 1:".
QString setsDescription(const std::array<StoredCharSet, CharSetCount> &charSets)
{
    QStringList sets;
    for (std::size_t set = 0; set < charSets.size(); ++set) {
        int stored = 0;
        for (const bool isStored : charSets[set].stored)
            stored += isStored ? 1 : 0;
        sets << QStringLiteral("Set %1: %2 of 8 stored").arg(set).arg(stored);
    }
    return sets.join(QStringLiteral("; "));
}

} // namespace

CharSetsView::CharSetsView(QWidget *parent) : QWidget(parent)
{
    setAccessibleName(QStringLiteral("Stored character sets"));
    // Needed here because setCharSets() returns early for sets equal to the initial empty ones,
    // which would leave the widget without a description.
    setAccessibleDescription(setsDescription(m_charSets));
}

void CharSetsView::setCharSets(const std::array<StoredCharSet, CharSetCount> &charSets)
{
    if (charSets == m_charSets)
        return;
    m_charSets = charSets;
    setAccessibleDescription(setsDescription(m_charSets));
    update();
}

// Each column has its gap on the right and each row has its gap above, so only the height needs
// one more gap, for the bottom margin.
QSize CharSetsView::sizeHint() const
{
    return {LabelWidth + CharsPerSet * (CellWidth + Gap), CharSetCount * (CellHeight + Gap) + Gap};
}

void CharSetsView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const LcdPalette palette = LcdPalette::lit();
    for (int set = 0; set < CharSetCount; ++set) {
        const int top = Gap + set * (CellHeight + Gap);
        // Set again for each row, because an empty cell leaves its dotted pen in the painter.
        painter.setPen(this->palette().color(QPalette::WindowText));
        painter.drawText(QRect(0, top, LabelWidth, CellHeight), Qt::AlignVCenter | Qt::AlignLeft,
                         QStringLiteral("Set %1").arg(set));
        const StoredCharSet &charSet = m_charSets[static_cast<std::size_t>(set)];
        for (int character = 0; character < CharsPerSet; ++character) {
            const QRectF cell(LabelWidth + character * (CellWidth + Gap), top, CellWidth,
                              CellHeight);
            const auto index = static_cast<std::size_t>(character);
            if (charSet.stored[index]) {
                painter.fillRect(cell, palette.glass);
                // Drawn as the display shows the set's character once it is loaded.
                const auto code = static_cast<std::uint8_t>(CustomCharCodeBase + character);
                PaintCharacter(painter, cell, CellDots(code, charSet.rows), palette);
            } else {
                painter.setPen(QPen(this->palette().color(QPalette::Mid), 1, Qt::DotLine));
                // A one-pixel pen draws the right and bottom edges just outside the rectangle; the
                // adjustment keeps an outline as large as a filled cell.
                painter.drawRect(cell.adjusted(0, 0, -1, -1));
            }
        }
    }
}

} // namespace kvl
