#include "ui/toolkit/editbox.h"

#include "document/editor.h"
#include "ui/toolkit/charset.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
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

// The keys that the line edit takes as text to insert, as Qt's own input
// control tells them.
bool insertsText(const QKeyEvent *event)
{
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    const QChar first = text.front();
    if (first.category() == QChar::Other_Format)
        return true;
    if (event->modifiers() == Qt::ControlModifier ||
        event->modifiers() == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    return first.isPrint() || first.category() == QChar::Other_PrivateUse ||
           (first.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate());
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
    const QString inserted = end < 0 ? text : text.left(end);
    if (!typeIntoFullLine(inserted))
        insert(inserted);
}

bool EditBox::typeIntoFullLine(const QString &text)
{
    const QString before = this->text();
    const int start = hasSelectedText() ? selectionStart() : cursorPosition();
    const int end = hasSelectedText() ? selectionEnd() : start;
    const bool fits = before.size() - (end - start) + text.size() <= QLineEdit::maxLength();
    // A character outside the set goes the usual way, which refuses it.
    if (!m_blanksGiveWay || fits || !std::all_of(text.cbegin(), text.cend(), IsInCharset))
        return false;
    const TypedLine typed = TypeIntoLine(ToBytes(before), static_cast<std::size_t>(start),
                                         static_cast<std::size_t>(end), ToBytes(text),
                                         static_cast<std::size_t>(QLineEdit::maxLength()));
    const QString after = FromBytes(typed.line);
    // One change of the text, as one key makes it: the part between what
    // stays the same at both ends is replaced.
    qsizetype same = 0;
    while (same < before.size() && same < after.size() && before[same] == after[same])
        ++same;
    qsizetype sameAtEnd = 0;
    while (sameAtEnd < before.size() - same && sameAtEnd < after.size() - same &&
           before[before.size() - 1 - sameAtEnd] == after[after.size() - 1 - sameAtEnd])
        ++sameAtEnd;
    const qsizetype replaced = before.size() - same - sameAtEnd;
    if (replaced > 0)
        setSelection(static_cast<int>(same), static_cast<int>(replaced));
    else
        setCursorPosition(static_cast<int>(same));
    if (after != before)
        insert(after.mid(same, after.size() - same - sameAtEnd));
    setCursorPosition(static_cast<int>(typed.caret));
    return true;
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
    if (!isReadOnly()) {
        const bool paste = event->matches(QKeySequence::Paste);
        const QString text = paste ? QGuiApplication::clipboard()->text()
                                   : (insertsText(event) ? event->text() : QString());
        if ((paste || !text.isEmpty()) && typeIntoFullLine(text)) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void EditBox::inputMethodEvent(QInputMethodEvent *event)
{
    if (!isReadOnly() && event->preeditString().isEmpty() && event->replacementLength() == 0 &&
        !event->commitString().isEmpty() && typeIntoFullLine(event->commitString())) {
        event->accept();
        return;
    }
    QLineEdit::inputMethodEvent(event);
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
