#include "bytelogmodel.h"

#include <QBrush>
#include <QDateTime>
#include <QPalette>

namespace kvl {
namespace {

QString meaning(const LogEntry &entry)
{
    if (!entry.event)
        return QString::fromStdString(entry.note);
    const TerminalEvent &event = *entry.event;
    if (!event.description.empty())
        return QString::fromStdString(event.description);
    return QString::fromLatin1(TerminalCommandName(event.command)) + QStringLiteral(" …");
}

QString timeText(std::chrono::system_clock::time_point time)
{
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(milliseconds).toString(QStringLiteral("HH:mm:ss.zzz"));
}

} // namespace

ByteLogModel::ByteLogModel(const TerminalSession &session, QObject *parent)
    : QAbstractTableModel(parent), m_session(session)
{
    refresh();
}

void ByteLogModel::refresh()
{
    const int rows = static_cast<int>(m_session.log().size());
    if (rows < m_rows) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
    } else if (rows > m_rows) {
        beginInsertRows({}, m_rows, rows - 1);
        m_rows = rows;
        endInsertRows();
    }
}

int ByteLogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int ByteLogModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ByteLogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows)
        return {};
    const LogEntry &entry = m_session.log()[static_cast<std::size_t>(index.row())];
    const bool unexpected = entry.event && entry.event->outcome == ByteOutcome::Unexpected;
    if (role == Qt::ForegroundRole && (unexpected || !entry.event))
        return QBrush(unexpected ? Qt::darkRed : Qt::darkBlue);
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    switch (index.column()) {
    case TimeColumn:
        return timeText(entry.time);
    case ByteColumn:
        return entry.event
                   ? QStringLiteral("%1").arg(entry.event->byte, 2, 16, QLatin1Char('0')).toUpper()
                   : QString();
    case MeaningColumn:
        return meaning(entry);
    }
    return {};
}

QVariant ByteLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case TimeColumn:
        return QStringLiteral("Time");
    case ByteColumn:
        return QStringLiteral("Byte");
    case MeaningColumn:
        return QStringLiteral("Command");
    }
    return {};
}

QString ByteLogModel::rowText(int row) const
{
    QStringList cells;
    for (int column = 0; column < ColumnCount; ++column)
        cells << data(this->index(row, column), Qt::DisplayRole).toString();
    return cells.join(QLatin1Char(' '));
}

} // namespace kvl
