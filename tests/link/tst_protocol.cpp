/*
 * Pins down the exact bytes the settings, screen and character operations send, together with
 * their messages, pauses, port opens and progress steps. Most tests fill a record or a set of
 * values, create a Terminal, call one operation and compare what the terminal received with bytes
 * written out in the data rows. The Download and Preview calls report through logged messages,
 * while SendScreens and SendCustomChars take a monitor and return an Outcome. PadRight and
 * CommandByteNote are plain text functions and are tested without a terminal.
 */
#include "document/errors.h"
#include "document/kvlGlobals01.h"
#include "link/protocol.h"
#include "tests/link/linkfixture.h"
#include "tests/link/operations.h"

#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include <termios.h>

using namespace kvl;
using namespace kvl::test;

// Lets a data column hold a whole SettingsValues; the macro must stand outside any namespace.
Q_DECLARE_METATYPE(kvl::SettingsValues)

namespace {

// The block expected for InitialSettings(), 34 bytes long. As the rows below show, keys 0 to 15
// sit at 2 to 17, the flags at 18, then power-up delay, bell length, keyscan interval, key beep
// length and key strobe time at 19 to 23.
const QByteArray InitialBlock =
    QByteArray::fromHex("1b 57 2a 30 23 44 37 38 39 43 34 35 36 42 31 32 33 41 80 01 64 20 32 64") +
    QByteArray(10, 'x');

// fromHex skips characters that are no hex digits, so the blanks in the arguments merely group the
// bytes.
QByteArray hexBytes(const char *hex)
{
    return QByteArray::fromHex(hex);
}

QStringList repeated(const QString &line, int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << line;
    return lines;
}

const QString Pause = QStringLiteral("pause 400");

// Builds a row from the initial values with one change and the initial block with one byte
// replaced, so the comparison also proves that the other bytes stay as they were. With the default
// position of -1 the block is left whole.
void addSettingsRow(const char *name, const std::function<void(SettingsValues &)> &change,
                    int at = -1, int byte = 0)
{
    SettingsValues values = InitialSettings();
    change(values);
    QByteArray block = InitialBlock;
    if (at >= 0)
        block[at] = char(byte);
    QTest::addRow("%s", name) << values << block;
}

// The caller must pass at least four lines; the bytes are copied unchanged, including those above
// 0x7F.
std::array<std::string, 4> screenLines(const QByteArrayList &lines)
{
    std::array<std::string, 4> result;
    for (std::size_t i = 0; i < 4; ++i)
        result[i] = lines[qsizetype(i)].toStdString();
    return result;
}

// Records what an operation reports and cancels it when a given step is
// reported, once the terminal has received what was sent before: a cancel
// throws away what the port has not passed on yet.
class ProgressLog : public OperationMonitor
{
public:
    // An empty cancelAt never cancels, because a step always ends in its counts, such as
    // \"[0/3]\", and so is never empty.
    ProgressLog(QString cancelAt, std::function<void()> beforeCancel)
        : m_cancelAt(std::move(cancelAt)), m_beforeCancel(std::move(beforeCancel))
    {
    }

    void progress(const std::string &what, int done, int total) override
    {
        // Name and counts are joined into one string that the rows can spell out: \"Screen 3 (1 of
        // 3)\" with 0 and 3 becomes \"Screen 3 (1 of 3) [0/3]\".
        const QString step =
            QStringLiteral("%1 [%2/%3]").arg(QString::fromStdString(what)).arg(done).arg(total);
        // Stored before the cancel test, so the step at which the run is cancelled is still part
        // of the list.
        steps << step;
        if (step == m_cancelAt) {
            m_beforeCancel();
            m_cancelled = true;
        }
    }
    // Stays true once set, so it does not matter how often or how late the operation asks.
    bool cancelRequested() override { return m_cancelled; }

    QStringList steps;

private:
    QString m_cancelAt;
    std::function<void()> m_beforeCancel;
    bool m_cancelled = false;
};

// The devices the operation's opens reached.
class OpenLog : public OperationMonitor
{
public:
    void opened(const std::string &device) override { devices << QString::fromStdString(device); }

    QStringList devices;
};

} // namespace

Q_DECLARE_METATYPE(kvl::Outcome)

class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void padRight_data();
    void padRight();
    void settingsBlock_data();
    void settingsBlock();
    void settingsNumberNotConverted_data();
    void settingsNumberNotConverted();
    void terminalSpeed_data();
    void terminalSpeed();
    void screenPreview_data();
    void screenPreview();
    void screensDownload_data();
    void screensDownload();
    void foreignScreenLines_data();
    void foreignScreenLines();
    void characterPreview_data();
    void characterPreview();
    void customCharsDownload_data();
    void customCharsDownload();
    void customCharsPausesForReal();
    void progressAndCancel_data();
    void progressAndCancel();
    void operationsUseTheChosenPortAndSpeed_data();
    void operationsUseTheChosenPortAndSpeed();
    void openedHearsTheDeviceReached_data();
    void openedHearsTheDeviceReached();
    void commandByteNote_data();
    void commandByteNote();
};

// The width is a minimum, not a limit: \"Hi\" at 20 gains 18 blanks, while a text that is already
// as long or longer comes back whole. Zero and negative widths fall under the same rule.
void TestProtocol::padRight_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("padded");
    QTest::addRow("short text gets blanks") << 20 << QByteArray("Hi") << "Hi" + QByteArray(18, ' ');
    QTest::addRow("empty text becomes blanks") << 20 << QByteArray() << QByteArray(20, ' ');
    QTest::addRow("text of the width is unchanged")
        << 20 << QByteArray("exactly twenty chars") << QByteArray("exactly twenty chars");
    QTest::addRow("longer text is never cut")
        << 5 << QByteArray("longer than five") << QByteArray("longer than five");
    QTest::addRow("width 0 leaves the text") << 0 << QByteArray("ab") << QByteArray("ab");
    QTest::addRow("negative width leaves the text") << -3 << QByteArray("ab") << QByteArray("ab");
}

void TestProtocol::padRight()
{
    QFETCH(int, width);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, padded);
    QCOMPARE(QByteArray::fromStdString(PadRight(width, text.toStdString())), padded);
}

void TestProtocol::settingsBlock_data()
{
    QTest::addColumn<SettingsValues>("values");
    QTest::addColumn<QByteArray>("block");
    addSettingsRow("initial window state", [](SettingsValues &) {});
    // An empty key still fills its place, since leaving it out would move all bytes after it. Key
    // n is at 2 + n, so key 5 is at 7.
    addSettingsRow(
        "empty key 5 sends 0x78", [](SettingsValues &v) { v.keys[5] = ""; }, 7, 0x78);
    addSettingsRow(
        "key of two characters sends the first", [](SettingsValues &v) { v.keys[0] = "AB"; }, 2,
        'A');
    // Key 15 is the last, at 2 + 15 = 17, right before the flags. The value must pass through
    // without any character conversion.
    addSettingsRow(
        "key 0xE9 goes out as it is", [](SettingsValues &v) { v.keys[15] = "\xe9"; }, 17, 0xE9);
    // The speed index fills the two lowest bits of the flags, on top of 0x80, which is set in all
    // these rows: index 1 gives 0x81.
    addSettingsRow(
        "speed 4800 gives flags 0x81", [](SettingsValues &v) { v.kvlBaudRate = 1; }, 18, 0x81);
    // The cursor takes bits 0x08 and 0x04: underline sets the first, blinking both. No selection
    // (-1) sends the same as the initial cursor, neither bit.
    addSettingsRow(
        "underline cursor gives flags 0x88", [](SettingsValues &v) { v.cursor = 1; }, 18, 0x88);
    addSettingsRow(
        "blinking cursor gives flags 0x8C", [](SettingsValues &v) { v.cursor = 2; }, 18, 0x8C);
    addSettingsRow(
        "no cursor selected gives flags 0x80", [](SettingsValues &v) { v.cursor = -1; }, 18, 0x80);
    addSettingsRow(
        "backlight on gives flags 0x90", [](SettingsValues &v) { v.backlightOn = true; }, 18, 0x90);
    addSettingsRow(
        "write-protect gives flags 0xA0", [](SettingsValues &v) { v.writeProtect = true; }, 18,
        0xA0);
    addSettingsRow(
        "show screen 0 gives flags 0xC0", [](SettingsValues &v) { v.showScreen = true; }, 18, 0xC0);
    // Sets all flag bits at once: 0x80 + 0x03 for the speed + 0x0C for the cursor + 0x10 + 0x20 +
    // 0x40 for the boxes = 0xFF.
    const auto everything = [](SettingsValues &v) {
        v.kvlBaudRate = 3;
        v.cursor = 2;
        v.backlightOn = v.writeProtect = v.showScreen = true;
    };
    addSettingsRow("1200, blinking and all boxes give flags 0xFF", everything, 18, 0xFF);
    // Numbers are not checked against the range of a byte; the low byte goes out. 300 is 0x12C and
    // sends 0x2C, -1 sends 0xFF, and 511 is 0x1FF and sends 0xFF.
    addSettingsRow(
        "bell length 300 sends 0x2C", [](SettingsValues &v) { v.bellLength = "300"; }, 20, 0x2C);
    addSettingsRow(
        "bell length -1 sends 0xFF", [](SettingsValues &v) { v.bellLength = "-1"; }, 20, 0xFF);
    addSettingsRow(
        "power-up delay 0 sends 0x00", [](SettingsValues &v) { v.powerupDelay = "0"; }, 19, 0x00);
    // A leading $ marks a hexadecimal number, so $A0 is 160 and not a conversion error.
    addSettingsRow(
        "keyscan interval $A0 in hexadecimal sends 0xA0",
        [](SettingsValues &v) { v.keyscanInterval = "$A0"; }, 21, 0xA0);
    addSettingsRow(
        "key beep length with leading blanks sends its value",
        [](SettingsValues &v) { v.keyBeepLength = "  7"; }, 22, 0x07);
    addSettingsRow(
        "key strobe time 511 sends its low byte 0xFF",
        [](SettingsValues &v) { v.keyStrobeTime = "511"; }, 23, 0xFF);
}

void TestProtocol::settingsBlock()
{
    QFETCH(SettingsValues, values);
    QFETCH(QByteArray, block);
    Terminal terminal;

    DownloadSettings(values, Terminal::PortIndex, 0);

    QCOMPARE(terminal.pty.received(), block);
    QCOMPARE(terminal.watch.opens(), 1);
    QCOMPARE(terminal.log.messages, Messages(DownloadCompleteMessage));
    // The message must come after the port has been closed.
    QVERIFY(!terminal.openAtMessage);
}

// The rows with more than one bad number fix which is reported: the first in the order of
// conversion. Changing that order changes the error the user sees.
void TestProtocol::settingsNumberNotConverted_data()
{
    QTest::addColumn<SettingsValues>("values");
    QTest::addColumn<QString>("error");
    SettingsValues values = InitialSettings();
    values.keyStrobeTime = "";
    QTest::addRow("empty key strobe time")
        << values << QStringLiteral("'' is not a valid integer value");
    values = InitialSettings();
    values.powerupDelay = "1s";
    QTest::addRow("letters in the power-up delay")
        << values << QStringLiteral("'1s' is not a valid integer value");
    values = InitialSettings();
    // Beyond 2147483647 the text is no 32-bit integer and is refused, unlike 300 or 511, which
    // convert and are then cut to a byte.
    values.keyscanInterval = "99999999999";
    QTest::addRow("keyscan interval beyond 32 bits")
        << values << QStringLiteral("'99999999999' is not a valid integer value");
    // Goes on from the previous row, so the bad keyscan interval is still there: three numbers are
    // bad and bell length must win.
    values.bellLength = "bell";
    values.keyStrobeTime = "";
    QTest::addRow("bell length is converted before keyscan interval and key strobe time")
        << values << QStringLiteral("'bell' is not a valid integer value");
    // Builds on the row before without a reset; now all five numbers are bad.
    values.powerupDelay = "p";
    values.keyBeepLength = "e";
    QTest::addRow("power-up delay is converted first")
        << values << QStringLiteral("'p' is not a valid integer value");
    values = InitialSettings();
    values.keyBeepLength = "e";
    values.keyStrobeTime = "s";
    QTest::addRow("key beep length is converted before key strobe time")
        << values << QStringLiteral("'e' is not a valid integer value");
}

void TestProtocol::settingsNumberNotConverted()
{
    QFETCH(SettingsValues, values);
    QFETCH(QString, error);
    Terminal terminal;

    // Stays empty if nothing is thrown, and then differs from the expected text, so a lost
    // exception fails the test.
    QString raised;
    try {
        DownloadSettings(values, Terminal::PortIndex, 0);
    } catch (const EConvertError &e) {
        raised = QString::fromStdString(e.what());
    }

    QCOMPARE(raised, error);
    // All numbers are converted before the port is opened, so a bad one costs neither an open nor
    // a partial block. The error reaches the caller as an exception and no message is logged.
    QCOMPARE(terminal.watch.opens(), 0);
    QCOMPARE(terminal.pty.received(), QByteArray());
    QCOMPARE(terminal.log.messages, QStringList());
}

// Indexes 0 to 3 are the valid ones. Outside them the bits would spill or vanish: 4 has bit 0x04,
// which belongs to the cursor, and 256 cut to a byte would be 0, the index for 9600. Hence a
// refusal instead of masking.
void TestProtocol::terminalSpeed_data()
{
    QTest::addColumn<int>("speedIndex");
    QTest::addColumn<bool>("everyBoxTicked");
    QTest::addColumn<int>("flags"); // -1: refused before the port is opened
    QTest::addRow("nothing selected (-1) is refused") << -1 << false << -1;
    QTest::addRow("nothing selected with every box ticked is refused") << -1 << true << -1;
    QTest::addRow("9600 (0) gives flags 0x80") << 0 << false << 0x80;
    QTest::addRow("4800 (1) gives flags 0x81") << 1 << false << 0x81;
    QTest::addRow("2400 (2) gives flags 0x82") << 2 << false << 0x82;
    QTest::addRow("1200 (3) with every box ticked gives flags 0xFF") << 3 << true << 0xFF;
    QTest::addRow("4 from a file is refused") << 4 << false << -1;
    QTest::addRow("256 from a file is refused") << 256 << false << -1;
    QTest::addRow("the largest index is refused") << INT_MAX << false << -1;
    QTest::addRow("the smallest index is refused") << INT_MIN << true << -1;
}

void TestProtocol::terminalSpeed()
{
    QFETCH(int, speedIndex);
    QFETCH(bool, everyBoxTicked);
    QFETCH(int, flags);
    SettingsValues values = InitialSettings();
    values.kvlBaudRate = speedIndex;
    if (everyBoxTicked) {
        values.cursor = 2;
        values.backlightOn = values.writeProtect = values.showScreen = true;
    }
    Terminal terminal;

    // Optional, because -1 is itself an index that gets refused; an empty value means that nothing
    // was thrown.
    std::optional<int> refused;
    try {
        DownloadSettings(values, Terminal::PortIndex, 0);
    } catch (const ETerminalSpeedError &e) {
        refused = e.speedIndex();
    }

    if (flags < 0) {
        // The exception has to carry the index exactly as given, not one cut to a byte.
        QCOMPARE(refused, std::optional<int>(speedIndex));
        QCOMPARE(terminal.watch.opens(), 0);
        QCOMPARE(terminal.pty.received(), QByteArray());
        QCOMPARE(terminal.log.messages, QStringList());
    } else {
        QCOMPARE(refused, std::nullopt);
        const QByteArray block = terminal.pty.received();
        QCOMPARE(block.size(), qsizetype(SettingsBlockSize));
        // Both sides go through quint8, as plain char may be signed and 0x80 would then compare as
        // -128.
        QCOMPARE(quint8(block[SettingsFlagsAt]), quint8(flags));
        QCOMPARE(terminal.log.messages, Messages(DownloadCompleteMessage));
    }
}

// A preview is 0x0C and then 80 bytes of text, four lines of 20 without separators, so \"Hi\"
// alone is followed by 18 + 60 = 78 blanks.
void TestProtocol::screenPreview_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArray>("sent");
    QTest::addRow("Hi and three empty lines")
        << QByteArrayList{"Hi", "", "", ""} << "\x0cHi" + QByteArray(78, ' ');
    // The literal is split after \\x0c because a hex escape takes in all hex digits that follow,
    // and the text begins with one.
    QTest::addRow("four full lines")
        << QByteArrayList{"11111111112222222222", "33333333334444444444", "55555555556666666666",
                          "77777777778888888888"}
        << QByteArray(
               "\x0c"
               "11111111112222222222333333333344444444445555555555666666666677777777778888888888");
    QTest::addRow("a line over 20 is not cut, so line 4 loses its end")
        << QByteArrayList{"ABCDEFGHIJKLMNOPQRSTUVWXY", "2", "3", "4"}
        << "\x0c"
           "ABCDEFGHIJKLMNOPQRSTUVWXY" +
               ("2" + QByteArray(19, ' ')) + ("3" + QByteArray(19, ' ')) +
               ("4" + QByteArray(14, ' '));
    QTest::addRow("bytes above 0x7F go out as they are")
        << QByteArrayList{"\xe9t\xe9", "\x80\xff", "", ""}
        << "\x0c\xe9t\xe9" + QByteArray(17, ' ') + "\x80\xff" + QByteArray(58, ' ');
}

void TestProtocol::screenPreview()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArray, sent);
    Terminal terminal;

    PreviewScreen(screenLines(lines), Terminal::PortIndex, 0);

    // The length is compared by itself first, as a wrong length is easier to read than two
    // differing blocks of 81 bytes.
    QCOMPARE(terminal.pty.received().size(), 81);
    QCOMPARE(terminal.pty.received(), sent);
    QCOMPARE(terminal.watch.opens(), 1);
    QCOMPARE(terminal.log.messages, Messages(DownloadCompleteMessage));
    QVERIFY(!terminal.openAtMessage);
}

// A stored screen takes 84 bytes and ends in 1B 58 and a byte of 0x40 plus the screen number: 94
// gives 0x9E, 5 gives 0x45.
void TestProtocol::screensDownload_data()
{
    QTest::addColumn<QList<int>>("stored");
    QTest::addColumn<int>("storedByte");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QByteArray>("lastBytes");
    const auto screen = [](int i) {
        return QStringList{
            DecodedText({QStringLiteral("Screen %1").arg(i), {}, {}, QStringLiteral("end")}),
            QStringLiteral("store screen %1").arg(i)};
    };
    QTest::addRow("nothing stored: nothing opened or sent")
        << QList<int>{} << 1 << QStringList{} << QByteArray();
    QTest::addRow("only screen 94: one command ending 1B 58 9E")
        << QList<int>{94} << 1 << screen(94) << hexBytes("1b589e");
    // Listed out of order on purpose: the screens go out by their number, not in the order in
    // which they were stored.
    QTest::addRow("screens 0, 1 and 94 go in order, one open each")
        << QList<int>{94, 0, 1} << 1 << screen(0) + screen(1) + screen(94) << hexBytes("1b589e");
    // Tells a test for nonzero from a comparison with 1; a record read from a file can hold other
    // values.
    QTest::addRow("stored byte 2 counts as stored")
        << QList<int>{5} << 2 << screen(5) << hexBytes("1b5845");
}

void TestProtocol::screensDownload()
{
    QFETCH(QList<int>, stored);
    QFETCH(int, storedByte);
    QFETCH(QStringList, commands);
    QFETCH(QByteArray, lastBytes);
    TConfigData record{};
    for (int i : stored) {
        StoreScreen(record, i, {"Screen " + std::to_string(i), "", "", "end"});
        // Written after StoreScreen, so that the value from the row is the one that stands.
        record.screens[i].stored = std::uint8_t(storedByte);
    }
    Terminal terminal;

    DownloadScreens(record, Terminal::PortIndex, 0);

    QCOMPARE(terminal.pty.commands(), commands);
    // With nothing stored this demands 0 bytes, and the last three bytes are then empty as well.
    QCOMPARE(terminal.pty.received().size(), 84 * stored.size());
    QCOMPARE(terminal.pty.received().right(3), lastBytes);
    QCOMPARE(terminal.watch.opens(), stored.size());
    QCOMPARE(terminal.watch.closes(), stored.size());
    QCOMPARE(terminal.log.messages, Messages(ScreensCompleteMessage));
    QVERIFY(!terminal.openAtMessage);
}

// The Z bytes behind the stated length would show up in the sent line if the length were ignored.
void TestProtocol::foreignScreenLines_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("sentLine");
    QTest::addRow("length 3 with other bytes behind: filled with blanks")
        << 3 << QByteArray("abcZZZZZZZZZZZZZZZZZ") << QStringLiteral("abc");
    QTest::addRow("length 0: twenty blanks")
        << 0 << QByteArray("ZZZZZZZZZZZZZZZZZZZZ") << QString();
    QTest::addRow("length byte 0xFF: cut at 20, nothing beyond the field")
        << 255 << QByteArray("ABCDEFGHIJKLMNOPQRST") << QStringLiteral("ABCDEFGHIJKLMNOPQRST");
}

// Lines that only a file from elsewhere can hold; the command keeps its 84 bytes.
void TestProtocol::foreignScreenLines()
{
    QFETCH(int, length);
    QFETCH(QByteArray, field);
    QFETCH(QString, sentLine);
    TConfigData record{};
    StoreScreen(record, 2, {"", "second", "third", "fourth"});
    // The field is written directly, since a length byte that does not fit the text is the point
    // of these rows. A length of 255 must not lead to reading past the 20 characters.
    ShortString<20> &line = record.screens[2].lines[0];
    line.length = std::uint8_t(length);
    // Copies the full field whatever the length says, so a row has to supply at least that many
    // bytes.
    std::memcpy(line.chars, field.constData(), sizeof line.chars);
    Terminal terminal;

    DownloadScreens(record, Terminal::PortIndex, 0);

    QCOMPARE(terminal.pty.received().size(), 84);
    QCOMPARE(terminal.pty.commands(),
             (QStringList{DecodedText({sentLine, QStringLiteral("second"), QStringLiteral("third"),
                                       QStringLiteral("fourth")}),
                          QStringLiteral("store screen 2")}));
}

// The bytes are 1B 44, the digit of the character (0x30 + n), eight rows, then 0C and 0x80 + n,
// which is 0x83 for character 3. A row is 0x80 plus five bits with the leftmost cell as 0x10 and
// the rightmost as 0x01.
void TestProtocol::characterPreview_data()
{
    QTest::addColumn<int>("character");
    QTest::addColumn<QByteArrayList>("rows");
    QTest::addColumn<QByteArray>("sent");
    const QByteArrayList clear(8, ".....");
    QTest::addRow("character 3, all clear")
        << 3 << clear << hexBytes("1b4433 8080808080808080 0c83");
    QByteArrayList rows = clear;
    rows[0] = "#....";
    QTest::addRow("top-left cell only: first row 0x90")
        << 0 << rows << hexBytes("1b4430 9080808080808080 0c80");
    rows[0] = "....#";
    QTest::addRow("top-right cell only: first row 0x81")
        << 0 << rows << hexBytes("1b4430 8180808080808080 0c80");
    QTest::addRow("character 7, all set")
        << 7 << QByteArrayList(8, "#####") << hexBytes("1b4437 9f9f9f9f9f9f9f9f 0c87");
    // A cell counts as set for black alone; a colour close to it must not be rounded to black.
    QTest::addRow("a colour next to black is clear")
        << 5 << QByteArrayList(8, "ooooo") << hexBytes("1b4435 8080808080808080 0c85");
    // Traces the bits in both directions: #.#.# is 10101, so 0x95, and .#.#. is 01010, so 0x8A.
    // The odd last row, 0x81, shows that the rows go from top to bottom.
    QTest::addRow("checkerboard, bottom row alone")
        << 2
        << QByteArrayList{"#.#.#", ".#.#.", "#.#.#", ".#.#.", "#.#.#", ".#.#.", "#.#.#", "....#"}
        << hexBytes("1b4432 958a958a958a9581 0c82");
}

void TestProtocol::characterPreview()
{
    QFETCH(int, character);
    QFETCH(QByteArrayList, rows);
    QFETCH(QByteArray, sent);
    Terminal terminal;

    PreviewCharacter(character, Pixels(rows), Terminal::PortIndex, 0);

    QCOMPARE(terminal.pty.received(), sent);
    QCOMPARE(terminal.watch.opens(), 1);
    QCOMPARE(terminal.log.messages, Messages(DownloadCompleteMessage));
    QVERIFY(!terminal.openAtMessage);
}

// A character is sent as 1B 44, its digit and eight rows, and a set with stored characters ends in
// 1B 78 and 0x40 plus the set number. The pause comes before a set, even one with nothing stored,
// while the closing command is left out for empty sets.
void TestProtocol::customCharsDownload_data()
{
    QTest::addColumn<QList<int>>("stored"); // 8 * set + character
    QTest::addColumn<int>("storedByte");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QByteArray>("sent");
    const QString define = QStringLiteral("define %1: 90 88 84 82 81 82 84 88");
    const QString endSet = QStringLiteral("end set %1");
    QTest::addRow("nothing stored: eight pauses, nothing sent")
        << QList<int>{} << 1 << repeated(Pause, 8) << QByteArray();
    // Sets 0, 1 and 2 have had their pauses by the time set 2 is sent, which makes three; sets 3
    // to 7 add the other five.
    QTest::addRow("only character 5 of set 2: sent after the third pause")
        << QList<int>{8 * 2 + 5} << 1
        << repeated(Pause, 3) + QStringList{define.arg(5), endSet.arg(2)} + repeated(Pause, 5)
        << hexBytes("1b4435 9088848281828488 1b7842");
    // Also shows the order within a set: 7 is stored ahead of 0 but sent after it. The end of set
    // 0 is sent once, after its last character.
    QTest::addRow("characters 0 and 7 of set 0 and 3 of set 7")
        << QList<int>{8 * 7 + 3, 7, 0} << 1
        << QStringList{Pause, define.arg(0), define.arg(7), endSet.arg(0)} + repeated(Pause, 7) +
               QStringList{define.arg(3), endSet.arg(7)}
        << hexBytes("1b4430 9088848281828488 1b4437 9088848281828488 1b7840"
                    "1b4433 9088848281828488 1b7847");
    QTest::addRow("stored byte 2 counts as stored")
        << QList<int>{8 * 1 + 1} << 2
        << repeated(Pause, 2) + QStringList{define.arg(1), endSet.arg(1)} + repeated(Pause, 6)
        << hexBytes("1b4431 9088848281828488 1b7841");
}

void TestProtocol::customCharsDownload()
{
    QFETCH(QList<int>, stored);
    QFETCH(int, storedByte);
    QFETCH(QStringList, commands);
    QFETCH(QByteArray, sent);
    TConfigData record{};
    for (int code : stored) {
        // Splits the code of the row again: 8 * 7 + 3 = 59 gives set 59 / 8 = 7 and character 59 %
        // 8 = 3.
        StoreCharacter(record, code / 8, code % 8, Diagonal);
        record.chars[code / 8][code % 8].stored = std::uint8_t(storedByte);
    }
    Terminal terminal;

    DownloadCustomChars(record, Terminal::PortIndex, 0);

    // The decoded list holds pauses and commands in one sequence, which proves their order; the
    // raw bytes compared next cannot show where a pause fell.
    QCOMPARE(terminal.pty.commands(), commands);
    QCOMPARE(terminal.pty.received(), sent);
    QCOMPARE(terminal.log.pauses, QList<int>(8, 400));
    QCOMPARE(terminal.watch.opens(), 1);
    QCOMPARE(terminal.log.messages, Messages(DownloadCompleteMessage));
    QVERIFY(!terminal.openAtMessage);
}

// The other tests look at recorded pauses; this one measures the time, so it takes over three
// seconds.
void TestProtocol::customCharsPausesForReal()
{
    TConfigData record{};
    StoreCharacter(record, 3, 3, Diagonal);
    Terminal terminal;
    // Set after the terminal has been built, so that nothing in its setup can replace it. With an
    // empty function the pauses have to take real time.
    SetSleepFunction({});

    QElapsedTimer timer;
    timer.start();
    DownloadCustomChars(record, Terminal::PortIndex, 0);
    const qint64 elapsed = timer.elapsed();

    qInfo("the Custom Chars download took %lld ms", static_cast<long long>(elapsed));
    // Eight pauses of 400 ms make 3200, although a single set has a character. There is no upper
    // limit, since a busy machine may take longer.
    QVERIFY2(elapsed >= 3200, qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
    QCOMPARE(terminal.pty.received(), hexBytes("1b4433 9088848281828488 1b7843"));
    QCOMPARE(terminal.log.messages, Messages(DownloadCompleteMessage));
}

void TestProtocol::progressAndCancel_data()
{
    QTest::addColumn<bool>("screens");
    QTest::addColumn<QString>("cancelAt");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("opens");
    QTest::addColumn<int>("sentBeforeCancel");

    const QString define = QStringLiteral("define 1: 90 88 84 82 81 82 84 88");
    // A step is reported before its work, so the first count is what is already done: it begins at
    // 0 and the last step reads [2/3]. The numbers in the name count the stored screens, not all
    // screens.
    const QStringList screenSteps = {QStringLiteral("Screen 3 (1 of 3) [0/3]"),
                                     QStringLiteral("Screen 12 (2 of 3) [1/3]"),
                                     QStringLiteral("Screen 94 (3 of 3) [2/3]")};
    const auto screen = [](int i) {
        return QStringList{DecodedText({QStringLiteral("Screen %1").arg(i), {}, {}, {}}),
                           QStringLiteral("store screen %1").arg(i)};
    };
    QStringList setSteps;
    for (int set = 0; set < CharSetCount; ++set)
        setSteps << QStringLiteral("Character set %1 of 8 [%2/8]").arg(set + 1).arg(set);
    // A full run is three entries per set, pause, definition and end, so a prefix of 3 * n entries
    // is what n finished sets leave behind.
    QStringList allSets;
    for (int set = 0; set < CharSetCount; ++set)
        allSets << Pause << define << QStringLiteral("end set %1").arg(set);

    QTest::addRow("screens: one step per stored screen")
        << true << QString() << screenSteps << screen(3) + screen(12) + screen(94)
        << QStringLiteral("complete") << 3 << 0;
    // The second step is reported, yet the port has been opened once: the cancel is noticed before
    // the second open. The first screen's 84 bytes are waited for.
    QTest::addRow("screens: cancelled at the second, only the first sent")
        << true << screenSteps[1] << screenSteps.mid(0, 2) << screen(3)
        << QString::fromLatin1(CancelledMessage) << 1 << 84;
    QTest::addRow("chars: one step per set")
        << false << QString() << setSteps << allSets << QStringLiteral("complete") << 1 << 0;
    // Two sets are complete, which is 6 entries and 2 * 14 bytes: 11 for a definition and 3 for
    // the end of the set.
    QTest::addRow("chars: cancelled at the third set, before its pause")
        << false << setSteps[2] << setSteps.mid(0, 3) << allSets.mid(0, 6)
        << QString::fromLatin1(CancelledMessage) << 1 << 2 * 14;
}

// Cancelling ends the operation before the next byte: the port is closed and
// nothing more is sent.
void TestProtocol::progressAndCancel()
{
    QFETCH(bool, screens);
    QFETCH(QString, cancelAt);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, commands);
    QFETCH(QString, outcome);
    QFETCH(int, opens);
    QFETCH(int, sentBeforeCancel);
    TConfigData record{};
    for (int i : {3, 12, 94}) {
        record.screens[i].stored = 1;
        for (int line = 0; line < ScreenLineCount; ++line)
            record.screens[i].lines[line].assign(line == 0 ? "Screen " + std::to_string(i) : "");
    }
    for (int set = 0; set < CharSetCount; ++set) {
        record.chars[set][1].stored = 1;
        std::copy(Diagonal.begin(), Diagonal.end(), record.chars[set][1].pixels);
    }
    Terminal terminal;
    // The terminal receives the bytes with some delay, so the cancel waits until they have
    // arrived. After 5 seconds it goes on regardless, and the comparison of the commands then
    // fails instead of the test hanging.
    ProgressLog progress(cancelAt, [&] {
        QElapsedTimer waited;
        waited.start();
        while (terminal.pty.received().size() < sentBeforeCancel && !waited.hasExpired(5000))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });

    const Outcome ended =
        screens ? SendScreens(record, ComPortChoice(Terminal::PortIndex, 0), progress)
                : SendCustomChars(record, ComPortChoice(Terminal::PortIndex, 0), progress);

    // The text passed in is what a completed run returns; a cancelled one yields its own message
    // instead.
    QCOMPARE(QString::fromStdString(OutcomeMessage(ended, "complete")), outcome);
    QCOMPARE(progress.steps, steps);
    QCOMPARE(terminal.pty.commands(), commands);
    QCOMPARE(terminal.watch.opens(), opens);
    QVERIFY(!terminal.watch.isOpen());
    // These two calls leave reporting to the caller, who gets the Outcome, so no message may be
    // logged.
    QCOMPARE(terminal.log.messages, QStringList());
}

void TestProtocol::operationsUseTheChosenPortAndSpeed_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("opens");
    // Screens opens the port once for each of its two screens. All adds one open for each of two
    // further parts, 2 + 1 + 1 = 4, and the remaining operations open it once.
    for (Operation operation : AllOperations)
        QTest::addRow("%s", OperationName(operation)) << operation
                                                      << (operation == Operation::Screens ? 2
                                                          : operation == Operation::All ? 2 + 1 + 1
                                                                                        : 1);
}

// Only COM3 leads to the terminal, at 38400 until an operation sets 1200.
void TestProtocol::operationsUseTheChosenPortAndSpeed()
{
    QFETCH(Operation, operation);
    QFETCH(int, opens);
    Terminal terminal;
    // Starts from a speed that no operation is asked for, so the 1200 found afterwards can only
    // have been set by the run.
    termios line = terminal.pty.line();
    cfsetispeed(&line, B38400);
    cfsetospeed(&line, B38400);
    terminal.pty.setLine(line);

    // Speed index 3 stands for 1200, the same numbering as in the settings rows.
    Run(operation, Terminal::PortIndex, 3);

    line = terminal.pty.line();
    QCOMPARE(uint(cfgetospeed(&line)), uint(B1200));
    QVERIFY(!terminal.pty.received().isEmpty());
    QCOMPARE(terminal.watch.opens(), opens);
    QCOMPARE(terminal.watch.closes(), opens);
    QCOMPARE(terminal.log.messages, Messages(CompletionMessage(operation)));
    QVERIFY(!terminal.openAtMessage);
}

void TestProtocol::openedHearsTheDeviceReached_data()
{
    QTest::addColumn<QList<int>>("stored");
    QTest::addColumn<bool>("available");
    QTest::addRow("three stored screens: three opens") << QList<int>{3, 12, 94} << true;
    QTest::addRow("nothing stored: nothing opened") << QList<int>{} << true;
    QTest::addRow("port refused: nothing heard") << QList<int>{3} << false;
}

// COM3 is a link in the ports folder; what is heard is the pseudo-terminal
// behind it, once per open.
void TestProtocol::openedHearsTheDeviceReached()
{
    QFETCH(QList<int>, stored);
    QFETCH(bool, available);
    TConfigData record{};
    for (int i : stored)
        StoreScreen(record, i, {"Screen " + std::to_string(i), "", "", ""});
    Terminal terminal;
    // The null device can be opened but is no terminal, so the port is refused. The monitor must
    // then hear nothing, since opened() is for ports that are ready to use.
    if (!available)
        terminal.folder.link(Terminal::PortIndex + 1, "/dev/null");
    OpenLog log;

    // What was opened is compared, whatever the outcome.
    static_cast<void>(SendScreens(record, ComPortChoice(Terminal::PortIndex, 0), log));

    // Makes sure that the expected name is the device itself; if it were the link, the comparison
    // below would not show that the link was followed.
    QVERIFY(QString::fromStdString(terminal.pty.slavePath()).startsWith(u"/dev/pts/"));
    QCOMPARE(log.devices, repeated(QString::fromStdString(terminal.pty.slavePath()),
                                   available ? int(stored.size()) : 0));
}

// The note names the first FF or ESC in a line, the two bytes that begin commands in the downloads
// above. Other unusual bytes such as 0x7F and 0xFF give an empty note.
void TestProtocol::commandByteNote_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("note");
    QTest::addRow("none") << QByteArray("Plain text \x7f\xff") << QString();
    QTest::addRow("FF at column 1")
        << QByteArray("\x0cHello") << QStringLiteral("FF (\\x0C) at column 1");
    // Columns count from 1: the letters A to S take 19, so the ESC is at 20, the last column of a
    // screen line.
    QTest::addRow("ESC at column 20")
        << QByteArray("ABCDEFGHIJKLMNOPQRS\x1b") << QStringLiteral("ESC (\\x1B) at column 20");
    // The FF at column 5 is passed over, as the search ends at the ESC.
    QTest::addRow("the first of two") << QByteArray("ab\x1b"
                                                    "X\x0c")
                                      << QStringLiteral("ESC (\\x1B) at column 3");
}

void TestProtocol::commandByteNote()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, note);
    QCOMPARE(QString::fromStdString(CommandByteNote(line.toStdString())), note);
}

QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
