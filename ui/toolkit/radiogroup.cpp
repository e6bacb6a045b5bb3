/*
 * Lays out exclusive radio buttons in columns inside a group box and reports the selected index.
 * The button group holds the selection, with each button's id equal to its position in the item
 * list. User clicks and setItemIndex() both pass through the idToggled handler, which moves the
 * tab stop before emitting the signal; clearing the selection does both itself. The layout is
 * computed by hand and redone on a resize, font change or style change.
 */
#include "ui/toolkit/radiogroup.h"

#include <QButtonGroup>
#include <QEvent>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionGroupBox>

#include <algorithm>

namespace kvl {
namespace {

constexpr int Indent = 6;

// The whole slot of an item answers a click, not only its circle and text.
class GroupItem : public QRadioButton
{
public:
    using QRadioButton::QRadioButton;

protected:
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
};

// Tab enters the group at its selected item (the first when none is), as it
// does in a Windows radio group; arrow keys move between the items.
void keepOneTabStop(QButtonGroup *group)
{
    const QList<QAbstractButton *> buttons = group->buttons();
    QAbstractButton *stop = group->checkedButton();
    if (!stop && !buttons.isEmpty())
        stop = buttons.first();
    for (QAbstractButton *button : buttons) {
        // Only the tab bit changes, so an item that is not the stop can still take the focus by a
        // click.
        const Qt::FocusPolicy policy = button->focusPolicy();
        button->setFocusPolicy(button == stop ? Qt::FocusPolicy(policy | Qt::TabFocus)
                                              : Qt::FocusPolicy(policy & ~Qt::TabFocus));
    }
}

} // namespace

RadioGroup::RadioGroup(const QString &caption, const QStringList &items, int columns,
                       QWidget *parent)
    : QGroupBox(caption, parent), m_group(new QButtonGroup(this)), m_columns(std::max(columns, 1))
{
    for (int i = 0; i < items.size(); ++i)
        m_group->addButton(new GroupItem(items.at(i), this), i);
    connect(m_group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        // Moving the selection toggles two buttons; only the newly checked one is reported.
        if (!checked)
            return;
        keepOneTabStop(m_group);
        emit itemIndexChanged(id);
    });
    keepOneTabStop(m_group);
    layoutItems();
}

int RadioGroup::itemIndex() const
{
    return m_group->checkedId();
}

void RadioGroup::setItemIndex(int index)
{
    // Indexes out of range are pulled in: with three items 7 becomes 2 and -5 becomes -1. An empty
    // group always gets -1.
    index = std::clamp(index, -1, std::max(count() - 1, -1));
    if (index >= 0) {
        button(index)->setChecked(true);
        return;
    }
    QAbstractButton *checked = m_group->checkedButton();
    if (!checked)
        return;
    // An exclusive group refuses to uncheck its last checked button.
    m_group->setExclusive(false);
    // The handler ignores this unchecking, so the tab stop and the signal are seen to below.
    checked->setChecked(false);
    m_group->setExclusive(true);
    keepOneTabStop(m_group);
    emit itemIndexChanged(-1);
}

int RadioGroup::count() const
{
    return static_cast<int>(m_group->buttons().size());
}

QRadioButton *RadioGroup::button(int index) const
{
    return static_cast<QRadioButton *>(m_group->button(index));
}

int RadioGroup::columnOf(int index) const
{
    // Items run down each column, with the row count rounded up. Five items in two columns make
    // three rows, so index 3 is at the top of column 1.
    const int rows = std::max((count() + m_columns - 1) / m_columns, 1);
    return index / rows;
}

int RadioGroup::rowOf(int index) const
{
    const int rows = std::max((count() + m_columns - 1) / m_columns, 1);
    return index % rows;
}

void RadioGroup::resizeEvent(QResizeEvent *event)
{
    QGroupBox::resizeEvent(event);
    layoutItems();
}

void RadioGroup::changeEvent(QEvent *event)
{
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        layoutItems();
}

void RadioGroup::layoutItems()
{
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    const QRect area =
        style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, this);
    const int rows = std::max((count() + m_columns - 1) / m_columns, 1);
    for (int i = 0; i < count(); ++i) {
        QRadioButton *item = button(i);
        const int column = columnOf(i);
        const int row = rowOf(i);
        // Multiplying before dividing makes neighbouring slots share an edge and leaves no pixels
        // over: a width of 100 in three columns splits at 33 and 66.
        const int left = area.left() + column * area.width() / m_columns;
        const int right = area.left() + (column + 1) * area.width() / m_columns;
        const int top = area.top() + row * area.height() / rows;
        const int bottom = area.top() + (row + 1) * area.height() / rows;
        // A row lower than the button stays centred on its slot.
        const int height = std::max(bottom - top, item->sizeHint().height());
        // For a 14-pixel slot and a 20-pixel button the offset is -3, so it overlaps both
        // neighbours equally.
        item->setGeometry(left + Indent, top + (bottom - top - height) / 2,
                          std::max(right - left - Indent, 0), height);
    }
}

} // namespace kvl
