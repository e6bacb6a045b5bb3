#pragma once

#include <QLineEdit>

#include <string>

namespace kvl {

// A single-line edit box that refuses characters outside the window's
// character set, reports losing the focus and every mouse-button press, and
// opens no context menu (the right button is ours).
class EditBox : public QLineEdit
{
    Q_OBJECT
public:
    explicit EditBox(QWidget *parent = nullptr);

    std::string bytes() const;
    void setBytes(const std::string &bytes);

    // Replaces the selection, or inserts at the caret, as typing would
    // (maximum length included). An empty text only removes the selection; a
    // NUL ends the text.
    void replaceSelection(const QString &text);

signals:
    void focusLost();
    void mousePressed(Qt::MouseButton button);

protected:
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
};

} // namespace kvl
