#pragma once

#include <QWidget>

class QToolButton;

namespace kvl {

class EditBox;

// A pair of arrow buttons that steps a position between a minimum and a
// maximum, optionally wrapping. With an associated edit box it sits at the
// box's right edge, writes every new position into the box as decimal text,
// and the Up and Down keys in the box step it too.
class UpDown : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int position READ position WRITE setPosition NOTIFY positionChanged)
public:
    UpDown(Qt::Orientation orientation, int minimum, int maximum, int position,
           QWidget *parent = nullptr);

    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    int position() const { return m_position; }
    bool wrap() const { return m_wrap; }
    void setWrap(bool wrap) { m_wrap = wrap; }
    Qt::Orientation orientation() const { return m_orientation; }

    // Set by code: brought into the range first; no clicked signal.
    void setPosition(int position);

    // Places the arrows at the right edge of the box (the box keeps its size,
    // the arrows their width). With a box the arrows are no tab stop; without
    // one they are, and the arrow keys step them.
    void setAssociate(EditBox *box);
    EditBox *associate() const { return m_associate; }

    // A step as the user makes it: by +1 or -1, wrapping or stopping at the
    // ends; emits clicked when the position changed.
    void step(int delta);
    // A position chosen as the user chooses it (through an assistive tool):
    // brought into the range; emits clicked when the position changed.
    void choose(int position);

    QToolButton *upButton() const { return m_up; }     // right arrow when horizontal
    QToolButton *downButton() const { return m_down; } // left arrow when horizontal

signals:
    void positionChanged(int position);
    // After a change made by the user; up is true for the up or right arrow.
    void clicked(bool up);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void changePosition(int position);

    Qt::Orientation m_orientation;
    int m_minimum;
    int m_maximum;
    int m_position;
    bool m_wrap = false;
    EditBox *m_associate = nullptr;
    QToolButton *m_up;
    QToolButton *m_down;
};

} // namespace kvl
