/*
 * Checks LcdGlyph over all 256 byte codes: which ones have a glyph at all, and that the glyphs
 * stay inside their cell, leave the cursor row clear and differ from one another.
 */
#include "emulator/lcdfont.h"

#include "document/kvlGlobals01.h"
#include "emulator/terminalmodel.h"

#include <QStringList>
#include <QTest>

#include <cstdint>

using namespace kvl;

namespace {

QString rowsText(const CharacterRows &rows)
{
    QStringList bytes;
    for (std::uint8_t row : rows)
        bytes << QString::number(row, 16);
    return bytes.join(u' ');
}

// Dereferences both lookups unchecked, so it may be called only with codes that have a glyph, 20
// to 7E.
bool glyphsDiffer(std::uint8_t a, std::uint8_t b)
{
    return *LcdGlyph(a) != *LcdGlyph(b);
}

} // namespace

class TestLcdFont : public QObject
{
    Q_OBJECT
private slots:
    void fontHasEveryPrintableCodeOnly();
    void glyphsAreDotsOfTheirCellAndDistinct();
};

void TestLcdFont::fontHasEveryPrintableCodeOnly()
{
    // The counter is an int because a std::uint8_t would wrap from FF to 00 and never end the
    // loop.
    for (int code = 0; code <= 0xFF; ++code) {
        const bool printable = code >= 0x20 && code <= 0x7E;
        QVERIFY2(LcdGlyph(std::uint8_t(code)).has_value() == printable,
                 qPrintable(QStringLiteral("code %1").arg(code, 2, 16, QLatin1Char('0'))));
    }
}

void TestLcdFont::glyphsAreDotsOfTheirCellAndDistinct()
{
    for (int code = 0x20; code <= 0x7E; ++code) {
        const CharacterRows rows = *LcdGlyph(std::uint8_t(code));
        const QString what = QStringLiteral("'%1': %2").arg(QChar(char16_t(code)), rowsText(rows));
        for (std::uint8_t row : rows)
            QVERIFY2((row & ~RowDots) == 0, qPrintable(what));
        QVERIFY2(rows[CharHeight - 1] == 0,
                 qPrintable(what + QStringLiteral(" uses the cursor row")));
        // The test works both ways: the blank must have no dots, and any other code must have at
        // least one.
        const bool blank = rows == CharacterRows{};
        QVERIFY2(blank == (code == ' '), qPrintable(what));
        // Comparing with lower codes alone looks at each pair once: 95 glyphs make 4465 pairs.
        for (int other = 0x20; other < code; ++other)
            QVERIFY2(
                glyphsDiffer(std::uint8_t(code), std::uint8_t(other)),
                qPrintable(what + QStringLiteral(" is also '%1'").arg(QChar(char16_t(other)))));
    }
}

QTEST_APPLESS_MAIN(TestLcdFont)
#include "tst_lcdfont.moc"
