#include "project/Projects.h"

#include "command/ProjectLayout.h"
#include "platform/Paths.h"
#include "project/IniFile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>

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

bool startsWithSeparator(const QString &name)
{
    return !name.isEmpty() &&
           (name.front() == QLatin1Char('/') || name.front() == QLatin1Char('\\'));
}

// The folder of a remembered name below ProjectsDir. Windows takes either separator; here a
// name written on Windows ("\Plant1\Sub") names the same folders with "/".
QString rememberedFolder(const Workspace &workspace, const QString &name)
{
#ifdef Q_OS_WIN
    return workspace.ProjectsDir + name;
#else
    QString below = name;
    below.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return workspace.ProjectsDir + below;
#endif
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
    const auto isRefused = [](QChar c) {
        return c == QLatin1Char('"') || c.category() == QChar::Other_Control ||
               c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
    };
    if (std::any_of(name.cbegin(), name.cend(), isRefused))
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
    workspace.MasterDir = joinPath(exeDir, ProjectLayout::kMasterFolderName);
    workspace.ProjectsDir = joinPath(exeDir, ProjectLayout::kProjectsFolderName);
    makeFolderIfMissing(workspace.MasterDir);
    makeFolderIfMissing(workspace.ProjectsDir);
}

QString settingsFilePath(const Workspace &workspace)
{
    return joinPath(workspace.ExeDir, ProjectLayout::kSettingsFileName);
}

QString projectCaption(const QString &projectName)
{
    return Projects::kCaptionPrefix + projectName;
}

QString RestoreLastProject(Workspace &workspace)
{
    workspace.ProjectName.clear();
    QByteArray bytes = IniFile(settingsFilePath(workspace))
                           .rawValue(ProjectLayout::kSettingsSection, ProjectLayout::kSettingsKey);
    QString name = IniFile::decodeValue(bytes);
#ifdef Q_OS_WIN
    // One separator in the name, as Open project makes it.
    name.replace(QLatin1Char('/'), QLatin1Char('\\'));
    bytes.replace('/', '\\');
#endif
    if (!name.isEmpty() && !startsWithSeparator(name)) {
        name.prepend(QDir::separator());
        bytes.prepend(QDir::separator().toLatin1());
    }
    workspace.ProjectName = name;
    workspace.RestoredName = name;
    workspace.RestoredNameBytes = bytes;

    const QString folder = rememberedFolder(workspace, workspace.ProjectName);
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
    const IniFile settings(settingsFilePath(workspace));
    if (!workspace.RestoredName.isEmpty() && workspace.ProjectName == workspace.RestoredName)
        return settings.setRawValue(ProjectLayout::kSettingsSection, ProjectLayout::kSettingsKey,
                                    workspace.RestoredNameBytes, error);
    return settings.setValue(ProjectLayout::kSettingsSection, ProjectLayout::kSettingsKey,
                             workspace.ProjectName, error);
}

bool isFolderWritable(const QString &folder)
{
    QTemporaryFile probe(joinPath(folder, QStringLiteral("write-test-XXXXXX")));
    return probe.open();
}

void SetProjectPaths(Workspace &workspace)
{
    workspace.PargenPath = joinPath(workspace.ProjectDir, ProjectLayout::kPargenFileName);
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
    QDir().mkpath(folder + QLatin1Char('/') + ProjectLayout::kBinFolderName);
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
