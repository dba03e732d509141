#include "FileDialogState.h"

#include <QFile>
#include <QSettings>

const QString FileDialogStateGuard::kOrganisation = QStringLiteral("QtProject");
const QString FileDialogStateGuard::kGroup = QStringLiteral("FileDialog");

namespace
{
#ifdef Q_OS_WIN
// The key above the organisation's, where QSettings keeps a user's native settings.
const QString kUserSoftwareKey = QStringLiteral("HKEY_CURRENT_USER\\Software");
#endif
} // namespace

bool FileDialogStateGuard::storeExists()
{
#ifdef Q_OS_WIN
    return QSettings(kUserSoftwareKey, QSettings::NativeFormat)
        .childGroups()
        .contains(kOrganisation);
#else
    return QFile::exists(QSettings(QSettings::UserScope, kOrganisation).fileName());
#endif
}

FileDialogStateGuard::FileDialogStateGuard()
{
    m_storeExisted = storeExists();
    if (!m_storeExisted)
        return;
    QSettings settings(QSettings::UserScope, kOrganisation);
    m_groupExisted = settings.childGroups().contains(kGroup);
    settings.beginGroup(kGroup);
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys)
        m_values.insert(key, settings.value(key));
}

FileDialogStateGuard::~FileDialogStateGuard()
{
    // Settings that cannot be put back are no reason to fail the dialog's caller: at worst
    // Qt's own file-dialog state stays as Qt wrote it.
    QString fileName;
    {
        QSettings settings(QSettings::UserScope, kOrganisation);
        fileName = settings.fileName();
        settings.remove(kGroup);
        if (m_groupExisted) {
            settings.beginGroup(kGroup);
            for (auto value = m_values.cbegin(); value != m_values.cend(); ++value)
                settings.setValue(value.key(), value.value());
            settings.endGroup();
        }
        settings.sync();
    }
    if (m_storeExisted)
        return;
#ifdef Q_OS_WIN
    Q_UNUSED(fileName)
    QSettings software(kUserSoftwareKey, QSettings::NativeFormat);
    software.remove(kOrganisation);
    software.sync();
#else
    QFile::remove(fileName);
#endif
}
