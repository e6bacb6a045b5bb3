#include "ui/toolkit/shape.h"

#include "ui/toolkit/accessibility.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace kvl {
namespace {

// The outline takes the classic desktop-background colour: Linux desktops
// offer no system colour of that role to read.
constexpr QColor OutlineColor(0x3A, 0x6E, 0xA5);

} // namespace

Shape::Shape(int tag, QWidget *parent) : QWidget(parent), m_tag(tag), m_color(0x00FFFFFF)
{
    InstallAccessibleFactory();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resize(25, 25);
}

void Shape::setColor(std::int32_t color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
    emit colorChanged(color);
}

QColor Shape::toQColor(std::int32_t color)
{
    const auto value = static_cast<std::uint32_t>(color);
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

void Shape::paintEvent(QPaintEvent *)
{
    const int side = std::min(width(), height());
    const QRect square((width() - side) / 2, (height() - side) / 2, side, side);
    QPainter painter(this);
    painter.fillRect(square, toQColor(m_color));
    painter.setPen(OutlineColor);
    painter.drawRect(square.adjusted(0, 0, -1, -1));
}

void Shape::mousePressEvent(QMouseEvent *event)
{
    // QWidget turns a double-click into a second call of this handler, which
    // is how the second press of a double-click is reported.
    emit mousePressed(event->button());
    event->accept();
}

} // namespace kvl
