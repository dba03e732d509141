// The real prompter's file dialogs leave Qt's file-dialog state in the user's settings as they
// found it: nothing when there was none, another program's values when there were some.

#include "FileDialogState.h"
#include "Prompter.h"

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace
{
// Closes the next modal dialog once it is shown.
void closeNextDialog()
{
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        if (QWidget *dialog = QApplication::activeModalWidget()) {
            dialog->close();
            timer->deleteLater();
        }
    });
    timer->start(50);
}

void removeStore()
{
    QSettings settings(QSettings::UserScope, FileDialogStateGuard::kOrganisation);
    settings.clear();
    settings.sync();
#ifdef Q_OS_WIN
    QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software"), QSettings::NativeFormat)
        .remove(FileDialogStateGuard::kOrganisation);
#else
    QFile::remove(settings.fileName());
#endif
}
} // namespace

class TestPrompter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Qt's own dialog on every platform, so that the test can close it; a user's settings
        // stay out of it on Linux (the test's own configuration folder).
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_folder.isValid());
    }

    void fileDialogState_data()
    {
        QTest::addColumn<bool>("saveDialog");
        QTest::newRow("folder browser") << false;
        QTest::newRow("save dialog") << true;
    }

    void fileDialogState()
    {
        QFETCH(bool, saveDialog);
        WidgetPrompter prompter(QStringLiteral("test"));
        const std::function<void()> show = [&] {
            closeNextDialog();
            if (saveDialog)
                prompter.saveFile(nullptr, m_folder.path(), QStringLiteral("*.gsd"),
                                  QStringLiteral("gsd"));
            else
                prompter.browseFolder(nullptr, QStringLiteral("Folder"), m_folder.path(),
                                      QString());
        };

        // None before: none after.
        removeStore();
        QVERIFY(!FileDialogStateGuard::storeExists());
        show();
        QVERIFY2(!FileDialogStateGuard::storeExists(), "the file dialog left its state behind");

        // Another program's state: kept as it was, its other groups too.
        {
            QSettings settings(QSettings::UserScope, FileDialogStateGuard::kOrganisation);
            settings.setValue(QStringLiteral("FileDialog/lastVisited"),
                              QStringLiteral("file:///elsewhere"));
            settings.setValue(QStringLiteral("Other/value"), 7);
        }
        const QStringList keysBefore =
            QSettings(QSettings::UserScope, FileDialogStateGuard::kOrganisation).allKeys();
        show();
        QSettings settings(QSettings::UserScope, FileDialogStateGuard::kOrganisation);
        QCOMPARE(settings.allKeys(), keysBefore);
        QCOMPARE(settings.value(QStringLiteral("FileDialog/lastVisited")).toString(),
                 QStringLiteral("file:///elsewhere"));
        QCOMPARE(settings.value(QStringLiteral("Other/value")).toInt(), 7);
        removeStore();
    }

private:
    QTemporaryDir m_folder;
};

QTEST_MAIN(TestPrompter)
#include "tst_prompter.moc"
