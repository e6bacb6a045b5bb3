#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kvl {

// "ASCII Entry": asks for the code of a character to insert. The window keeps
// it between uses, so Edit1 keeps its number for the next time.
class TInsertSpecial : public QDialog
{
    Q_OBJECT
public:
    explicit TInsertSpecial(QWidget *parent = nullptr);

    QPushButton *OKBtn;
    QPushButton *CancelBtn;
    QFrame *Bevel1;
    QLabel *Label1;
    QLineEdit *Edit1;

    void CancelBtnClick();
    void Edit1Change();

    // Esc and closing the window count as Cancel.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
};

} // namespace kvl
