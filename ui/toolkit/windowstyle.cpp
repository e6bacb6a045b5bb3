/*
 * Uses Fusion as the base style but hands out the two toolbar extension arrows as icons that load
 * late. For those, standardIcon() returns a QIcon around an engine that remembers the style, the
 * picture wanted and the layout direction; the first request to paint or measure it fetches the
 * real icon, which is then kept. Other icons go straight to the base class.
 */
#include "ui/toolkit/windowstyle.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

namespace kvl {
namespace {

// An icon of the style's that asks the style for itself the first time it is
// looked at.
class DeferredIconEngine : public QIconEngine
{
public:
    DeferredIconEngine(const QStyle *style, QStyle::StandardPixmap which,
                       Qt::LayoutDirection direction)
        : m_style(style), m_which(which), m_direction(direction)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }

    // Asked while the menu bar lays itself out: the style has these arrows,
    // so the answer needs no reading.
    bool isNull() override { return m_style.isNull(); }

    QString key() const override { return QStringLiteral("kvl.deferred"); }

    // A copy takes an icon already read along with it; a copy made earlier reads its own.
    QIconEngine *clone() const override { return new DeferredIconEngine(*this); }

private:
    // If the style is destroyed before the first read, this returns an empty icon; after a read
    // the style is no longer needed.
    const QIcon &icon()
    {
        if (!m_read && m_style) {
            QStyleOption option;
            option.direction = m_direction;
            m_icon = m_style->standardIcon(m_which, &option);
            m_read = true;
        }
        return m_icon;
    }

    QPointer<const QStyle> m_style;
    QStyle::StandardPixmap m_which;
    Qt::LayoutDirection m_direction;
    bool m_read = false;
    QIcon m_icon;
};

bool isMenuBarArrow(QStyle::StandardPixmap icon)
{
    return icon == QStyle::SP_ToolBarHorizontalExtensionButton ||
           icon == QStyle::SP_ToolBarVerticalExtensionButton;
}

} // namespace

WindowStyle::WindowStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QIcon WindowStyle::standardIcon(StandardPixmap icon, const QStyleOption *option,
                                const QWidget *widget) const
{
    if (!isMenuBarArrow(icon))
        return QProxyStyle::standardIcon(icon, option, widget);
    // The option and the widget need not outlive this call, so the direction is copied now. The
    // option's comes first, then the widget's, then the application's.
    Qt::LayoutDirection direction = QGuiApplication::layoutDirection();
    if (option)
        direction = option->direction;
    else if (widget)
        direction = widget->layoutDirection();
    // The engine gets the base style, not this one: asking this one would return another deferred
    // icon, without end. The QIcon owns the engine.
    return QIcon(new DeferredIconEngine(baseStyle(), icon, direction));
}

} // namespace kvl
