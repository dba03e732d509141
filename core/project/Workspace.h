#pragma once

#include <QByteArray>
#include <QString>

// The configurator's folders and its current project. The folders are set once at start-up;
// the project fields change with New project and Open project.
//
// Paths use the platform's native separator and never end with one, so a path is always
// extended with joinPath().
struct Workspace {
    QString ExeDir;      // folder of the running configurator's executable
    QString MasterDir;   // ExeDir + "MASTER": holds the firmware image
    QString ProjectsDir; // ExeDir + "PROJECTS": one folder per project

    QString ProjectName; // as the caption shows it; empty when there is none
    QString ProjectDir;  // current project's folder; ProjectsDir while none; empty when lost
    QString PargenPath;  // ProjectDir + "pargen.xml"

    // The name RestoreLastProject made of the settings file's value, and the bytes it stands
    // for there. While ProjectName is still that name, it is written back as those bytes, so
    // a name in another encoding survives a run unchanged.
    QString RestoredName;
    QByteArray RestoredNameBytes;
};
