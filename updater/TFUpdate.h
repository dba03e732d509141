#pragma once

#include "command/UpdaterCommand.h"
#include "update/UpdateSequence.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class Prompter;
class UpdateLog;
class QLabel;
class QProgressBar;
class QTimer;

// The updater's one window. Its command line decides what it is: the automatic update (the
// status lines and the progress bar), the empty yellow window when there are no parameters,
// or a refusal when parameters ask for no work.
class TFUpdate : public QWidget, private UpdateHost
{
    Q_OBJECT
public:
    // Creates the worker for a port with its PortName set and its thread started.
    using WorkerFactory = std::function<std::unique_ptr<BootWorker>(const QString &portName)>;
    enum class Outcome { Automatic, NoParameters, Refused };

    // The window's caption, also the caption of its message boxes.
    static inline const QString kCaption = QStringLiteral("SW83461 Serial Update");
    // The updater's version, shown in the window's corner and by --version.
    static inline const QString kVersion = QStringLiteral("Ver. 1.100");
    static constexpr int kAutoWidth = 402;
    static constexpr int kAutoHeight = 162;
    static constexpr int kNoParameterWidth = 442;
    static constexpr int kNoParameterHeight = 237;
    static constexpr int kStartDelay = UpdateTiming::kStartDelay; // T_Avvio_Auto, once

    // Decides the outcome at once; a refusal has already been shown when this returns.
    TFUpdate(Prompter &prompter, const QStringList &parameters, WorkerFactory makeWorker,
             QWidget *parent = nullptr);
    // The same for a request made already, e.g. with the service options applied
    // (serviceRequest): a backup, restore or compare shows its reads and writes on the same
    // status lines.
    TFUpdate(Prompter &prompter, const UpdateRequest &request, WorkerFactory makeWorker,
             QWidget *parent = nullptr);
    ~TFUpdate() override;

    Outcome outcome() const { return m_outcome; }
    const UpdateRequest &request() const { return m_request; }
    bool updateRunning() const;
    // The program's exit code: see UpdateExit. A stop (the user's or a signal's) before or
    // during the update gives 2; after it, the update's own result.
    int exitCode() const;
    // Why the run failed or stopped; empty when it went well or has not ended.
    QString reason() const;
    // The automatic update, once it has been made (null before, and in the other outcomes).
    const UpdateSequence *sequence() const { return m_sequence.get(); }

    // Where the run's record goes (null: nowhere). Before the update starts.
    void setLog(UpdateLog *log);
    // Asked besides the user's answer whether to stop, also inside the plain waits (a stop
    // signal's flag).
    void setStopCheck(std::function<bool()> check) { m_stopCheck = std::move(check); }

public slots:
    // Stop without asking (a stop signal): the update stops at its next wait, the worker and
    // the read-back files go, and the window closes with exit code 2. After the update has
    // ended the window just closes.
    void requestStop();

signals:
    // The automatic update has ended, by itself or because the user stopped it.
    void updateFinished(int exitCode);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void FormCreate(const UpdateRequest &request);
    void T_Avvio_AutoTimer();
    void T_AutoTimer();

    // UpdateHost
    void showStatus(const StatusText &init, const StatusText &firmware,
                    const StatusText &project) override;
    void setProgress(int percent) override;
    void setProgressText(const QString &text) override;
    void showReason(const QString &reason) override;
    std::unique_ptr<BootWorker> createWorker(const QString &portName) override;
    void startProgressTimer() override;
    void stopProgressTimer() override;
    QDateTime currentDateTime() const override;
    qint64 monotonicMilliseconds() const override;
    bool stopRequested() const override
    {
        return m_stopRequested || (m_stopCheck && m_stopCheck());
    }
    void fitReason();

    Prompter &m_prompter;
    WorkerFactory m_makeWorker;
    UpdateRequest m_request;
    Outcome m_outcome = Outcome::NoParameters;
    std::unique_ptr<UpdateSequence> m_sequence;
    bool m_stopRequested = false;
    bool m_stoppedDuringUpdate = false; // a stop had come when the update returned
    std::function<bool()> m_stopCheck;
    UpdateLog *m_log = nullptr;
    QElapsedTimer m_clock;

    QWidget *Panel_Auto = nullptr;
    QLabel *LInit = nullptr;
    QLabel *LFirm = nullptr;
    QLabel *LProj = nullptr;
    QProgressBar *GPB = nullptr;
    QLabel *LReason = nullptr; // why the run failed, under the bar; hidden while empty
    QWidget *Panel_Button = nullptr;
    QTimer *T_Avvio_Auto = nullptr;
    QTimer *T_Auto = nullptr;
};
