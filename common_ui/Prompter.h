#pragma once

#include <QString>

#include <memory>
#include <optional>

class QDialog;
class QFileDialog;
class QWidget;

// Every message box, file or folder dialog and every modal exec() of our own dialogs goes
// through this interface, so tests can answer them without a window.
class Prompter
{
public:
    virtual ~Prompter() = default;

    // Plain message box, captioned with the application title, one OK button.
    virtual void message(QWidget *parent, const QString &text) = 0;
    // Error box: error icon, one OK button.
    virtual void error(QWidget *parent, const QString &text) = 0;
    // Yes/No question; true for Yes.
    virtual bool question(QWidget *parent, const QString &title, const QString &text) = 0;
    // Folder browser rooted at root; initial is the folder selected when it opens (may be
    // empty). Returns the chosen folder, or nothing when cancelled.
    virtual std::optional<QString> browseFolder(QWidget *parent, const QString &title,
                                                const QString &root, const QString &initial) = 0;
    // Save dialog starting in initialDir. filter in Qt form ("Text (*.txt)"), defaultSuffix
    // without the dot. No question before an existing file is replaced.
    virtual std::optional<QString> saveFile(QWidget *parent, const QString &initialDir,
                                            const QString &filter,
                                            const QString &defaultSuffix) = 0;
    // Shows one of our dialogs modally and returns its result (QDialog::Accepted/Rejected).
    virtual int execDialog(QDialog &dialog) = 0;
};

// The real thing, on QMessageBox, QFileDialog and QDialog::exec().
class WidgetPrompter final : public Prompter
{
public:
    // caption: the caption of plain message and error boxes, the application's title (the
    // application's display name when empty). Prefer passing it: a display name set on the
    // application is appended to every window title on some platforms.
    explicit WidgetPrompter(const QString &caption = QString());

    void message(QWidget *parent, const QString &text) override;
    void error(QWidget *parent, const QString &text) override;
    bool question(QWidget *parent, const QString &title, const QString &text) override;
    std::optional<QString> browseFolder(QWidget *parent, const QString &title, const QString &root,
                                        const QString &initial) override;
    std::optional<QString> saveFile(QWidget *parent, const QString &initialDir,
                                    const QString &filter, const QString &defaultSuffix) override;
    int execDialog(QDialog &dialog) override;

    // The save dialog that saveFile() shows, ready to be shown: also for pictures of it. Its
    // caller keeps Qt's file-dialog state out of the user's settings (FileDialogStateGuard).
    static std::unique_ptr<QFileDialog> makeSaveDialog(QWidget *parent, const QString &initialDir,
                                                       const QString &filter,
                                                       const QString &defaultSuffix);

private:
    QString m_caption;
};
