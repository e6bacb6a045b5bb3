#include "tests/support/terminaldecoder.h"

#include "document/kvlGlobals01.h"
#include "emulator/terminalmodel.h"
#include "link/protocol.h"

namespace kvl::test {
namespace {

QString hexOf(uchar byte)
{
    return QString::number(byte, 16).toUpper().rightJustified(2, u'0');
}

QString printableText(QByteArrayView bytes)
{
    QString text;
    for (char c : bytes) {
        const auto byte = static_cast<uchar>(c);
        if (byte >= 0x20 && byte < 0x7F)
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x") + hexOf(byte);
    }
    return text;
}

QString hexList(QByteArrayView bytes)
{
    QStringList list;
    for (char c : bytes)
        list << hexOf(static_cast<uchar>(c));
    return list.join(u' ');
}

QString settingsLine(QByteArrayView block)
{
    constexpr qsizetype TailAt = SettingsNumbersAt + NumericSettingCount;
    return QStringLiteral("settings keys '%1' flags %2 numbers %3 tail '%4'")
        .arg(printableText(block.sliced(SettingsKeysAt, KeyCount)),
             hexOf(static_cast<uchar>(block[SettingsFlagsAt])),
             hexList(block.sliced(SettingsNumbersAt, NumericSettingCount)),
             printableText(block.sliced(TailAt)));
}

QString textLine(QByteArrayView characters)
{
    QString text = QStringLiteral("text |");
    for (int line = 0; line < ScreenLineCount; ++line)
        text += printableText(characters.sliced(line * ScreenLineWidth, ScreenLineWidth)) + u'|';
    return text;
}

// A line of the decoder and the position of the first byte it stands for, so
// that each mark goes before the first line that starts at or after it.
struct Line
{
    qsizetype at;
    QString text;
};

// Groups the model's events into the decoder's lines. Every byte before a
// line was either in it or in a line before it, so the lines come in the
// order of their positions.
class Grouper
{
public:
    void add(qsizetype at, const TerminalEvent &event)
    {
        if (event.cutOff > 0)
            dropCommand();
        const auto byte = static_cast<char>(event.byte);
        if (event.outcome == ByteOutcome::Pending) {
            if (m_command.isEmpty()) {
                flushText();
                m_commandAt = at;
            }
            m_command += byte;
            return;
        }
        if (event.outcome == ByteOutcome::Unexpected) {
            flushText();
            addByte(at, event.byte);
            return;
        }
        switch (event.command) {
        case TerminalCommand::Clear:
            flushText();
            m_textAt = at;
            return;
        case TerminalCommand::Text:
            if (m_textAt < 0) {
                addByte(at, event.byte);
                return;
            }
            m_text += byte;
            if (m_text.size() == ScreenLineCount * ScreenLineWidth) {
                m_lines.append({m_textAt, textLine(m_text)});
                m_textAt = -1;
                m_text.clear();
            }
            return;
        case TerminalCommand::Settings:
            m_command += byte;
            m_lines.append({m_commandAt, settingsLine(m_command)});
            break;
        case TerminalCommand::Escape:
        case TerminalCommand::StoreScreen:
        case TerminalCommand::DefineCharacter:
        case TerminalCommand::EndCharSet:
            m_lines.append({m_commandAt, QString::fromStdString(event.description)});
            break;
        }
        m_command.clear();
    }

    QList<Line> finish()
    {
        flushText();
        dropCommand();
        return m_lines;
    }

private:
    void addByte(qsizetype at, uchar byte)
    {
        m_lines.append({at, QStringLiteral("byte ") + hexOf(byte)});
    }

    // An FF followed by fewer characters than fill the display: a lone FF is
    // a byte, the first character is shown, and the others are bytes.
    void flushText()
    {
        if (m_textAt < 0)
            return;
        if (m_text.isEmpty())
            addByte(m_textAt, FF);
        else
            m_lines.append(
                {m_textAt, QStringLiteral("show ") + hexOf(static_cast<uchar>(m_text[0]))});
        for (qsizetype i = 1; i < m_text.size(); ++i)
            addByte(m_textAt + 1 + i, static_cast<uchar>(m_text[i]));
        m_textAt = -1;
        m_text.clear();
    }

    // The bytes of a command that was cut off or never finished.
    void dropCommand()
    {
        for (qsizetype i = 0; i < m_command.size(); ++i)
            addByte(m_commandAt + i, static_cast<uchar>(m_command[i]));
        m_command.clear();
    }

    QList<Line> m_lines;
    qsizetype m_commandAt = 0;
    QByteArray m_command;
    // The FF's position while the characters after it do not yet fill the display.
    qsizetype m_textAt = -1;
    QByteArray m_text;
};

} // namespace

QStringList DecodeTerminal(const QByteArray &bytes, const QList<TerminalMark> &marks)
{
    TerminalModel model;
    Grouper grouper;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        grouper.add(i, model.feed(static_cast<std::uint8_t>(bytes[i])));

    QStringList commands;
    auto mark = marks.cbegin();
    const auto marksUpTo = [&](qsizetype position) {
        for (; mark != marks.cend() && mark->position <= position; ++mark)
            commands << mark->label;
    };
    for (const Line &line : grouper.finish()) {
        marksUpTo(line.at);
        commands << line.text;
    }
    marksUpTo(bytes.size());
    return commands;
}

} // namespace kvl::test
