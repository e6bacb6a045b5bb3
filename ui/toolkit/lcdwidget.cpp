/*
 * Draws a character display dot by dot and keeps screen readers informed of its text. setDisplay()
 * stores the codes and custom characters, announces changed text and asks for a repaint, and
 * paintEvent() then turns each stored code into dots. The geometry is written in the pixels of the
 * size hint, and glassRect() gives the one scale that cellRect() and DotRect() carry down to the
 * dots. The blink timer, run by runBlink(), flips m_blinkOn and repaints just the cursor cell. The
 * accessible text comes from spokenText(), so it does not change with the blink.
 */
#include "ui/toolkit/lcdwidget.h"

#include "emulator/celldots.h"
#include "emulator/lcdfont.h"
#include "link/protocol.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace kvl {
namespace {

// The panel at the size hint, in pixels: a dot is 3 x 3 and whole pixels apart.
constexpr double DotSize = 3;
constexpr double DotGap = 1;
// There is one gap fewer than there are dots: five dots of 3 pixels with four gaps of 1 make a
// cell 19 pixels wide.
constexpr double CellWidth = CharWidth * DotSize + (CharWidth - 1) * DotGap;
constexpr double CellHeight = CharHeight * DotSize + (CharHeight - 1) * DotGap;
constexpr double CellGap = 4;
constexpr double LineGap = 5;
constexpr double MarginX = 14;
constexpr double MarginY = 12;
constexpr double Corner = 4;
// With 20 characters a line this is 2 * 14 + 20 * 19 + 19 * 4 = 484 pixels.
constexpr double GlassWidth =
    2 * MarginX + ScreenLineWidth * CellWidth + (ScreenLineWidth - 1) * CellGap;
constexpr double GlassHeight =
    2 * MarginY + ScreenLineCount * CellHeight + (ScreenLineCount - 1) * LineGap;

constexpr int BlinkInterval = 500;

// To assistive tools the display is read-only text: the lines it shows.
class LcdAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit LcdAccessible(LcdWidget *widget) : QAccessibleWidget(widget, QAccessible::StaticText)
    {
    }

    // Qt finds the text methods below only through this call. The cast matters: the text interface
    // is the second base, so its address differs from that of the object, and a plain this would
    // become the wrong void pointer.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override
    {
        // The screen's contents are the value; the name and the description still come from the
        // widget's own properties.
        if (kind == QAccessible::Value)
            return lcd()->spokenText();
        return QAccessibleWidget::text(kind);
    }

    void selection(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        const QString all = lcd()->spokenText();
        // Offsets outside the text are pulled in, and an end before the start gives an empty
        // string. With 10 characters, 4 to 99 returns the last six.
        startOffset = std::clamp(startOffset, 0, int(all.size()));
        endOffset = std::clamp(endOffset, startOffset, int(all.size()));
        return all.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(lcd()->spokenText().size()); }
    // The text is not laid out cell by cell, so it has no place of its own.
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    LcdWidget *lcd() const { return static_cast<LcdWidget *>(widget()); }
};

// Qt offers its factories an object's class name and then those of its base classes. Only the
// widget's own class is answered here; nullptr leaves the object to the other factories.
QAccessibleInterface *lcdAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String(LcdWidget::staticMetaObject.className()) && object &&
        object->isWidgetType())
        return new LcdAccessible(static_cast<LcdWidget *>(object));
    return nullptr;
}

} // namespace

LcdPalette LcdPalette::lit()
{
    return {QColor(0xB4, 0xD0, 0x3E), QColor(0x1F, 0x2A, 0x10), QColor(0xAA, 0xC5, 0x3B)};
}

LcdPalette LcdPalette::unlit()
{
    return {QColor(0x8C, 0x96, 0x80), QColor(0x2A, 0x30, 0x26), QColor(0x86, 0x90, 0x7A)};
}

QRectF DotRect(const QRectF &cell, int row, int column)
{
    // The two axes scale separately, so the dots fill whatever cell is given. In a cell 38 wide,
    // twice the nominal 19, column 2 starts 2 * 4 * 2 = 16 from the left and is 6 wide.
    const double scaleX = cell.width() / CellWidth;
    const double scaleY = cell.height() / CellHeight;
    return QRectF(cell.left() + column * (DotSize + DotGap) * scaleX,
                  cell.top() + row * (DotSize + DotGap) * scaleY, DotSize * scaleX,
                  DotSize * scaleY);
}

void PaintCharacter(QPainter &painter, const QRectF &cell, const CharacterRows &rows,
                    const LcdPalette &palette)
{
    for (int row = 0; row < CharHeight; ++row) {
        for (int column = 0; column < CharWidth; ++column) {
            const bool on = (rows[std::size_t(row)] & DotBit(column)) != 0;
            painter.fillRect(DotRect(cell, row, column), on ? palette.dotOn : palette.dotOff);
        }
    }
}

LcdWidget::LcdWidget(QWidget *parent) : QWidget(parent), m_blinkTimer(new QTimer(this))
{
    m_blinkTimer->setObjectName(QStringLiteral("blinkTimer"));
    m_blinkTimer->setInterval(BlinkInterval);
    connect(m_blinkTimer, &QTimer::timeout, this, [this] {
        m_blinkOn = !m_blinkOn;
        updateCursorCell();
    });
    // The static makes this run once for all widgets of the class. It comes before the name and
    // the display are set, because those can raise accessibility events that look up the widget's
    // interface.
    static const bool accessibleFactoryInstalled = [] {
        QAccessible::installFactory(lcdAccessible);
        return true;
    }();
    (void)accessibleFactoryInstalled;
    setAccessibleName(QStringLiteral("Display"));
    setDisplay(m_display, m_customCharacters);
}

void LcdWidget::setDisplay(const TerminalDisplay &display, const CustomCharacters &customCharacters)
{
    m_display = display;
    m_customCharacters = customCharacters;
    QStringList lines;
    for (int line = 0; line < ScreenLineCount; ++line)
        lines << lineText(line);
    setAccessibleDescription(lines.join(u'\n'));
    QString spoken = spokenText();
    // Only a change in the spoken text is announced, so setting the same screen again or moving
    // just the cursor stays silent. m_spokenText takes the new text first and hands back the old
    // one, as the text event needs both.
    if (spoken != m_spokenText) {
        const QString before = std::exchange(m_spokenText, std::move(spoken));
        QAccessibleTextUpdateEvent text(this, 0, before, m_spokenText);
        QAccessible::updateAccessibility(&text);
        QAccessibleValueChangeEvent value(this, m_spokenText);
        QAccessible::updateAccessibility(&value);
    }
    update();
}

void LcdWidget::setBacklight(bool on)
{
    if (on == m_backlight)
        return;
    m_backlight = on;
    update();
}

void LcdWidget::setCursorStyle(int style)
{
    if (style == m_cursorStyle)
        return;
    m_cursorStyle = style;
    // runBlink() repaints only when the timer starts or stops. A change between two styles that do
    // not blink needs the repaint that follows.
    runBlink(isVisible());
    updateCursorCell();
}

CharacterRows LcdWidget::cellDots(int line, int column) const
{
    // The blink phase is fixed at false, so the result does not depend on when it is asked for;
    // painting uses cursor() with the current phase instead.
    return CellDots(m_display.lines[std::size_t(line)][std::size_t(column)], m_customCharacters,
                    isCursor(line, column) ? CursorLookOf(m_cursorStyle, false) : CursorLook::None);
}

QString LcdWidget::lineText(int line) const
{
    QString text;
    for (const std::uint8_t code : m_display.lines[std::size_t(line)])
        text += LcdGlyph(code) ? QChar(char16_t(code)) : QChar(u'?');
    return text;
}

QString LcdWidget::spokenText() const
{
    QStringList lines;
    for (const auto &codes : m_display.lines) {
        QString text;
        // The custom range is tested after the printable one, and its number counts from the base:
        // CustomCharCodeBase + 3 reads "[char 3]". Other codes are padded to two hex digits, so
        // 0xA would give "0A"; only the digits are put in upper case.
        for (const std::uint8_t code : codes)
            if (LcdGlyph(code))
                text += QChar(char16_t(code));
            else if (code >= CustomCharCodeBase && code < CustomCharCodeBase + CharsPerSet)
                text += QStringLiteral("[char %1]").arg(code - CustomCharCodeBase);
            else
                text += QStringLiteral("[code %1]")
                            .arg(QStringLiteral("%1").arg(code, 2, 16, QLatin1Char('0')).toUpper());
        // A blank line becomes empty but is still added, so that line numbers hold: a blank screen
        // reads as three line breaks.
        while (text.endsWith(u' '))
            text.chop(1);
        lines << text;
    }
    return lines.join(u'\n');
}

QRectF LcdWidget::cellRect(int line, int column) const
{
    const QRectF glass = glassRect();
    // One scale serves both axes because glassRect() keeps the panel's proportions. At scale 1,
    // column 1 starts at 14 + (19 + 4) = 37 from the glass's left edge.
    const double scale = glass.width() / GlassWidth;
    return QRectF(glass.left() + (MarginX + column * (CellWidth + CellGap)) * scale,
                  glass.top() + (MarginY + line * (CellHeight + LineGap)) * scale,
                  CellWidth * scale, CellHeight * scale);
}

QRectF LcdWidget::dotRect(int line, int column, int row, int dotColumn) const
{
    return DotRect(cellRect(line, column), row, dotColumn);
}

QSize LcdWidget::sizeHint() const
{
    return QSize(int(GlassWidth), int(GlassHeight));
}

void LcdWidget::paintEvent(QPaintEvent *event)
{
    const LcdPalette palette = m_backlight ? LcdPalette::lit() : LcdPalette::unlit();
    const QRectF glass = glassRect();
    const double scale = glass.width() / GlassWidth;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette.glass.darker(130), scale));
    painter.setBrush(palette.glass);
    // The outline is centred on its path, so the path is drawn half a pen width inside the glass
    // to keep the whole line within it.
    painter.drawRoundedRect(glass.adjusted(scale / 2, scale / 2, -scale / 2, -scale / 2),
                            Corner * scale, Corner * scale);
    for (int line = 0; line < ScreenLineCount; ++line) {
        for (int column = 0; column < ScreenLineWidth; ++column) {
            const QRectF cell = cellRect(line, column);
            // Cells outside the area to repaint are skipped. The cell is rounded outwards here
            // just as in updateCursorCell(), so a blink redraws the whole cursor cell.
            if (!event->rect().intersects(cell.toAlignedRect()))
                continue;
            const std::uint8_t code = m_display.lines[std::size_t(line)][std::size_t(column)];
            PaintCharacter(painter, cell, CellDots(code, m_customCharacters, cursor(line, column)),
                           palette);
        }
    }
}

void LcdWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    runBlink(true);
}

void LcdWidget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Minimising the window sends a hide event while isVisible() stays true, so the state is
    // passed on rather than asked for.
    runBlink(false);
}

QRectF LcdWidget::glassRect() const
{
    // The tighter direction sets the scale and the rest is split evenly. A widget 968 wide but
    // only GlassHeight high gets scale 1, with 242 pixels free on either side.
    const double scale = std::min(width() / GlassWidth, height() / GlassHeight);
    const QSizeF size(GlassWidth * scale, GlassHeight * scale);
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

bool LcdWidget::isCursor(int line, int column) const
{
    return line == m_display.cursorLine && column == m_display.cursorColumn;
}

CursorLook LcdWidget::cursor(int line, int column) const
{
    return isCursor(line, column) ? CursorLookOf(m_cursorStyle, m_blinkOn) : CursorLook::None;
}

void LcdWidget::updateCursorCell()
{
    // A cursor line past the last one has no cell to repaint.
    if (m_display.cursorLine < ScreenLineCount)
        update(cellRect(m_display.cursorLine, m_display.cursorColumn).toAlignedRect());
}

void LcdWidget::runBlink(bool visible)
{
    const bool run = visible && m_cursorStyle == CursorBlinking;
    if (run == m_blinkTimer->isActive())
        return;
    // Both starting and stopping return to the phase without the block, so a stopped blink cannot
    // leave the cell filled.
    m_blinkOn = false;
    if (run)
        m_blinkTimer->start();
    else
        m_blinkTimer->stop();
    updateCursorCell();
}

} // namespace kvl
