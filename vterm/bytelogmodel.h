#pragma once

#include "emulator/terminalsession.h"

#include <QAbstractTableModel>

namespace kvl {

// The session's log as a table: time, byte and what the terminal made of it.
// The session owns the entries; the window says when they grew or went. Once
// the session has dropped older entries, a first row says how many.
class ByteLogModel : public QAbstractTableModel
{
public:
    enum Column { TimeColumn, ByteColumn, MeaningColumn, ColumnCount };

    explicit ByteLogModel(const TerminalSession &session, QObject *parent = nullptr);

    // Call after the session's log has grown, dropped older entries or been cleared.
    void refresh();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The text of a row as a person would read it, for tests and copying.
    QString rowText(int row) const;

private:
    int droppedRows() const { return m_dropped > 0 ? 1 : 0; }

    const TerminalSession &m_session;
    // What the view has been told of: the session's dropped count and its
    // entries shown, which are the oldest the session still has.
    std::size_t m_dropped = 0;
    int m_entries = 0;
};

} // namespace kvl
