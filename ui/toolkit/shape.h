#pragma once

#include <QWidget>

#include <cstdint>

namespace kvl {

// A filled square cell holding a 32-bit colour as the file stores it
// (0x00BBGGRR, red in the low byte); drawn from its low 24 bits.
class Shape : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(std::int32_t color READ color WRITE setColor NOTIFY colorChanged)
public:
    explicit Shape(int tag, QWidget *parent = nullptr);

    int tag() const { return m_tag; }
    std::int32_t color() const { return m_color; }
    void setColor(std::int32_t color);

    static QColor toQColor(std::int32_t color);

signals:
    void colorChanged(std::int32_t color);
    // Every press of any button, the second press of a double-click included.
    void mousePressed(Qt::MouseButton button);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    int m_tag;
    std::int32_t m_color;
};

} // namespace kvl
