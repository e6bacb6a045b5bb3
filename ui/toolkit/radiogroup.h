#pragma once

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

namespace kvl {

// A captioned frame of radio buttons laid out column by column: with 8 items
// in 4 columns, items 0 and 1 fill the first column. itemIndex is -1 when no
// item is selected.
class RadioGroup : public QGroupBox
{
    Q_OBJECT
    Q_PROPERTY(int itemIndex READ itemIndex WRITE setItemIndex NOTIFY itemIndexChanged)
public:
    RadioGroup(const QString &caption, const QStringList &items, int columns,
               QWidget *parent = nullptr);

    int itemIndex() const;
    // Below -1 counts as -1 (none); past the last item selects the last item.
    void setItemIndex(int index);

    int count() const;
    QRadioButton *button(int index) const;
    // Column and row of an item in the grid, both from 0.
    int columnOf(int index) const;
    int rowOf(int index) const;

signals:
    void itemIndexChanged(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void layoutItems();

    QButtonGroup *m_group;
    int m_columns;
};

} // namespace kvl
