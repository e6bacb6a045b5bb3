#pragma once

#include <QList>
#include <QWidget>

namespace kvl {

class Shape;

// Keyboard use laid over a grid of Shape cells that stay where they are: one
// tab stop; the arrow keys move between the cells, Space asks for the current
// cell to be toggled, and the current cell is framed while the grid has the
// focus. Mouse presses go through to the cells as before. For assistive tools
// the cells are the grid's children, check boxes that are checked when black.
class DotGrid : public QWidget
{
    Q_OBJECT
public:
    // The cells row by row from the top left; they must share the grid's
    // parent. The grid covers them.
    DotGrid(const QList<Shape *> &cells, int columns, QWidget *parent);

    int count() const { return static_cast<int>(m_cells.size()); }
    int columnCount() const { return m_columns; }
    Shape *cell(int index) const { return m_cells.value(index); }
    int indexOf(const Shape *cell) const;

    int current() const { return m_current; }
    void setCurrent(int index);

    // What Space does to the current cell, and an assistive tool to any cell.
    void requestToggle(int index);

    // The grid that has the cell, or nullptr.
    static DotGrid *gridOf(const Shape *cell);

signals:
    void toggleRequested(kvl::Shape *cell);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void moveBy(int rows, int columns);
    void announceCurrent();

    QList<Shape *> m_cells;
    int m_columns;
    int m_current = 0;
};

} // namespace kvl
