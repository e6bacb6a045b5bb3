#pragma once

#include <QProxyStyle>

namespace kvl {

// The window's look: Fusion, except that the menu bar's extension arrow is read
// from its picture only once it is drawn. A menu bar asks for that arrow when it
// is built, and reading the picture loads every image plugin of the machine
// before the window can show, for an arrow that a window wide enough for its
// menus never draws.
class WindowStyle : public QProxyStyle
{
    Q_OBJECT
public:
    WindowStyle();

    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};

} // namespace kvl
