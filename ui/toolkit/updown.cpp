/*
 * Turns arrow clicks, arrow keys and direct calls into changes of one bounded integer and keeps an
 * associated edit box showing it. User input goes through step() or choose(), program code through
 * setPosition(); they bring the value into the range and hand it to changePosition(), which stores
 * it, rewrites the box and tells listeners and assistive tools. On the user paths clicked follows
 * after positionChanged. Whether there is a box decides the focus policy, and the focus policy
 * decides how the arrows are laid out.
 */
#include "ui/toolkit/updown.h"

#include "document/errors.h"
#include "document/strtoint.h"
#include "ui/toolkit/accessibility.h"
#include "ui/toolkit/editbox.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QToolButton>

#include <algorithm>

namespace kvl {
namespace {

QToolButton *makeArrow(Qt::ArrowType arrow, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setArrowType(arrow);
    // Holding an arrow down repeats clicked, so one long press runs step() again and again.
    button->setAutoRepeat(true);
    // A click on an arrow must not take the focus from the associated box:
    // leaving the box runs its range check.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// The second button takes whatever the halving leaves over, so no pixel is lost: a focusable
// vertical spinner 21 high has 19 rows inside its rim, 9 for up and 10 for down.
void layoutArrows(QWidget *updown, Qt::Orientation orientation, QToolButton *up, QToolButton *down)
{
    // A focusable spinner keeps a one-pixel rim for its focus frame.
    const int rim = updown->focusPolicy() == Qt::NoFocus ? 0 : 1;
    const QRect area = updown->rect().adjusted(rim, rim, -rim, -rim);
    if (orientation == Qt::Vertical) {
        const int half = area.height() / 2;
        up->setGeometry(area.left(), area.top(), area.width(), half);
        down->setGeometry(area.left(), area.top() + half, area.width(), area.height() - half);
    } else {
        const int half = area.width() / 2;
        down->setGeometry(area.left(), area.top(), half, area.height());
        up->setGeometry(area.left() + half, area.top(), area.width() - half, area.height());
    }
}

} // namespace

// A maximum below the minimum is raised to it, because std::clamp needs an ordered range; 10 and 5
// leave the single position 10. The position is clamped with the two limit members, so they must
// stay declared before it.
UpDown::UpDown(Qt::Orientation orientation, int minimum, int maximum, int position, QWidget *parent)
    : QWidget(parent), m_orientation(orientation), m_minimum(minimum),
      m_maximum(std::max(minimum, maximum)), m_position(std::clamp(position, m_minimum, m_maximum)),
      m_up(makeArrow(orientation == Qt::Vertical ? Qt::UpArrow : Qt::RightArrow, this)),
      m_down(makeArrow(orientation == Qt::Vertical ? Qt::DownArrow : Qt::LeftArrow, this))
{
    InstallAccessibleFactory();
    setFocusPolicy(Qt::StrongFocus);
    connect(m_up, &QToolButton::clicked, this, [this] { step(+1); });
    connect(m_down, &QToolButton::clicked, this, [this] { step(-1); });
    resize(orientation == Qt::Vertical ? QSize(12, 21) : QSize(40, 21));
    layoutArrows(this, m_orientation, m_up, m_down);
}

void UpDown::setPosition(int position)
{
    position = std::clamp(position, m_minimum, m_maximum);
    if (position != m_position)
        changePosition(position);
}

void UpDown::setAssociate(EditBox *box)
{
    // Without the disconnect, the later destruction of the old box would clear the pointer to its
    // successor.
    if (m_associate) {
        m_associate->removeEventFilter(this);
        disconnect(m_associate, &QObject::destroyed, this, nullptr);
    }
    m_associate = box;
    if (!box) {
        setFocusPolicy(Qt::StrongFocus);
        layoutArrows(this, m_orientation, m_up, m_down);
        return;
    }
    setFocusPolicy(Qt::NoFocus);
    // The box's coordinates are relative to its parent, so both widgets need the same parent
    // before the geometry below makes sense.
    if (parentWidget() != box->parentWidget())
        setParent(box->parentWidget());
    setGeometry(box->x() + box->width(), box->y(), width(), box->height());
    // The new focus policy can change the rim while the size stays the same, and then no resize
    // event would come to lay the arrows out.
    layoutArrows(this, m_orientation, m_up, m_down);
    box->installEventFilter(this);
    connect(box, &QObject::destroyed, this, [this] { m_associate = nullptr; });
}

void UpDown::step(int delta)
{
    if (delta == 0)
        return;
    // A number typed into the box and not yet left is where the step starts.
    long long start = m_position;
    // With position 3 and 7 typed into the box, a step up gives 8, not 4. Text that is no number
    // leaves the start at the stored position.
    if (m_associate) {
        try {
            start = std::clamp<long long>(StrToInt(m_associate->bytes()), m_minimum, m_maximum);
        } catch (const EConvertError &) {
        }
    }
    // Added as long long, so a range that ends at the largest int cannot overflow.
    long long next = start + delta;
    if (next > m_maximum)
        next = m_wrap ? m_minimum : m_maximum;
    else if (next < m_minimum)
        next = m_wrap ? m_maximum : m_minimum;
    if (next == start)
        return;
    // Also reached when next equals the stored position: at position 8 with 7 typed, a step up
    // gives 8 again, and the box still has to be rewritten.
    changePosition(static_cast<int>(next));
    emit clicked(delta > 0);
}

void UpDown::choose(int position)
{
    position = std::clamp(position, m_minimum, m_maximum);
    if (position == m_position)
        return;
    // The direction has to be taken before changePosition() overwrites the old position.
    const bool up = position > m_position;
    changePosition(position);
    emit clicked(up);
}

// Returning true consumes the key, so the box itself does not get Up or Down; other keys pass on
// to it.
bool UpDown::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_associate && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_Up:
            step(+1);
            return true;
        case Qt::Key_Down:
            step(-1);
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UpDown::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Right:
        step(+1);
        break;
    case Qt::Key_Down:
    case Qt::Key_Left:
        step(-1);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void UpDown::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutArrows(this, m_orientation, m_up, m_down);
}

void UpDown::paintEvent(QPaintEvent *)
{
    if (!hasFocus())
        return;
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.backgroundColor = palette().color(QPalette::Window);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}

// Expects a position already within the range. It is stored before the box and the listeners hear
// of it, so a slot that calls position() reads the new value.
void UpDown::changePosition(int position)
{
    m_position = position;
    if (m_associate)
        m_associate->setText(QString::number(position));
    emit positionChanged(position);
    QAccessibleValueChangeEvent event(this, position);
    QAccessible::updateAccessibility(&event);
}

} // namespace kvl
