#pragma once

#include "project/Workspace.h"

#include <QString>
#include <QStringList>

#include <optional>

// The configurator's folders and its current project, without any window: start-up folders,
// the remembered last project, New project, Open project and the main window's caption.

namespace Projects
{

// The main window's caption as designed, and the prefix that a project name follows directly.
inline const QString kDesignedCaption = QStringLiteral("Orvalia Rodedadire_SW52813_KELDRA");
inline const QString kCaptionPrefix = QStringLiteral("Orvalia Rodedadire_SW52813_KELDRA :");

// Messages of the New project dialog.
inline const QString kNoDestinationMessage = QStringLiteral("directory destination not valid");
inline const QString kBadNameMessage = QStringLiteral("Name project not valid");
inline const QString kExistingNameMessage =
    QStringLiteral("Name project not valid because directory already exists");

// Shown once at start when the program folder cannot be written; %1 is the folder.
inline const QString kReadOnlyProgramFolderMessage = QStringLiteral(
    "Error!! The program folder %1 cannot be written, so new projects and the last project "
    "cannot be saved there. Copy the program folder to a place where you may write (for "
    "example your documents) and start the program from there.");

} // namespace Projects

// none: no project chosen, ProjectDir is ProjectsDir; open: ProjectDir is a folder below
// ProjectsDir; lost: ProjectDir is empty (the current folder vanished and Open was cancelled).
enum class ProjectState { None, Open, Lost };

ProjectState projectState(const Workspace &workspace);

// Start-up: ExeDir becomes executableDir as an absolute path in native separators with no
// trailing separator; MasterDir and ProjectsDir are the MASTER and PROJECTS folders in it.
// Each of the two is made, one level only, when no folder of that name exists; a failure
// is deliberately not reported (whatever uses the folder later meets its absence).
void setUpFolders(Workspace &workspace, const QString &executableDir);

// ExeDir's settings file.
QString settingsFilePath(const Workspace &workspace);

// Prefix + name, with nothing between them.
QString projectCaption(const QString &projectName);

// Reads the remembered project into ProjectName (adding the leading separator when missing)
// and makes it current when its folder exists below ProjectsDir; otherwise ProjectDir is
// ProjectsDir and ProjectName keeps the remembered name, so it is written back unchanged.
// Either separator may lead and separate the parts ("\Plant1" as written on Windows is the
// folder Plant1 everywhere); on Windows the name is kept with "\" only. Returns the caption
// the main window shows.
QString RestoreLastProject(Workspace &workspace);

// Writes ProjectName to the settings file; the restored name goes back with the very bytes
// it was read from. Returns false with a message when it cannot.
bool RememberLastProject(const Workspace &workspace, QString *error);

// PargenPath from ProjectDir.
void SetProjectPaths(Workspace &workspace);

// The variables of the New project dialog.
struct NewProjectForm {
    QString NewProjDir;         // where the project folder is made
    QString NewProjName;        // the name as typed, untrimmed
    bool NewProjAccept = false; // the answer to the dialog's close request
};

// OK of the New project dialog with name as typed. Sets NewProjName and NewProjAccept; on
// success makes the project folder and its bin folder below NewProjDir and makes the project
// current. Returns the messages to show, in order. A name with a path separator, a control
// character (a pasted line break) or a double quote (it would end the updater's quoted
// folder parameter), "." or "..", or one that would make a folder outside ProjectsDir, is
// refused as not valid and nothing is created. A folder the file system refuses leaves the
// dialog open silently.
QStringList acceptNewProject(Workspace &workspace, NewProjectForm &form, const QString &name);

// Caption after the New project dialog closed: the new name when confirmed, else the prefix.
QString newProjectCaption(const Workspace &workspace, bool confirmed);

// Before the folder browser opens: a ProjectDir whose folder is gone becomes empty. Returns
// the folder to select when the browser opens (empty for none).
QString prepareOpenProject(Workspace &workspace);

// After the folder browser: a chosen folder at or below ProjectsDir becomes ProjectDir; a
// cancel, or a folder anywhere else, keeps ProjectDir. ProjectName becomes the part of
// ProjectDir below ProjectsDir, PargenPath follows. Returns the caption.
QString finishOpenProject(Workspace &workspace, const std::optional<QString> &chosenFolder);

// Whether a file can be made in folder (tried, so access lists and read-only mounts count).
bool isFolderWritable(const QString &folder);

// Whether path is folder itself or lies below it, comparing cleaned absolute paths.
bool isAtOrBelow(const QString &path, const QString &folder);
