#include "ui/toolkit/editbox.h"

#include "ui/toolkit/charset.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QValidator>

#include <algorithm>

namespace kvl {
namespace {

class CharsetValidator : public QValidator
{
public:
    using QValidator::QValidator;

    State validate(QString &input, int &) const override
    {
        return std::all_of(input.cbegin(), input.cend(), IsInCharset) ? Acceptable : Invalid;
    }
};

// The window keeps one history of every change: a box's own undo would take
// back typing the window's history still holds, and the two would disagree.
bool isHistoryKey(QKeyEvent *event)
{
    return event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo) ||
           event->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_Y) ||
           event->keyCombination() ==
               QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z);
}

} // namespace

EditBox::EditBox(QWidget *parent) : QLineEdit(parent)
{
    setValidator(new CharsetValidator(this));
    connect(this, &QLineEdit::textChanged, this, &EditBox::fitLimitToText);
}

void EditBox::setMaxLength(int length)
{
    m_typingLimit = length;
    fitLimitToText();
}

// Qt's own limit is the typing limit, raised to the length of a longer text
// set by code so that Qt does not cut it.
void EditBox::fitLimitToText()
{
    const int limit = std::max(m_typingLimit, static_cast<int>(text().size()));
    if (QLineEdit::maxLength() != limit)
        QLineEdit::setMaxLength(limit);
}

std::string EditBox::bytes() const
{
    return ToBytes(text());
}

void EditBox::setBytes(const std::string &bytes)
{
    const QString text = FromBytes(bytes);
    QLineEdit::setMaxLength(std::max(m_typingLimit, static_cast<int>(text.size())));
    setText(text);
}

void EditBox::replaceSelection(const QString &text)
{
    // A NUL ends the text, so that the character of code 0 inserts nothing.
    const qsizetype end = text.indexOf(QChar(u'\0'));
    insert(end < 0 ? text : text.left(end));
}

bool EditBox::event(QEvent *event)
{
    // Not taken here, the keys reach the window's Edit menu as shortcuts.
    if (event->type() == QEvent::ShortcutOverride &&
        isHistoryKey(static_cast<QKeyEvent *>(event))) {
        event->ignore();
        return false;
    }
    return QLineEdit::event(event);
}

void EditBox::keyPressEvent(QKeyEvent *event)
{
    if (isHistoryKey(event)) {
        event->ignore();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void EditBox::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // Only a move to another control leaves the box: a message box, a menu or
    // another window taking the focus hands it back to the box afterwards.
    switch (event->reason()) {
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
    case Qt::MenuBarFocusReason:
        break;
    default:
        emit focusLost();
    }
}

void EditBox::mousePressEvent(QMouseEvent *event)
{
    emit mousePressed(event->button());
    QLineEdit::mousePressEvent(event);
}

void EditBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double-click is a press too.
    emit mousePressed(event->button());
    QLineEdit::mouseDoubleClickEvent(event);
}

void EditBox::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
}

} // namespace kvl
