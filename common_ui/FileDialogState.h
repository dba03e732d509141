#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

// Qt's file dialog keeps its last folder, its history and its layout in the user's settings
// of the organisation "QtProject" (Windows: the registry key
// HKEY_CURRENT_USER\Software\QtProject; elsewhere QtProject.conf in the user's configuration
// folder), written whenever a QFileDialog is destroyed; Qt offers no switch for it. The
// programs keep their settings in their own folder and leave nothing in the user's profile,
// so the prompter wraps each file dialog in a FileDialogStateGuard: made before the dialog and
// destroyed after it, it puts that state back as it found it: gone when there was none, else
// as another Qt program had left it.
class FileDialogStateGuard
{
public:
    FileDialogStateGuard();
    ~FileDialogStateGuard();
    FileDialogStateGuard(const FileDialogStateGuard &) = delete;
    FileDialogStateGuard &operator=(const FileDialogStateGuard &) = delete;

    // The organisation and the group under which Qt's file dialog keeps its state.
    static const QString kOrganisation;
    static const QString kGroup;

    // Whether the user's "QtProject" settings exist at all (the key, or the file).
    static bool storeExists();

private:
    bool m_storeExisted = false;
    bool m_groupExisted = false;
    QMap<QString, QVariant> m_values; // the group's values, by key within the group
};
