#include "ui/toolkit/dialogs.h"

#include "ui/toolkit/charset.h"
#include "ui/toolkit/messages.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>

#ifdef Q_OS_WIN
extern Q_CORE_EXPORT int qt_ntfs_permission_lookup;
#endif

namespace kvl {
namespace {

QString &applicationTitle()
{
    static QString title;
    return title;
}

std::unique_ptr<QMessageBox> buildBox(QMessageBox::Icon icon, const QString &text)
{
    // Without a parent the box is centred on the screen.
    auto box = std::make_unique<QMessageBox>(icon, ApplicationTitle(), text, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

// A box shown while a download holds the busy cursor gets the arrow back for
// as long as it is open.
void showModal(QMessageBox &box)
{
    const bool busy = QGuiApplication::overrideCursor() != nullptr;
    if (busy)
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    box.exec();
    if (busy)
        QGuiApplication::restoreOverrideCursor();
}

void showErrorBox(const QString &message)
{
    showModal(*BuildErrorBox(message));
}

ErrorHandler &errorHandler()
{
    static ErrorHandler handler = showErrorBox;
    return handler;
}

// The dialog cannot show a folder that does not exist; the nearest one that
// does stands in for it, before the dialog is built as after.
QString existingFolder(const QString &folder)
{
    QFileInfo info(QDir::cleanPath(QDir(folder).absolutePath()));
    while (!info.isDir() && !info.isRoot())
        info.setFile(info.absolutePath());
    return info.absoluteFilePath();
}

QString &programFolderInPlace()
{
    static QString folder;
    return folder;
}

// Enter pressed while the list of matching names is up closes the dialog but
// leaves the list on screen, over the window, where it takes the next click.
void hideCompletionLists(QFileDialog *dialog)
{
    for (QCompleter *completer : dialog->findChildren<QCompleter *>())
        completer->popup()->hide();
}

} // namespace

std::deque<std::optional<QString>> FileDialog::s_answers;

QString ApplicationTitle()
{
    return applicationTitle();
}

void SetApplicationTitle(const QString &title)
{
    applicationTitle() = title;
}

QString ProgramFolder()
{
    const QString &named = programFolderInPlace();
    return named.isEmpty() ? QCoreApplication::applicationDirPath() : named;
}

void SetProgramFolder(const QString &folder)
{
    programFolderInPlace() = folder;
}

bool FolderWritable(const QString &folder)
{
#ifdef Q_OS_WIN
    // Qt reads a folder's access list only when asked to, and a folder under
    // Program Files is not read-only by its attributes.
    ++qt_ntfs_permission_lookup;
    const bool writable = QFileInfo(folder).isWritable();
    --qt_ntfs_permission_lookup;
    return writable;
#else
    return QFileInfo(folder).isWritable();
#endif
}

std::unique_ptr<QMessageBox> BuildMessageBox(const QString &text, MessageKind kind)
{
    return buildBox(
        kind == MessageKind::Information ? QMessageBox::Information : QMessageBox::NoIcon, text);
}

std::unique_ptr<QMessageBox> BuildErrorBox(const QString &message)
{
    return buildBox(QMessageBox::Critical, ErrorBoxText(message));
}

QString ErrorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void InstallMessageBox()
{
    SetMessageSink([](const std::string &text, MessageKind kind) {
        showModal(*BuildMessageBox(FromBytes(text), kind));
    });
}

ErrorHandler SetErrorHandler(ErrorHandler handler)
{
    if (!handler)
        handler = showErrorBox;
    return std::exchange(errorHandler(), std::move(handler));
}

void HandleException(const std::exception &error)
{
    // A copy, so that a handler may replace itself while it runs.
    const ErrorHandler handler = errorHandler();
    handler(FromBytes(error.what()));
}

FileDialog::FileDialog(Mode mode, QWidget *parent)
    : m_mode(mode), m_parent(parent), m_directory(existingFolder(QDir::currentPath()))
{
}

FileDialog::~FileDialog()
{
    delete m_dialog.data();
}

void FileDialog::setDirectory(const QString &folder)
{
    m_directory = existingFolder(folder);
    if (m_dialog)
        m_dialog->setDirectory(m_directory);
}

QString FileDialog::directory() const
{
    return m_dialog ? m_dialog->directory().absolutePath() : m_directory;
}

QFileDialog *FileDialog::dialog()
{
    if (m_dialog)
        return m_dialog;
    m_dialog = new QFileDialog(m_parent, QString(), m_directory);
    // Qt's own dialog on every desktop, so that it behaves as tested.
    m_dialog->setOption(QFileDialog::DontUseNativeDialog);
    if (m_mode == Mode::Open) {
        m_dialog->setAcceptMode(QFileDialog::AcceptOpen);
    } else {
        m_dialog->setAcceptMode(QFileDialog::AcceptSave);
        m_dialog->setWindowTitle(QStringLiteral("Save Configuration"));
    }
    // The named file need not exist when opening either.
    m_dialog->setFileMode(QFileDialog::AnyFile);
    m_dialog->setNameFilter(QStringLiteral("KVL Configuration (*.KVL *.kvl)"));
    m_dialog->setDefaultSuffix(QStringLiteral("kvl"));
    QObject::connect(m_dialog, &QDialog::finished, m_dialog,
                     [dialog = m_dialog.data()] { hideCompletionLists(dialog); });
    return m_dialog;
}

bool FileDialog::execute()
{
    if (!s_answers.empty()) {
        const std::optional<QString> answer = s_answers.front();
        s_answers.pop_front();
        if (!answer)
            return false;
        m_fileName = *answer;
        return true;
    }
    QFileDialog *shown = dialog();
    if (shown->exec() != QDialog::Accepted)
        return false;
    const QString chosen = shown->selectedFiles().value(0);
    if (chosen.isEmpty())
        return false;
    m_fileName = chosen;
    return true;
}

void FileDialog::setNextAnswer(std::optional<QString> answer)
{
    s_answers.push_back(std::move(answer));
}

} // namespace kvl
