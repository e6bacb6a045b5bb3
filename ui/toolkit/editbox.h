#pragma once

#include <QLineEdit>

#include <string>

namespace kvl {

// A single-line edit box that refuses characters outside the window's
// character set, reports losing the focus and every mouse-button press, and
// opens no context menu (the right button is ours). The undo and redo keys
// are the window's: the box keeps no history of its own.
class EditBox : public QLineEdit
{
    Q_OBJECT
public:
    explicit EditBox(QWidget *parent = nullptr);

    std::string bytes() const;
    // A text set by code may be longer than the box lets the user type: it is
    // kept whole, and typing cannot lengthen it until it is shorter than the limit.
    void setBytes(const std::string &bytes);

    // The longest text the user can type or paste. Hides QLineEdit's, which
    // would also cut texts set by code.
    void setMaxLength(int length);
    int typingLimit() const { return m_typingLimit; }

    // Replaces the selection, or inserts at the caret, as typing would
    // (maximum length included). An empty text only removes the selection; a
    // NUL ends the text.
    void replaceSelection(const QString &text);

    // A screen line: its text is filled with blanks to the maximum length, and
    // those blanks give way to what is typed, pasted or inserted into a full
    // box, as TypeIntoLine has it.
    void setBlanksGiveWay(bool giveWay) { m_blanksGiveWay = giveWay; }
    bool blanksGiveWay() const { return m_blanksGiveWay; }

signals:
    void focusLost();
    void mousePressed(Qt::MouseButton button);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void fitLimitToText();
    // True when text was put in place of the selection here, where a plain
    // insertion would not fit and blanks had to give way; false when the
    // box's own insertion is the one to run.
    bool typeIntoFullLine(const QString &text);

    int m_typingLimit = 32767;
    bool m_blanksGiveWay = false;
};

} // namespace kvl
