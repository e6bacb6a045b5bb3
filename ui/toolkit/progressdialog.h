#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kvl {

// Shows what a running operation is sending, how far it is, and offers
// Cancel. Cancel, Esc and the close box all ask the operation to stop; the
// dialog stays until its owner closes it, so that nothing else can start
// while the operation winds down.
class ProgressDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ProgressDialog(QWidget *parent);

    void setProgress(const QString &what, int done, int total);

    QLabel *label() const { return m_label; }
    QProgressBar *bar() const { return m_bar; }
    QPushButton *cancelButton() const { return m_cancel; }

    void reject() override;

signals:
    void cancelRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QLabel *m_label;
    QProgressBar *m_bar;
    QPushButton *m_cancel;
    bool m_arrowCursor = false;
};

} // namespace kvl
