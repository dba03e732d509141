// The device's settings beside the project's, as the wizard's table shows them: which differ
// in the device once the project is written, and what a missing or broken pargen.xml shows.

#include "TestFiles.h"
#include "project/CommSettings.h"
#include "service/SettingsComparison.h"

#include <QTemporaryDir>
#include <QtTest>

class TestSettingsComparison : public QObject
{
    Q_OBJECT
private slots:
    void compares_data();
    void compares();
    void summary();
};

namespace
{
enum class Project { Same, Missing, Unreadable };
}
Q_DECLARE_METATYPE(Project)

void TestSettingsComparison::compares_data()
{
    QTest::addColumn<Project>("project");
    QTest::addColumn<QString>("deviceId"); // the device's PROFI_ID; empty: no reading yet
    QTest::addColumn<QStringList>("row0"); // device, project, differs
    QTest::addColumn<int>("differing");

    QTest::newRow("no reading yet") << Project::Same << "" << QStringList{"", "20", ""} << 0;
    QTest::newRow("the same") << Project::Same << "20" << QStringList{"20", "20", ""} << 0;
    QTest::newRow("one differs") << Project::Same << "21" << QStringList{"21", "20", "x"} << 1;
    // The image holds the low 8 bits: the project's 20 and the device's 276 are one byte.
    QTest::newRow("equal in the device's byte")
        << Project::Same << "276" << QStringList{"276", "20", ""} << 0;
    QTest::newRow("no pargen.xml")
        << Project::Missing << "20" << QStringList{"20", "not set", "x"} << 6;
    QTest::newRow("broken pargen.xml")
        << Project::Unreadable << "20" << QStringList{"20", "unreadable", "x"} << 6;
}

void TestSettingsComparison::compares()
{
    QFETCH(Project, project);
    QFETCH(QString, deviceId);
    QFETCH(QStringList, row0);
    QFETCH(int, differing);

    QTemporaryDir dir;
    const QString pargen = dir.filePath(QStringLiteral("pargen.xml"));
    if (project == Project::Same)
        QVERIFY(saveCommSettings(CommSettings(), pargen, nullptr));
    if (project == Project::Unreadable)
        QVERIFY(writeFile(pargen, "<Par_Gen><PROFI_ID>"));
    std::optional<CommSettings> device;
    if (!deviceId.isEmpty()) {
        device = CommSettings();
        device->PROFI_ID = deviceId;
    }

    const SettingsComparison comparison = compareSettings(device, pargen);
    const SettingComparison &first = comparison.rows.front();
    QCOMPARE(first.caption, QStringLiteral("PROFIBUS ID Dev."));
    QCOMPARE((QStringList{first.device, first.project, first.differs ? "x" : ""}), row0);
    QCOMPARE(comparison.differing, differing);
    QCOMPARE(comparison.projectProblem.isEmpty(), project != Project::Unreadable);
    // Baud rates read as the dialog's list entries.
    QCOMPARE(comparison.rows.at(1).device, device ? QStringLiteral("Auto Baudrate") : QString());
}

void TestSettingsComparison::summary()
{
    QCOMPARE(comparisonSummary(QStringLiteral("COM3"), 0),
             QStringLiteral("The device on COM3 holds the project's settings."));
    QCOMPARE(comparisonSummary(QStringLiteral("COM3"), 1),
             QStringLiteral("The device on COM3: 1 setting differs from the project's."));
    QCOMPARE(comparisonSummary(QStringLiteral("COM3"), 6),
             QStringLiteral("The device on COM3: 6 settings differ from the project's."));
}

QTEST_GUILESS_MAIN(TestSettingsComparison)
#include "tst_settingscomparison.moc"
