/*
 * Checks the mapping between single bytes and characters, and the edit box that accepts only
 * mapped characters. The toolkit's FromBytes and ToBytes are run over all 256 byte values and
 * compared with the core's own conversion, while IsInCharset is tried on every 16-bit code. Named
 * rows then pin single values, above all in the range from 0x80 to 0x9F, where byte and character
 * code can differ. The last test sends the same kinds of character into a real EditBox by typing,
 * pasting and inserting, and reads the text back.
 */
#include "document/bytecharacters.h"
#include "ui/toolkit/charset.h"
#include "ui/toolkit/editbox.h"

#include <QClipboard>
#include <QTest>

namespace kvl {

class TestToolkitCharset : public QObject
{
    Q_OBJECT
private slots:
    void everyByteRoundTrips();
    void windowMapsAsTheCore();
    void charsetHoldsExactlyTheMappedCharacters();
    void byteToCharacter_data();
    void byteToCharacter();
    void editBoxRefusesOutsideCharacters_data();
    void editBoxRefusesOutsideCharacters();
};

void TestToolkitCharset::everyByteRoundTrips()
{
    std::string bytes;
    for (int byte = 0; byte < 256; ++byte)
        bytes.push_back(static_cast<char>(byte));
    const QString text = FromBytes(bytes);
    // One character for each byte, NUL included, so positions in the text and in the byte string
    // agree.
    QCOMPARE(text.size(), 256);
    for (int byte = 0; byte < 256; ++byte)
        QCOMPARE(text.at(byte), CharFromByte(static_cast<unsigned char>(byte)));
    QCOMPARE(ToBytes(text), bytes);
}

// The page takes the core's mapping too, so that a byte is one character in both.
void TestToolkitCharset::windowMapsAsTheCore()
{
    std::string bytes;
    for (int byte = 0; byte < 256; ++byte)
        bytes.push_back(static_cast<char>(byte));
    const std::u16string characters = CharactersOfBytes(bytes);
    QCOMPARE(FromBytes(bytes), QString::fromUtf16(characters.data(), qsizetype(characters.size())));
    // The range takes in the surrogate codes as well, each tried as a lone 16-bit unit.
    for (int code = 0; code <= 0xFFFF; ++code) {
        const QChar ch(static_cast<char16_t>(code));
        QCOMPARE(IsInCharset(ch), ByteOfCharacter(char32_t(code)).has_value());
    }
}

// Proves that the set and the 256 bytes pair off one to one: each member must come back from its
// own byte, and there must be exactly as many members as bytes.
void TestToolkitCharset::charsetHoldsExactlyTheMappedCharacters()
{
    int inside = 0;
    for (int code = 0; code <= 0xFFFF; ++code) {
        const QChar ch(static_cast<char16_t>(code));
        const std::string bytes = ToBytes(QString(ch));
        QCOMPARE(bytes.size(), std::size_t(1));
        if (IsInCharset(ch)) {
            ++inside;
            QCOMPARE(CharFromByte(static_cast<unsigned char>(bytes[0])), ch);
        } else {
            // A character outside the set still yields one byte, a question mark, so the length is
            // kept but the character is lost.
            QCOMPARE(bytes, std::string("?"));
        }
    }
    QCOMPARE(inside, 256);
}

void TestToolkitCharset::byteToCharacter_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("code");
    QTest::addRow("0x00 is NUL") << 0x00 << 0x0000;
    QTest::addRow("0x41 is A") << 0x41 << 0x0041;
    QTest::addRow("0x7F is DEL") << 0x7F << 0x007F;
    QTest::addRow("0x80 is the euro sign") << 0x80 << 0x20AC;
    // Byte and code are equal here, whereas 0x80 gives U+20AC and so leaves U+0080 outside the
    // set.
    QTest::addRow("0x81 unassigned keeps its code") << 0x81 << 0x0081;
    QTest::addRow("0x8D unassigned keeps its code") << 0x8D << 0x008D;
    QTest::addRow("0x8F unassigned keeps its code") << 0x8F << 0x008F;
    QTest::addRow("0x90 unassigned keeps its code") << 0x90 << 0x0090;
    QTest::addRow("0x9D unassigned keeps its code") << 0x9D << 0x009D;
    QTest::addRow("0x93 is the left double quote") << 0x93 << 0x201C;
    QTest::addRow("0x9F is Y with diaeresis") << 0x9F << 0x0178;
    QTest::addRow("0xA0 is the no-break space") << 0xA0 << 0x00A0;
    QTest::addRow("0xFF is y with diaeresis") << 0xFF << 0x00FF;
}

void TestToolkitCharset::byteToCharacter()
{
    QFETCH(int, byte);
    QFETCH(int, code);
    const QChar ch(static_cast<char16_t>(code));
    QCOMPARE(CharFromByte(static_cast<unsigned char>(byte)), ch);
    QVERIFY(IsInCharset(ch));
    // The way back must give the same byte: 0x80 becomes U+20AC and then 0x80 again.
    QCOMPARE(ToBytes(QString(ch)), std::string(1, static_cast<char>(byte)));
}

void TestToolkitCharset::editBoxRefusesOutsideCharacters_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addRow("typed U+4E00 refused")
        << QStringLiteral("typed") << QStringLiteral("\u4E00") << QStringLiteral("ab");
    QTest::addRow("typed U+0100 refused")
        << QStringLiteral("typed") << QStringLiteral("\u0100") << QStringLiteral("ab");
    QTest::addRow("typed U+0080 refused (0x80 is the euro)")
        << QStringLiteral("typed") << QStringLiteral("\u0080") << QStringLiteral("ab");
    QTest::addRow("typed euro sign taken")
        << QStringLiteral("typed") << QStringLiteral("\u20AC") << QStringLiteral("ab\u20AC");
    QTest::addRow("typed e acute taken")
        << QStringLiteral("typed") << QStringLiteral("\u00E9") << QStringLiteral("ab\u00E9");
    QTest::addRow("pasted text with U+0100 refused whole")
        << QStringLiteral("pasted") << QStringLiteral("x\u0100y") << QStringLiteral("ab");
    QTest::addRow("pasted text of the set taken")
        << QStringLiteral("pasted") << QStringLiteral("x\u00E9y") << QStringLiteral("abx\u00E9y");
    // The escape takes exactly four hex digits, so the text is 1, U+4E00 and 2; the valid digits
    // are refused along with the rest.
    QTest::addRow("inserted U+4E00 refused")
        << QStringLiteral("inserted") << QStringLiteral("1\u4E002") << QStringLiteral("ab");
    QTest::addRow("inserted text of the set taken")
        << QStringLiteral("inserted") << QStringLiteral("\u201C") << QStringLiteral("ab\u201C");
}

void TestToolkitCharset::editBoxRefusesOutsideCharacters()
{
    QFETCH(QString, how);
    QFETCH(QString, text);
    QFETCH(QString, expected);

    EditBox box;
    box.setText(QStringLiteral("ab"));
    box.show();
    box.activateWindow();
    // Focus and the key events for typing and pasting depend on an active window.
    QVERIFY(QTest::qWaitForWindowActive(&box));
    box.setFocus();
    // Puts the caret after "ab" without selecting, so accepted text is appended and nothing is
    // replaced.
    box.end(false);

    if (how == u"typed") {
        // The key itself is unknown; the character travels in the event's text.
        QTest::sendKeyEvent(QTest::Click, &box, Qt::Key_unknown, text, Qt::NoModifier);
    } else if (how == u"pasted") {
        QGuiApplication::clipboard()->setText(text);
        QTest::keySequence(&box, QKeySequence::Paste);
    } else {
        box.replaceSelection(text);
    }
    QCOMPARE(box.text(), expected);
}

} // namespace kvl

QTEST_MAIN(kvl::TestToolkitCharset)
#include "tst_toolkit_charset.moc"
