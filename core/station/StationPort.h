#pragma once

#include "command/UpdaterCommand.h"
#include "probe/PortTask.h"
#include "record/PlantRecordTask.h"
#include "station/StationTile.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

// What every tile of a station shares: the updater and the update it runs.
struct StationSetup {
    QString program; // the updater
    UpdateOptions options;
    QString masterDir;
    QString projectDir;
    QString historyPath;      // the project's history.csv
    QString plantRecord;      // the plant record's connection string ([plant] record); empty: none
    TransferOptions transfer; // --fast, --changed-only for every device (when offered)
    StationTile::LabelRule labelRule;
};

// One port of the station: waits for a device by asking the port for its protection word
// once a second (a read frame only; off the window's thread, with PortTask's time limit),
// starts the updater's console mode for it and follows its events, shows the verdict until
// the device stops answering, then waits for the next. The logic is StationTile's; this
// class does the port's and the process's work.
class StationPort : public QObject
{
    Q_OBJECT
public:
    using Prober = std::function<ProbeResult(const QString &port, const std::atomic<bool> *cancel)>;

    static constexpr std::chrono::milliseconds kProbeInterval{1000};
    // From the request to stop to the kill of an updater that does not end.
    static constexpr std::chrono::milliseconds kStopGrace{5000};
    // The end of the updater's standard error that is kept for the reason.
    static constexpr qsizetype kMaxErrorTail = 4096;

    StationPort(const StationSetup &setup, const QString &portName, QObject *parent = nullptr);
    // Kills a running updater and waits for it (bounded): nothing outlives the station.
    ~StationPort() override;

    void setProber(Prober prober);
    void setProbeInterval(std::chrono::milliseconds interval);
    void setOpenLimit(std::chrono::milliseconds limit);
    // Whether a label passed anywhere in the plant: runs on a PlantRecordTask's thread with
    // the plant record's connection string; PlantRecordTask::passedBefore without a call.
    using PlantPassCheck =
        std::function<PlantAnswer(const QString &connection, const QString &label)>;
    void setPlantPassCheck(PlantPassCheck check);

    // The label for the next device's update; taken when the update starts.
    void setNextLabel(const QString &label) { m_tile.setNextLabel(label); }
    QString nextLabel() const { return m_tile.nextLabel(); }
    // The label's Enter: a device that waits for its label starts. The label's earlier pass
    // in the project's history, in words, empty when none (see earlierPass()). With a plant
    // record the label is also looked up there, off the window's thread; a pass found there
    // comes later through earlierPassFound().
    QString labelEntered();
    // The operator clears the tile's kept verdict.
    void clearVerdict();

    void start();
    void stop();

    const StationTile &tile() const { return m_tile; }
    QString portName() const { return m_portName; }
    bool updating() const { return m_tile.updating(); }

    // The updater's parameter text for a device with label (empty: none):
    //   --console --events --history "<history>" [--label "<label>"]
    //   [--plant-record "<connection>"] <the seven parameters>
    QString updaterParameters(const QString &label) const;
    // The same as separate arguments, the label as it is (where a program gets a list).
    QStringList updaterArguments(const QString &label) const;

signals:
    void changed();
    // An update has ended; the verdict is the tile's.
    void ended(StationTile::Verdict verdict);
    // The label given to an update that has just started (the field may take the next one).
    void labelTaken(const QString &label);
    // The plant record told that label passed before (earlier in words); the tile has it too.
    void earlierPassFound(const QString &label, const QString &earlier);

private:
    void act(StationTile::Action action);
    void probe();
    void probeEnded(const ProbeResult &result);
    void startUpdater();
    void readEvents();
    void updaterFinished(int exitCode, QProcess::ExitStatus status);
    void updaterError(QProcess::ProcessError error);
    void stopUpdater();
    void report();
    // The tile's check: the project's history first, then what the plant record told.
    QString earlierPassOf(const QString &label);
    void askPlantRecord(const QString &label);
    void plantAnswered(const PlantAnswer &answer);

    StationSetup m_setup;
    QString m_portName;
    StationTile m_tile;
    PortTask m_probe;
    QTimer m_probeTimer;
    Prober m_prober;
    std::chrono::milliseconds m_openLimit = PortTask::kOpenLimit;
    std::unique_ptr<QProcess> m_process;
    QTimer m_stopGrace;
    QByteArray m_pendingOutput;
    QByteArray m_errorTail;
    PlantPassCheck m_plantPassCheck;
    PlantRecordTask m_plantTask;
    QString m_plantAsked; // the label the plant record is being asked about
    // The plant record's answers, by label: the pass in words, empty for none.
    QHash<QString, QString> m_plantPasses;
};
