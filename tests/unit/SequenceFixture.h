#pragma once

// The update sequence's test fixture, shared by the tests of the sequence and of its parts: a
// fake host on a fake clock, the run's files in a temporary folder, and one run made of both.

#include "FakeBootWorker.h"
#include "bootloader/FrameProtocol.h"
#include "command/ProjectLayout.h"
#include "update/UpdateSequence.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

// The sequence runs on a fake clock: block() and pumpEvents() move it, the progress timer
// ticks every 100 ms of it, and the fake worker finishes its transfers when the clock has
// passed their end. Nothing here sleeps.
inline constexpr qint64 kNever = FakeBootWorker::kNever;
inline const int kBlock = static_cast<int>(FrameProtocol::kBlockSize);

// The three status lines, for the columns of the tables.
enum class Line { Init, Firmware, Project };

struct Shown {
    qint64 at;
    StatusText init, firmware, project;
};

class FakeHost final : public UpdateHost
{
public:
    qint64 now = 0;
    std::unique_ptr<FakeBootWorker> nextWorker;
    FakeBootWorker *worker = nullptr;
    UpdateSequence *sequence = nullptr;
    std::vector<Shown> shown;
    std::vector<int> progress;
    std::vector<QString> progressTexts;
    std::vector<TransferRetry> retries; // every retry the bar showed, tick by tick
    QString reason;
    QString createdFor;
    qint64 stopAt = kNever;       // the user confirms stopping at this time
    std::function<void()> onPump; // runs as a message would, while WaitForTransfer pumps
    QDateTime fixedMoment;        // when valid, the clock of the read-back names stands still
    enum class Timer { Ticks, NeverTicks, StopsAtOnce } timer = Timer::Ticks; // T_Auto

    FakeHost() : nextWorker(std::make_unique<FakeBootWorker>([this] { return now; }))
    {
        worker = nextWorker.get();
    }

    void showStatus(const StatusText &init, const StatusText &firmware,
                    const StatusText &project) override
    {
        shown.push_back({now, init, firmware, project});
        tick();
    }
    void setProgress(int percent) override { progress.push_back(percent); }
    void setProgressText(const QString &text) override
    {
        if (!text.isEmpty())
            progressTexts.push_back(text);
    }
    void showRetry(const TransferRetry &retry, const QString &text) override
    {
        retries.push_back(retry);
        setProgressText(text);
    }
    void showReason(const QString &text) override { reason = text; }
    void block(int milliseconds) override { now += milliseconds; }
    void pumpEvents(int milliseconds) override
    {
        tick();
        if (onPump)
            onPump();
        now += milliseconds;
    }
    std::unique_ptr<BootWorker> createWorker(const QString &portName) override
    {
        createdFor = portName;
        return std::move(nextWorker);
    }
    void startProgressTimer() override
    {
        // A timer that stops at once is one that stopped itself on its first tick.
        m_timerActive = timer != Timer::StopsAtOnce;
        m_nextTick = now + UpdateTiming::kProgressInterval;
    }
    void stopProgressTimer() override { m_timerActive = false; }
    bool progressTimerRunning() const { return m_timerActive; }
    QDateTime currentDateTime() const override
    {
        if (fixedMoment.isValid())
            return fixedMoment;
        return QDateTime(QDate(2024, 3, 5), QTime(9, 7, 2, 45)).addMSecs(now);
    }
    qint64 monotonicMilliseconds() const override { return now; }
    bool stopRequested() const override { return stopAt != kNever && now >= stopAt; }

    QStringList last() const
    {
        if (shown.empty())
            return {};
        const Shown &s = shown.back();
        return {s.init.text, s.firmware.text, s.project.text};
    }
    qint64 firstShown(Line line, const QString &text) const
    {
        for (const Shown &s : shown) {
            const StatusText &t = line == Line::Init       ? s.init
                                  : line == Line::Firmware ? s.firmware
                                                           : s.project;
            if (t.text == text)
                return s.at;
        }
        return kNever;
    }

private:
    void tick()
    {
        while (m_timerActive && timer == Timer::Ticks && sequence && now >= m_nextTick) {
            m_nextTick += UpdateTiming::kProgressInterval;
            sequence->T_AutoTimer();
        }
    }
    bool m_timerActive = false;
    qint64 m_nextTick = 0;
};

// Files of one run in a temporary folder: the firmware image in MASTER, bank.bin in bin.
struct Files {
    QTemporaryDir dir;
    QString firmwarePath, projectFolder;
    QByteArray firmware, image;

    Files()
    {
        QDir(dir.path()).mkpath(ProjectLayout::kMasterFolderName);
        QDir(dir.path()).mkpath(ProjectLayout::kBinFolderName);
        firmwarePath = dir.filePath(ProjectLayout::kMasterFolderName + QLatin1Char('/') +
                                    ProjectLayout::kFirmwareImageName);
        projectFolder = dir.filePath(ProjectLayout::kBinFolderName) + QLatin1Char('/');
        for (int i = 0; i < 1000; ++i)
            firmware.append(static_cast<char>(i * 7 + 3));
        image = QByteArray::fromHex("05020a00201000000001");
    }
    void write(const QString &path, const QByteArray &data)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    void writeBoth()
    {
        write(firmwarePath, firmware);
        write(projectFolder + ProjectLayout::kProjectImageName, image);
    }
    // Files other than the two inputs, anywhere in the run's folders.
    QStringList leftovers() const
    {
        QStringList found;
        for (const QString &sub :
             {ProjectLayout::kMasterFolderName, ProjectLayout::kBinFolderName}) {
            const QDir folder(dir.filePath(sub));
            for (const QString &name : folder.entryList(QDir::Files)) {
                if (name != ProjectLayout::kFirmwareImageName &&
                    name != ProjectLayout::kProjectImageName)
                    found << name;
            }
        }
        return found;
    }
};

// What a row does to the run's files, the worker and the request before the run.
using Setup = std::function<void(Files &, FakeBootWorker &, UpdateRequest &)>;

inline UpdateRequest requestFor(const Files &files, const QString &jobs)
{
    QStringList parameters{QStringLiteral("COM3")};
    parameters += jobs.split(QLatin1Char(' '));
    parameters << files.firmwarePath << files.projectFolder;
    return parseUpdateParameters(parameters);
}

// One run: its files with both inputs written, the fake host, and the sequence made for a
// request with the host's progress timer wired to it.
struct SequenceRun {
    Files files;
    FakeHost host;
    std::unique_ptr<UpdateSequence> sequence;

    SequenceRun() { files.writeBoth(); }
    UpdateSequence &make(const UpdateRequest &request)
    {
        sequence = std::make_unique<UpdateSequence>(host, request);
        host.sequence = sequence.get();
        return *sequence;
    }
};

Q_DECLARE_METATYPE(Line)
Q_DECLARE_METATYPE(FakeHost::Timer)
Q_DECLARE_METATYPE(BootLoader::ProtectionReply)
Q_DECLARE_METATYPE(Setup)
