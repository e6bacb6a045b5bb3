#pragma once

#include "terminalsession.h"

#include <QAbstractTableModel>

namespace kvl {

// The session's log as a table: time, byte and what the terminal made of it.
// The session owns the entries; the window says when they grew or went.
class ByteLogModel : public QAbstractTableModel
{
public:
    enum Column { TimeColumn, ByteColumn, MeaningColumn, ColumnCount };

    explicit ByteLogModel(const TerminalSession &session, QObject *parent = nullptr);

    // Call after the session's log has grown, or shrunk when it was cleared.
    void refresh();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The text of a row as a person would read it, for tests and copying.
    QString rowText(int row) const;

private:
    const TerminalSession &m_session;
    int m_rows = 0;
};

} // namespace kvl
