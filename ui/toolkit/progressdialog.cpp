/*
 * Shows an operation's progress in a modal window and turns attempts to dismiss it into a single
 * request to stop. The button, Esc and the close box all arrive at reject(), which does not hide
 * the dialog. The owner therefore ends it with hide(), accept() or done(), since close() would
 * come back to reject().
 */
#include "ui/toolkit/progressdialog.h"

#include "ui/toolkit/dialogs.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace kvl {

ProgressDialog::ProgressDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      m_label(new QLabel(this)), m_bar(new QProgressBar(this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this))
{
    setObjectName(QStringLiteral("progressDialog"));
    setWindowTitle(ApplicationTitle());
    setWindowModality(Qt::ApplicationModal);
    m_label->setObjectName(QStringLiteral("progressLabel"));
    m_bar->setObjectName(QStringLiteral("progressBar"));
    m_bar->setTextVisible(false);
    m_cancel->setObjectName(QStringLiteral("progressCancel"));
    m_cancel->setDefault(true);
    connect(m_cancel, &QPushButton::clicked, this, &ProgressDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_bar);
    layout->addLayout(buttons);
    setMinimumWidth(280);
}

void ProgressDialog::setProgress(const QString &what, int done, int total)
{
    m_label->setText(what);
    // The range goes first because the bar ignores a value outside it: 15 of 20 would be lost
    // against an old total of 10.
    m_bar->setRange(0, total);
    m_bar->setValue(done);
}

void ProgressDialog::reject()
{
    // The disabled button records that the request was made; later attempts do nothing.
    if (!m_cancel->isEnabled())
        return;
    m_cancel->setEnabled(false);
    emit cancelRequested();
}

// Shown while a download holds the busy cursor, the dialog gets the arrow
// back so that Cancel looks clickable.
void ProgressDialog::showEvent(QShowEvent *event)
{
    // Override cursors form a stack. The flag pairs one push with one pop, even if show events
    // repeat.
    if (!m_arrowCursor && QGuiApplication::overrideCursor() != nullptr) {
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
        m_arrowCursor = true;
    }
    QDialog::showEvent(event);
}

void ProgressDialog::hideEvent(QHideEvent *event)
{
    if (m_arrowCursor) {
        QGuiApplication::restoreOverrideCursor();
        m_arrowCursor = false;
    }
    QDialog::hideEvent(event);
}

} // namespace kvl
