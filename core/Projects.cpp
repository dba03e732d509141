#include "Projects.h"

#include "IniFile.h"
#include "Paths.h"

#include <QDir>
#include <QFileInfo>

namespace
{

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseSensitive;
#endif

QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

bool isFolder(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// Makes one directory level when no folder of that name exists. The result is deliberately
// ignored: a missing folder shows up later where it is used.
void makeFolderIfMissing(const QString &path)
{
    if (!isFolder(path))
        QDir().mkdir(path);
}

bool isStrictlyBelow(const QString &path, const QString &folder)
{
    return isAtOrBelow(path, folder) && !isAtOrBelow(folder, path);
}

// Typed text must never steer the new folder away from the projects folder: no separators,
// no "." or "..", and the result must lie directly below ProjectsDir.
bool isAllowedName(const Workspace &workspace, const NewProjectForm &form, const QString &name)
{
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // Without a destination nothing is made, and that has its own message.
    return form.NewProjDir.isEmpty() ||
           isStrictlyBelow(form.NewProjDir + QLatin1Char('/') + name, workspace.ProjectsDir);
}

} // namespace

bool isAtOrBelow(const QString &path, const QString &folder)
{
    const QString cleanPath = cleanAbsolute(path);
    const QString cleanFolder = cleanAbsolute(folder);
    if (cleanPath.compare(cleanFolder, kPathCase) == 0)
        return true;
    const QString prefix =
        cleanFolder.endsWith(QLatin1Char('/')) ? cleanFolder : cleanFolder + QLatin1Char('/');
    return cleanPath.startsWith(prefix, kPathCase);
}

ProjectState projectState(const Workspace &workspace)
{
    if (workspace.ProjectDir.isEmpty())
        return ProjectState::Lost;
    if (cleanAbsolute(workspace.ProjectDir)
            .compare(cleanAbsolute(workspace.ProjectsDir), kPathCase) == 0)
        return ProjectState::None;
    return ProjectState::Open;
}

void setUpFolders(Workspace &workspace, const QString &executableDir)
{
    QString exeDir = nativePath(cleanAbsolute(executableDir));
    while (exeDir.endsWith(QDir::separator()))
        exeDir.chop(1); // the file-system root ends with a separator
    workspace.ExeDir = exeDir;
    workspace.MasterDir = joinPath(exeDir, Projects::kMasterFolderName);
    workspace.ProjectsDir = joinPath(exeDir, Projects::kProjectsFolderName);
    makeFolderIfMissing(workspace.MasterDir);
    makeFolderIfMissing(workspace.ProjectsDir);
}

QString settingsFilePath(const Workspace &workspace)
{
    return joinPath(workspace.ExeDir, Projects::kSettingsFileName);
}

QString projectCaption(const QString &projectName)
{
    return Projects::kCaptionPrefix + projectName;
}

QString RestoreLastProject(Workspace &workspace)
{
    workspace.ProjectName.clear();
    workspace.ProjectName = IniFile(settingsFilePath(workspace))
                                .value(Projects::kSettingsSection, Projects::kSettingsKey);
    if (!workspace.ProjectName.isEmpty() && workspace.ProjectName.front() != QDir::separator())
        workspace.ProjectName.prepend(QDir::separator());

    const QString folder = workspace.ProjectsDir + workspace.ProjectName;
    // A remembered name that climbs out of the projects folder is not restored.
    if (!workspace.ProjectName.isEmpty() && isFolder(folder) &&
        isAtOrBelow(folder, workspace.ProjectsDir)) {
        workspace.ProjectDir = folder;
        return projectCaption(workspace.ProjectName);
    }
    workspace.ProjectDir = workspace.ProjectsDir;
    return Projects::kDesignedCaption;
}

bool RememberLastProject(const Workspace &workspace, QString *error)
{
    return IniFile(settingsFilePath(workspace))
        .setValue(Projects::kSettingsSection, Projects::kSettingsKey, workspace.ProjectName, error);
}

void SetProjectPaths(Workspace &workspace)
{
    workspace.PargenPath = joinPath(workspace.ProjectDir, Projects::kPargenFileName);
}

QStringList acceptNewProject(Workspace &workspace, NewProjectForm &form, const QString &name)
{
    QStringList messages;
    form.NewProjAccept = true;
    form.NewProjName = name;
    if (form.NewProjDir.isEmpty()) {
        messages << Projects::kNoDestinationMessage;
        form.NewProjAccept = false;
    }
    // Both checks run, so both messages can appear one after the other.
    if (form.NewProjName.isEmpty() || !isAllowedName(workspace, form, form.NewProjName)) {
        messages << Projects::kBadNameMessage;
        form.NewProjAccept = false;
    }
    if (!form.NewProjAccept)
        return messages;

    const QString folder = form.NewProjDir + QLatin1Char('/') + form.NewProjName;
    if (isFolder(folder)) {
        messages << Projects::kExistingNameMessage;
        form.NewProjAccept = false;
        return messages;
    }
    if (!QDir().mkdir(folder)) {
        // A name the file system refuses: the dialog stays open without a message.
        form.NewProjAccept = false;
        return messages;
    }
    // A bin folder that cannot be made is not reported; the project opens without it.
    QDir().mkpath(folder + QLatin1Char('/') + Projects::kBinFolderName);
    workspace.ProjectName = form.NewProjName;
    workspace.ProjectDir = joinPath(form.NewProjDir, workspace.ProjectName);
    SetProjectPaths(workspace);
    return messages;
}

QString newProjectCaption(const Workspace &workspace, bool confirmed)
{
    return confirmed ? projectCaption(workspace.ProjectName) : Projects::kCaptionPrefix;
}

QString prepareOpenProject(Workspace &workspace)
{
    if (!isFolder(workspace.ProjectDir))
        workspace.ProjectDir.clear();
    return workspace.ProjectDir;
}

QString finishOpenProject(Workspace &workspace, const std::optional<QString> &chosenFolder)
{
    // Only a folder at or below the projects folder is taken; anything else counts as cancel.
    if (chosenFolder && isFolder(*chosenFolder) &&
        isAtOrBelow(*chosenFolder, workspace.ProjectsDir)) {
        // Rebuilt from ProjectsDir, so the part below it is exact whatever form the path had.
        const QString below = QDir(workspace.ProjectsDir).relativeFilePath(*chosenFolder);
        workspace.ProjectDir = below == QLatin1String(".")
                                   ? workspace.ProjectsDir
                                   : joinPath(workspace.ProjectsDir, nativePath(below));
    }
    workspace.ProjectName = workspace.ProjectDir.mid(workspace.ProjectsDir.size());
    SetProjectPaths(workspace);
    return projectCaption(workspace.ProjectName);
}
