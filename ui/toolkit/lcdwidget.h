#pragma once

#include "document/kvlGlobals01.h"
#include "emulator/celldots.h"
#include "emulator/terminalmodel.h"

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <array>

class QPainter;
class QTimer;

namespace kvl {

struct LcdPalette
{
    QColor glass;
    QColor dotOn;
    // A dot that is off still shows faintly on the glass.
    QColor dotOff;

    // The backlight on: lit yellow-green glass.
    static LcdPalette lit();
    // The backlight off: dim grey-green glass.
    static LcdPalette unlit();
};

// Where dot (row, column) of a character lies when the character fills cell,
// rows counted from the top and columns from the left.
QRectF DotRect(const QRectF &cell, int row, int column);

// Draws the dots of rows into cell, over the glass the caller has painted;
// bits 5 to 7 of each row are not drawn.
void PaintCharacter(QPainter &painter, const QRectF &cell, const CharacterRows &rows,
                    const LcdPalette &palette);

// The terminal's 4 x 20 character display, drawn as its liquid crystal panel
// at the largest size that fits the widget.
class LcdWidget : public QWidget
{
    Q_OBJECT
public:
    explicit LcdWidget(QWidget *parent = nullptr);

    const TerminalDisplay &display() const { return m_display; }
    // The custom characters are the character RAM's, shown under codes
    // CustomCharCodeBase to CustomCharCodeBase + 7.
    void setDisplay(const TerminalDisplay &display, const CustomCharacters &customCharacters);

    bool backlight() const { return m_backlight; }
    void setBacklight(bool on);

    // One of CursorStyle.
    int cursorStyle() const { return m_cursorStyle; }
    void setCursorStyle(int style);

    // The dots a cell shows (CellDots), with the underline cursor but without
    // the blink.
    CharacterRows cellDots(int line, int column) const;
    // Printable ASCII as it is, any other code as '?'.
    QString lineText(int line) const;
    // The four lines as assistive tools read them, one a line without their
    // trailing blanks: printable ASCII as it is, a custom character as
    // "[char N]" and any other code as "[code XX]" in hex.
    QString spokenText() const;

    QRectF cellRect(int line, int column) const;
    QRectF dotRect(int line, int column, int row, int dotColumn) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QRectF glassRect() const;
    bool isCursor(int line, int column) const;
    CursorLook cursor(int line, int column) const;
    void updateCursorCell();
    void runBlink(bool visible);

    TerminalDisplay m_display;
    QString m_spokenText;
    CustomCharacters m_customCharacters = ClearCharacters();
    bool m_backlight = true;
    int m_cursorStyle = CursorOff;
    // In the blink's other half the cursor cell shows all its dots.
    bool m_blinkOn = false;
    QTimer *m_blinkTimer;
};

} // namespace kvl
