#include "terminaldecoder.h"

namespace kvl::test {
namespace {

constexpr uchar Ff = 0x0C;
constexpr uchar Esc = 0x1B;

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

} // namespace

QStringList DecodeTerminal(const QByteArray &bytes, const QList<TerminalMark> &marks)
{
    QStringList commands;
    auto mark = marks.cbegin();
    const auto marksUpTo = [&](qsizetype position) {
        for (; mark != marks.cend() && mark->position <= position; ++mark)
            commands << mark->label;
    };
    const QByteArrayView all(bytes);
    qsizetype i = 0;
    while (i < all.size()) {
        marksUpTo(i);
        const qsizetype left = all.size() - i;
        const auto byte = static_cast<uchar>(all[i]);
        const auto next = left > 1 ? static_cast<uchar>(all[i + 1]) : 0;
        if (byte == Esc && next == 'W' && left >= 34) {
            commands << QStringLiteral("settings keys '%1' flags %2 numbers %3 tail '%4'")
                            .arg(printableText(all.sliced(i + 2, 16)), hexOf(uchar(all[i + 18])),
                                 hexList(all.sliced(i + 19, 5)),
                                 printableText(all.sliced(i + 24, 10)));
            i += 34;
        } else if (byte == Esc && next == 'X' && left >= 3) {
            commands << QStringLiteral("store screen %1").arg(int(uchar(all[i + 2])) - 0x40);
            i += 3;
        } else if (byte == Esc && next == 'D' && left >= 11) {
            commands << QStringLiteral("define %1: %2")
                            .arg(int(uchar(all[i + 2])) - 0x30)
                            .arg(hexList(all.sliced(i + 3, 8)));
            i += 11;
        } else if (byte == Esc && next == 'x' && left >= 3) {
            commands << QStringLiteral("end set %1").arg(int(uchar(all[i + 2])) - 0x40);
            i += 3;
        } else if (byte == Ff && left >= 81) {
            QString text = QStringLiteral("text |");
            for (int line = 0; line < 4; ++line)
                text += printableText(all.sliced(i + 1 + 20 * line, 20)) + u'|';
            commands << text;
            i += 81;
        } else if (byte == Ff && left >= 2) {
            commands << QStringLiteral("show ") + hexOf(next);
            i += 2;
        } else {
            commands << QStringLiteral("byte ") + hexOf(byte);
            ++i;
        }
    }
    marksUpTo(all.size());
    return commands;
}

} // namespace kvl::test
