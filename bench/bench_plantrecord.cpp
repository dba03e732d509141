// bench_plantrecord: the plant record against the PostgreSQL server that
// tests/support/with-plant-database.sh starts (scripts/bench.sh runs it so).
//   1. one row sent on the loopback address as a run sends it (sign-in, insert, sign-out):
//      the median of kSends, target at most 50 ms;
//   2. a label search in a plant record of kRows rows, newest first: the median of kSearches,
//      target at most 100 ms;
//   3. eight updaters at once against simulated gateways paced at 115200 baud, without and
//      with --plant-record (each twice, the faster counts): "ratio R", target at most 1.02.
// Prints the figures; exit code 0 when every update ended OK.
//
//     bench_plantrecord [folder of Ser_52813_Update and sim_gateway]

#include "SimGateway.h"
#include "TestFiles.h"
#include "record/PlantRecord.h"
#include "record/RunFacts.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
constexpr int kSends = 50;
constexpr int kRows = 100000;
constexpr int kSearches = 20;
constexpr int kStations = 8;
constexpr int kBaud = 115200;
constexpr int kFirmwareSize = 32768;
constexpr int kRunLimitMs = 10 * 60 * 1000;
constexpr double kSendTargetMs = 50;
constexpr double kSearchTargetMs = 100;
constexpr double kRatioTarget = 1.02;

int fail(const QString &what)
{
    std::fprintf(stderr, "bench_plantrecord: %s\n", qPrintable(what));
    return 1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

PlantRow row(const QString &label)
{
    RunFacts facts;
    facts.start = QDateTime::currentDateTime();
    facts.end = facts.start.addSecs(30);
    facts.version = QStringLiteral("Ver. 1.100");
    facts.port = QStringLiteral("/dev/ttyUSB0");
    facts.firmwareWrite = true;
    facts.label = label;
    facts.runId = newRunId();
    return plantRow(historyEntry(facts));
}

// Eight updaters at once, FW FR PW PR; wall time in ms, or -1 when one did not end OK.
qint64 eightUpdates(const QString &programs, const QString &record)
{
    std::vector<std::unique_ptr<SimGateway>> sims;
    std::vector<std::unique_ptr<QTemporaryDir>> projects;
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < kStations; ++i) {
        sims.push_back(std::make_unique<SimGateway>(programs + QStringLiteral("/sim_gateway")));
        if (!sims.back()->start({"--baud", QString::number(kBaud)}))
            return -1;
        projects.push_back(std::make_unique<QTemporaryDir>());
        QDir(projects.back()->path()).mkpath(QStringLiteral("bin"));
        writeFile(projects.back()->filePath(QStringLiteral("sim52813.sim")),
                  testPattern(kFirmwareSize, i));
        writeFile(projects.back()->filePath(QStringLiteral("bin/bank.bin")),
                  QByteArray::fromHex("05020a00201000000001"));
    }
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < kStations; ++i) {
        QStringList arguments{"--console", "--label", QStringLiteral("BENCH-%1").arg(i)};
        if (!record.isEmpty())
            arguments << "--plant-record" << record;
        arguments << sims[i]->portName() << "FW"
                  << "FR"
                  << "PW"
                  << "PR" << projects[i]->filePath(QStringLiteral("sim52813.sim"))
                  << projects[i]->filePath(QStringLiteral("bin/"));
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->start(programs + QStringLiteral("/Ser_52813_Update"), arguments);
    }
    bool ok = true;
    for (auto &run : runs)
        ok = run->waitForFinished(kRunLimitMs) && run->exitCode() == 0 && ok;
    return ok ? wall.elapsed() : -1;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString connection = qEnvironmentVariable("PLANT_TEST_CONNECTION");
    if (connection.isEmpty())
        return fail(QStringLiteral("run through tests/support/with-plant-database.sh"));
    const QString programs =
        argc > 1 ? QString::fromLocal8Bit(argv[1])
                 : QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
    QString error;
    {
        PlantRecord record(connection);
        if (!record.createTable(&error))
            return fail(error);
    }

    std::vector<double> sends;
    for (int i = 0; i < kSends; ++i) {
        QElapsedTimer took;
        took.start();
        PlantRecord record(connection);
        if (!record.insert(row(QStringLiteral("SEND-%1").arg(i)), &error))
            return fail(error);
        record.close();
        sends.push_back(took.nsecsElapsed() / 1e6);
    }
    std::printf("one row sent (sign-in, insert): median %.1f ms (target at most %.0f)\n",
                median(sends), kSendTargetMs);

    // The rows made by the server itself: a benchmark's filler, no value of a user in it.
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("fill"));
        db.setDatabaseName(connection + QStringLiteral(";PWD={") +
                           qEnvironmentVariable("GATEWAY_PLANT_RECORD_PASSWORD") +
                           QLatin1Char('}'));
        if (!db.open())
            return fail(db.lastError().text());
        QSqlQuery fill(db);
        if (!fill.exec(
                QStringLiteral(
                    "INSERT INTO device_runs (run_id, start_time, end_time, job, result, "
                    "exit_code, "
                    "label, station, record_version) SELECT gen_random_uuid(), now() - n * "
                    "interval "
                    "'1 minute', now(), 'update', 'OK', 0, 'SN-' || (n % 50000), 'bench', 1 FROM "
                    "generate_series(1, %1) AS n")
                    .arg(kRows)) ||
            !fill.exec(QStringLiteral("ANALYZE device_runs")))
            return fail(fill.lastError().text());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    std::vector<double> searches;
    PlantRecord record(connection);
    for (int i = 0; i < kSearches; ++i) {
        std::vector<PlantRow> rows;
        QElapsedTimer took;
        took.start();
        if (!record.search(QStringLiteral("SN-%1").arg(i * 997 % 50000), PlantRecord::kSearchLimit,
                           &rows, &error))
            return fail(error);
        searches.push_back(took.nsecsElapsed() / 1e6);
        if (rows.size() != 2)
            return fail(QStringLiteral("the search found %1 rows, expected 2").arg(rows.size()));
    }
    std::printf("label search in %d rows: median %.1f ms (target at most %.0f)\n", kRows,
                median(searches), kSearchTargetMs);

    qint64 without = -1;
    qint64 with = -1;
    for (int round = 0; round < 2; ++round) {
        const qint64 off = eightUpdates(programs, QString());
        const qint64 on = eightUpdates(programs, connection);
        if (off < 0 || on < 0)
            return fail(QStringLiteral("an update did not end OK"));
        without = without < 0 ? off : std::min(without, off);
        with = with < 0 ? on : std::min(with, on);
    }
    std::printf("eight updates: %lld ms without the plant record, %lld ms with it\n",
                static_cast<long long>(without), static_cast<long long>(with));
    std::printf("ratio %.3f (target at most %.2f)\n", double(with) / double(without), kRatioTarget);
    return 0;
}
