/*
 * Shows modal message boxes, folder and save dialogs and the program's own dialogs, blocking until
 * the user answers and handing the answer back as a plain value. Cancelling a folder or save
 * dialog yields no value, and a chosen path comes back with the platform's separators. Both file
 * dialogs run under a state guard made before them, so what Qt writes while they are destroyed is
 * undone afterwards.
 */
#include "Prompter.h"

#include "FileDialogState.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

// The display name is read here, so one set later does not reach the captions.
WidgetPrompter::WidgetPrompter(const QString &caption)
    : m_caption(caption.isEmpty() ? QApplication::applicationDisplayName() : caption)
{
}

void WidgetPrompter::message(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, m_caption, text, QMessageBox::Ok, parent);
    box.exec();
}

void WidgetPrompter::error(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, m_caption, text, QMessageBox::Ok, parent);
    box.exec();
}

bool WidgetPrompter::question(QWidget *parent, const QString &title, const QString &text)
{
    // No is the default button, so a stray Enter declines; closing the box also counts as false.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

std::optional<QString> WidgetPrompter::browseFolder(QWidget *parent, const QString &title,
                                                    const QString &root, const QString &initial)
{
    const FileDialogStateGuard state; // outlives the dialog, which writes the state as it goes
    QFileDialog dialog(parent, title, initial.isEmpty() ? root : initial);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // The browser offers only the root and the folders below it.
    const QString rootPath = QDir::cleanPath(QDir(root).absolutePath());
    // The dialog is both sender and context, so the connection ends with it and the captured
    // reference stays valid.
    QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog,
                     [&dialog, rootPath](const QString &dir) {
                         const QString clean = QDir::cleanPath(QDir(dir).absolutePath());
                         // The added slash compares whole folder names: with the root /data/p, the
                         // folder /data/p/a is accepted and /data/p2 leads back to the root.
                         if (clean != rootPath && !clean.startsWith(rootPath + QLatin1Char('/')))
                             dialog.setDirectory(rootPath);
                     });
    // An empty selection counts as cancelled, since constFirst() needs at least one entry.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
}

std::unique_ptr<QFileDialog> WidgetPrompter::makeSaveDialog(QWidget *parent,
                                                            const QString &initialDir,
                                                            const QString &filter,
                                                            const QString &defaultSuffix)
{
    auto dialog = std::make_unique<QFileDialog>(parent, QString(), initialDir, filter);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    // Added to a name typed without a suffix: with "txt", run becomes run.txt.
    dialog->setDefaultSuffix(defaultSuffix);
    return dialog;
}

std::optional<QString> WidgetPrompter::saveFile(QWidget *parent, const QString &initialDir,
                                                const QString &filter, const QString &defaultSuffix)
{
    const FileDialogStateGuard state; // outlives the dialog, which writes the state as it goes
    const std::unique_ptr<QFileDialog> dialog =
        makeSaveDialog(parent, initialDir, filter, defaultSuffix);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(dialog->selectedFiles().constFirst());
}

int WidgetPrompter::execDialog(QDialog &dialog)
{
    return dialog.exec();
}
