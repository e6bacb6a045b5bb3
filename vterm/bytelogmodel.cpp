/*
 * Shows a terminal session's log in an item view without copying it: cells are read from the
 * session on request, and the model keeps just the dropped count and the number of entries it has
 * announced. refresh() compares these two with the session and reports the difference as removed
 * rows, inserted rows or a reset. As row numbers are mapped to log entries through them, refresh()
 * must follow a change of the log before the view reads again.
 */
#include "vterm/bytelogmodel.h"

#include <QBrush>
#include <QDateTime>
#include <QPalette>

#include <algorithm>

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
    const std::size_t dropped = m_session.droppedLogEntries();
    const auto entries = static_cast<int>(m_session.log().size());
    // Counts from the start of the log: 5 dropped and 20 shown make 25. If the dropped count or
    // this total has gone down, the log was cleared and no row can be carried over.
    const auto shownUpTo = m_dropped + static_cast<std::size_t>(m_entries);
    if (dropped < m_dropped || dropped + static_cast<std::size_t>(entries) < shownUpTo) {
        beginResetModel();
        m_dropped = dropped;
        m_entries = entries;
        endResetModel();
        return;
    }
    // Entries dropped since leave the top of the table and new ones come at
    // its end; the view keeps its place between them.
    const auto gone = static_cast<int>(
        std::min<std::size_t>(dropped - m_dropped, static_cast<std::size_t>(m_entries)));
    // Example: 100 entries shown, then 10 dropped and 10 added. Rows 0 to 9 go, the row with the
    // dropped count comes in at 0, and the new entries become rows 91 to 100.
    if (gone > 0) {
        // m_dropped must still hold the old count here, since droppedRows() has to tell whether
        // the view already has the extra first row.
        beginRemoveRows({}, droppedRows(), droppedRows() + gone - 1);
        m_entries -= gone;
        endRemoveRows();
    }
    // The first drop adds the row at the top; later drops only change its text.
    if (dropped > 0 && m_dropped == 0) {
        beginInsertRows({}, 0, 0);
        m_dropped = dropped;
        endInsertRows();
    } else if (dropped != m_dropped) {
        m_dropped = dropped;
        emit dataChanged(index(0, 0), index(0, ColumnCount - 1));
    }
    if (entries > m_entries) {
        beginInsertRows({}, droppedRows() + m_entries, droppedRows() + entries - 1);
        m_entries = entries;
        endInsertRows();
    }
}

int ByteLogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : droppedRows() + m_entries;
}

int ByteLogModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ByteLogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (index.row() < droppedRows()) {
        if (role == Qt::ForegroundRole)
            return QBrush(Qt::darkBlue);
        if ((role == Qt::DisplayRole || role == Qt::AccessibleTextRole) &&
            index.column() == MeaningColumn)
            return QStringLiteral("%1 older entries dropped").arg(m_dropped);
        return {};
    }
    // Once entries have been dropped, row 1 is log entry 0.
    const LogEntry &entry = m_session.log()[static_cast<std::size_t>(index.row() - droppedRows())];
    const bool unexpected = entry.event && entry.event->outcome == ByteOutcome::Unexpected;
    // Dark red marks an unexpected byte, dark blue a note without a byte. Other entries fall
    // through to an empty value, which leaves the colour to the view.
    if (role == Qt::ForegroundRole && (unexpected || !entry.event))
        return QBrush(unexpected ? Qt::darkRed : Qt::darkBlue);
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    switch (index.column()) {
    case TimeColumn:
        return timeText(entry.time);
    case ByteColumn:
        // Two digits with a leading zero: 10 becomes 0A. A note has no byte to show.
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

// An empty cell still gets its separator, so a note has two spaces between time and text.
QString ByteLogModel::rowText(int row) const
{
    QStringList cells;
    for (int column = 0; column < ColumnCount; ++column)
        cells << data(this->index(row, column), Qt::DisplayRole).toString();
    return cells.join(QLatin1Char(' '));
}

} // namespace kvl
