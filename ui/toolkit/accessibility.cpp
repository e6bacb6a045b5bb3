/*
 * Supplies Qt with descriptions of the toolkit's widgets for assistive tools. Qt calls
 * accessibleFactory with a class name, and the factory wraps the widget in the matching interface
 * class. These classes keep no state of their own: each query reads the widget, and each action is
 * passed on to it. The tree of parents and children must agree from both ends, so the dot, grid
 * and container classes rely on the same DotGrid::gridOf and indexOf lookups.
 */
#include "ui/toolkit/accessibility.h"

#include "document/kvlGlobals01.h"
#include "ui/toolkit/dotgrid.h"
#include "ui/toolkit/shape.h"
#include "ui/toolkit/updown.h"

#include <QAccessibleWidget>

#include <memory>

namespace kvl {
namespace {

// A cell of a dot grid: a check box, checked when black, that the grid holds.
class DotAccessible : public QAccessibleWidget
{
public:
    explicit DotAccessible(Shape *dot) : QAccessibleWidget(dot, QAccessible::CheckBox) {}
    ~DotAccessible() override = default;

    // The dot's parent widget is the page, but the grid lists the dot as its child, so the grid is
    // named here. Otherwise a tool walking up from a dot would come out elsewhere than it went in.
    // A shape outside a grid keeps its usual parent.
    QAccessibleInterface *parent() const override
    {
        if (DotGrid *grid = DotGrid::gridOf(dot()))
            return QAccessible::queryAccessibleInterface(grid);
        return QAccessibleWidget::parent();
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        // Black is the checked colour; it is read at each query, so there is no copy to keep in
        // step.
        state.checked = dot()->color() == ColorBlack;
        if (DotGrid *grid = DotGrid::gridOf(dot())) {
            state.focusable = true;
            // Keyboard focus stays with the grid widget, so a dot counts as focused when the grid
            // has focus and the dot is its current cell.
            state.focused = grid->hasFocus() && grid->cell(grid->current()) == dot();
        }
        return state;
    }

    // Only a dot in a grid can be acted on; doAction makes the same check.
    QStringList actionNames() const override
    {
        if (!DotGrid::gridOf(dot()))
            return {};
        return {toggleAction(), setFocusAction()};
    }

    void doAction(const QString &action) override
    {
        DotGrid *grid = DotGrid::gridOf(dot());
        if (!grid)
            return;
        const int index = grid->indexOf(dot());
        if (action == toggleAction()) {
            // The grid only emits a signal for this; the dot's colour is left to whoever receives
            // it.
            grid->requestToggle(index);
        } else if (action == setFocusAction()) {
            // The cell is made current before the grid takes focus, so that the announcement the
            // grid queues on gaining focus names this dot.
            grid->setCurrent(index);
            grid->setFocus(Qt::OtherFocusReason);
        }
    }

    QStringList keyBindingsForAction(const QString &action) const override
    {
        if (action == toggleAction() && DotGrid::gridOf(dot()))
            return {QStringLiteral("Space")};
        return {};
    }

private:
    // The cast holds because the factory makes this class only under the key of Shape.
    Shape *dot() const { return static_cast<Shape *>(widget()); }
};

class DotGridAccessible : public QAccessibleWidget
{
public:
    explicit DotGridAccessible(DotGrid *grid) : QAccessibleWidget(grid, QAccessible::Grouping) {}
    ~DotGridAccessible() override = default;

    int childCount() const override { return grid()->count(); }

    QAccessibleInterface *child(int index) const override
    {
        Shape *dot = grid()->cell(index);
        return dot ? QAccessible::queryAccessibleInterface(dot) : nullptr;
    }

    // An object that is not a Shape casts to null, which is in no grid, so the answer is -1.
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child ? grid()->indexOf(qobject_cast<Shape *>(child->object())) : -1;
    }

    QAccessibleInterface *focusChild() const override
    {
        return grid()->hasFocus() ? child(grid()->current()) : nullptr;
    }

private:
    DotGrid *grid() const { return static_cast<DotGrid *>(widget()); }
};

// A spin button whose value is the position; its arrows are its children.
class UpDownAccessible : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit UpDownAccessible(UpDown *updown) : QAccessibleWidget(updown, QAccessible::SpinBox) {}
    ~UpDownAccessible() override = default;

    // Qt asks here for the value interface and gets an untyped pointer back. The cast must
    // therefore pick the second base class first, as its address differs from that of the whole
    // object.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text text) const override
    {
        if (text == QAccessible::Value)
            return QString::number(updown()->position());
        return QAccessibleWidget::text(text);
    }

    // The two step actions come before those Qt offers for any widget, which doAction hands back
    // to the base class.
    QStringList actionNames() const override
    {
        return QStringList{increaseAction(), decreaseAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &action) override
    {
        if (action == increaseAction())
            updown()->step(+1);
        else if (action == decreaseAction())
            updown()->step(-1);
        else
            QAccessibleWidget::doAction(action);
    }

    QVariant currentValue() const override { return updown()->position(); }
    void setCurrentValue(const QVariant &value) override { updown()->choose(value.toInt()); }
    QVariant maximumValue() const override { return updown()->maximum(); }
    QVariant minimumValue() const override { return updown()->minimum(); }
    QVariant minimumStepSize() const override { return 1; }

private:
    UpDown *updown() const { return static_cast<UpDown *>(widget()); }
};

// Any other plain widget, as Qt describes it, except that the cells of a dot
// grid on it are the grid's children and not its own.
class ContainerAccessible : public QAccessibleWidget
{
public:
    using QAccessibleWidget::QAccessibleWidget;
    ~ContainerAccessible() override = default;

    int childCount() const override { return static_cast<int>(ownChildren().size()); }
    // value gives null for an index out of range instead of failing.
    QAccessibleInterface *child(int index) const override { return ownChildren().value(index); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return static_cast<int>(ownChildren().indexOf(const_cast<QAccessibleInterface *>(child)));
    }

private:
    // Qt's children without the dots that belong to a grid. If Qt lists A, a dot and B, this gives
    // A and B, so the count is 2 and B has index 1. The three methods above all use this list,
    // which keeps their indexes consistent. The grid itself stays in it, and the dots are reached
    // through the grid.
    QList<QAccessibleInterface *> ownChildren() const
    {
        QList<QAccessibleInterface *> children;
        for (int i = 0, n = QAccessibleWidget::childCount(); i < n; ++i) {
            QAccessibleInterface *child = QAccessibleWidget::child(i);
            if (!child)
                continue;
            const auto *dot = qobject_cast<const Shape *>(child->object());
            if (!dot || !DotGrid::gridOf(dot))
                children.append(child);
        }
        return children;
    }
};

// The caller must have matched Widget to the object's class, as the cast is unchecked. release
// passes ownership to Qt; a description that is not valid is deleted on return.
template <typename Interface, typename Widget> QAccessibleInterface *describe(QObject *object)
{
    auto description = std::make_unique<Interface>(static_cast<Widget *>(object));
    // A widget in its destructor gets none: Qt would keep it past the widget.
    if (!description->isValid())
        return nullptr;
    return description.release();
}

// Qt tries the object's own class name first and then those of its base classes. Null means "not
// ours" and lets the search go on, so the QWidget key is reached only by widgets that no earlier
// name has settled.
QAccessibleInterface *accessibleFactory(const QString &key, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (key == QLatin1String("kvl::Shape"))
        return describe<DotAccessible, Shape>(object);
    if (key == QLatin1String("kvl::DotGrid"))
        return describe<DotGridAccessible, DotGrid>(object);
    if (key == QLatin1String("kvl::UpDown"))
        return describe<UpDownAccessible, UpDown>(object);
    if (key == QLatin1String("QWidget"))
        return describe<ContainerAccessible, QWidget>(object);
    return nullptr;
}

} // namespace

void InstallAccessibleFactory()
{
    // A static is initialised once, so later calls do not add the factory to Qt's list again.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace kvl
