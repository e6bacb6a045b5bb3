#pragma once

#include "emulator/terminalmodel.h"

#include <QWidget>

namespace kvl {

// The eight character sets of the EEPROM as small dot pictures, a row per
// set; a character never stored is an empty outline.
class CharSetsView : public QWidget
{
public:
    explicit CharSetsView(QWidget *parent = nullptr);

    void setCharSets(const std::array<StoredCharSet, CharSetCount> &charSets);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::array<StoredCharSet, CharSetCount> m_charSets{};
};

} // namespace kvl
