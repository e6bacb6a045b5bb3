#pragma once

#include "ui/toolkit/messages.h"

#include <QPointer>
#include <QString>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QFileDialog;
class QMessageBox;
class QWidget;

namespace kvl {

// The application's title: the caption of every message and error box. Kept
// apart from Qt's display name, which Qt would append to every window caption.
QString ApplicationTitle();
void SetApplicationTitle(const QString &title);

// The plain message box: the title as caption, no icon, one OK button, centred.
// An information message gets the information icon.
std::unique_ptr<QMessageBox> BuildMessageBox(const QString &text,
                                             MessageKind kind = MessageKind::Plain);
// The error box: the title as caption, error icon, one OK button.
std::unique_ptr<QMessageBox> BuildErrorBox(const QString &message);
// A full stop is appended when the last character's code is above that of '.'.
QString ErrorBoxText(const QString &message);

// Routes ShowMessage to the plain message box.
void InstallMessageBox();

// What the guard does with an exception: by default, show the error box.
// Tests replace it to record errors; returns the previous handler. An empty
// handler brings back the error box.
using ErrorHandler = std::function<void(const QString &message)>;
ErrorHandler SetErrorHandler(ErrorHandler handler);
void HandleException(const std::exception &error);

// Wraps an event handler so that no exception leaves it: the handler ends
// where the error arose and the error is reported.
// The handler may take the signal's arguments or none.
template <typename F> auto Guarded(F handler)
{
    return [handler](auto &&...args) {
        try {
            if constexpr (std::is_invocable_v<F, decltype(args)...>)
                std::invoke(handler, std::forward<decltype(args)>(args)...);
            else
                std::invoke(handler);
        } catch (const std::exception &error) {
            HandleException(error);
        }
    };
}

// The folder the program was started from, or the one a test names in its
// place (an empty name brings back the program's own).
QString ProgramFolder();
void SetProgramFolder(const QString &folder);
// Whether the user may make files in the folder.
bool FolderWritable(const QString &folder);

// A file dialog of the window. Tests queue answers with setNextAnswer (a path,
// or nullopt for Cancel); without one, the real dialog is shown. The dialog is
// built on first use, so that a window with two of them starts faster.
class FileDialog
{
public:
    enum class Mode { Open, Save };
    FileDialog(Mode mode, QWidget *parent);
    ~FileDialog();
    FileDialog(const FileDialog &) = delete;
    FileDialog &operator=(const FileDialog &) = delete;

    void setDirectory(const QString &folder);
    QString directory() const;
    QFileDialog *dialog();

    // True when the user chose a file; its path is then fileName().
    bool execute();
    QString fileName() const { return m_fileName; }

    static void setNextAnswer(std::optional<QString> answer);

private:
    Mode m_mode;
    QPointer<QWidget> m_parent;
    QString m_directory;
    // The window owns the dialog and may destroy it first.
    QPointer<QFileDialog> m_dialog;
    QString m_fileName;
    static std::deque<std::optional<QString>> s_answers;
};

} // namespace kvl
