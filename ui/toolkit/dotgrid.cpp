/*
 * Adds keyboard use and a focus frame to a set of dots that remain children of the page. The grid
 * is a sibling laid over them: mouse clicks pass through to the dots, whose signals set the
 * current cell, while keys arrive at the grid itself. It never recolours a dot but emits
 * toggleRequested.
 */
#include "ui/toolkit/dotgrid.h"

#include "ui/toolkit/accessibility.h"
#include "ui/toolkit/shape.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace kvl {

// At least one column, as rows and columns are found by dividing by this number.
DotGrid::DotGrid(const QList<Shape *> &cells, int columns, QWidget *parent)
    : QWidget(parent), m_cells(cells), m_columns(std::max(columns, 1))
{
    InstallAccessibleFactory();
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);

    QRect area;
    for (int i = 0; i < count(); ++i) {
        Shape *dot = m_cells[i];
        area |= dot->geometry();
        // Counted from 1: with 8 columns, index 10 is row 2, dot 3.
        dot->setAccessibleName(
            QStringLiteral("Row %1, dot %2").arg(i / m_columns + 1).arg(i % m_columns + 1));
        connect(dot, &Shape::mousePressed, this, [this, i] { setCurrent(i); });
        connect(dot, &Shape::colorChanged, this, [dot] {
            QAccessible::State changed;
            changed.checked = true;
            QAccessibleStateChangeEvent event(dot, changed);
            QAccessible::updateAccessibility(&event);
        });
    }
    // The area is in the coordinates of the dots' parent, so the grid must have that same parent.
    setGeometry(area);
    raise();
}

int DotGrid::indexOf(const Shape *cell) const
{
    return static_cast<int>(m_cells.indexOf(const_cast<Shape *>(cell)));
}

void DotGrid::setCurrent(int index)
{
    if (index < 0 || index >= count() || index == m_current)
        return;
    m_current = index;
    update();
    announceCurrent();
}

void DotGrid::requestToggle(int index)
{
    if (Shape *dot = cell(index))
        emit toggleRequested(dot);
}

DotGrid *DotGrid::gridOf(const Shape *cell)
{
    if (!cell || !cell->parentWidget())
        return nullptr;
    // Finds a grid only among the direct children of the dot's parent.
    const auto grids = cell->parentWidget()->findChildren<DotGrid *>(Qt::FindDirectChildrenOnly);
    for (DotGrid *grid : grids) {
        if (grid->indexOf(cell) >= 0)
            return grid;
    }
    return nullptr;
}

// Does not wrap at the sides: with 5 columns, right from index 4 gives column 5 and is refused,
// though index 5 may exist. A row past the end is stopped by the range check in setCurrent.
void DotGrid::moveBy(int rows, int columns)
{
    const int row = m_current / m_columns + rows;
    const int column = m_current % m_columns + columns;
    if (row < 0 || column < 0 || column >= m_columns)
        return;
    setCurrent(row * m_columns + column);
}

void DotGrid::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        moveBy(0, -1);
        break;
    case Qt::Key_Right:
        moveBy(0, +1);
        break;
    case Qt::Key_Up:
        moveBy(-1, 0);
        break;
    case Qt::Key_Down:
        moveBy(+1, 0);
        break;
    case Qt::Key_Space:
        // Held down, Space would flicker the dot on and off.
        if (!event->isAutoRepeat())
            requestToggle(m_current);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void DotGrid::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // Qt tells assistive tools about the grid's focus after this handler; the
    // cell's comes after that, so that the cell is what they read out.
    QMetaObject::invokeMethod(this, &DotGrid::announceCurrent, Qt::QueuedConnection);
}

// Silent without focus, which may have moved on before the queued call runs.
void DotGrid::announceCurrent()
{
    Shape *dot = cell(m_current);
    if (!dot || !hasFocus())
        return;
    QAccessibleEvent event(dot, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

void DotGrid::paintEvent(QPaintEvent *)
{
    Shape *dot = cell(m_current);
    if (!dot || !hasFocus())
        return;
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    // The dot's geometry is relative to the page; subtracting the grid's position gives the grid's
    // own coordinates.
    painter.drawRect(QRectF(dot->geometry().translated(-pos())).adjusted(3, 3, -3, -3));
}

} // namespace kvl
