#include "ui/kvl01dlg.h"

#include "document/strtoint.h"
#include "link/protocol.h"
#include "ui/fonts.h"
#include "ui/toolkit/charset.h"
#include "ui/toolkit/dialogs.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace kvl {
namespace {

constexpr int HighestCharCode = 255;

} // namespace

TInsertSpecial::TInsertSpecial(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("InsertSpecial"));
    setWindowTitle(QStringLiteral("ASCII Entry"));
    setFixedSize(160, 120);
    setFont(WindowFont());

    // Created in tab order: OK, Cancel, then the number.
    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setGeometry(15, 84, 58, 25);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setGeometry(95, 84, 58, 25);
    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setGeometry(8, 8, 145, 73);
    Bevel1->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    Bevel1->lower();
    Label1 = new QLabel(QStringLiteral("Enter the ASCII value of the character to insert. "), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    // Our font is a little wider than the one the dialog was drawn for: the
    // label takes the width of the frame so that its two lines still hold it.
    Label1->setGeometry(14, 16, 133, 26);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Edit1 = new QLineEdit(QString::number(CustomCharCodeBase), this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(48, 48, 65, 21);
    Label1->setBuddy(Edit1);

    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, Guarded([this] { CancelBtnClick(); }));
    connect(Edit1, &QLineEdit::textChanged, this, Guarded([this] { Edit1Change(); }));
}

void TInsertSpecial::showEvent(QShowEvent *event)
{
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    Edit1->setFocus();
    QDialog::showEvent(event);
}

void TInsertSpecial::CancelBtnClick()
{
    Edit1->clear();
    QDialog::reject();
}

void TInsertSpecial::reject()
{
    CancelBtnClick();
}

// The number stays within the byte range however it got there.
void TInsertSpecial::Edit1Change()
{
    if (Edit1->text().isEmpty())
        return;
    if (StrToInt(ToBytes(Edit1->text())) > HighestCharCode)
        Edit1->setText(QString::number(HighestCharCode));
    if (StrToInt(ToBytes(Edit1->text())) < 0)
        Edit1->setText(QStringLiteral("0"));
}

} // namespace kvl
