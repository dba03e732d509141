#include "TFUpdate.h"

#include "HandlerGuard.h"
#include "Look.h"
#include "Prompter.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>

namespace
{
// Not one of the fixed texts: the question before an update is broken off.
const QString kStopQuestion = QStringLiteral(
    "The update is still running. If it is stopped now, the device may be left without a "
    "complete firmware; it can be flashed again from its boot loader.\n\n"
    "Stop the update and close?");

const QColor kPanelButtonColour(255, 255, 0);

constexpr int kPanelAutoWidth = 401;
constexpr int kPanelAutoHeight = 161;
constexpr int kPanelButtonTop = 8;
constexpr int kPanelButtonWidth = 441;
constexpr int kPanelButtonHeight = 225;
constexpr int kProgressRangeMax = 100;

struct Place {
    int left, top;
};
constexpr Place kInitCaption{16, 16};
constexpr Place kInitStatus{56, 16};
constexpr Place kFirmwareCaption{16, 48};
constexpr Place kFirmwareStatus{96, 48};
constexpr Place kProjectCaption{16, 80};
constexpr Place kProjectStatus{88, 80};
constexpr QRect kProgressGeometry(16, 120, 369, 16);
constexpr QRect kVersionGeometry(336, 8, 64, 17);
// The reason of a failure: under the bar, as wide as it, wrapped.
constexpr QRect kReasonGeometry(16, 140, 369, 16);
constexpr int kReasonBottomMargin = 6;

// A label that sizes itself to its text.
QLabel *autoLabel(QWidget *parent, const char *name, const QString &text, Place place)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->move(place.left, place.top);
    label->adjustSize();
    return label;
}

const char kCaptionProperty[] = "statusCaption";

// A status line's accessible name is its caption and its text ("PROJECT: OK"), and changes
// with the text, so a screen reader or a test robot reads the whole state.
void nameStatus(QLabel *label)
{
    const QString name =
        StatusCaption::line(label->property(kCaptionProperty).toString(), label->text());
    if (label->accessibleName() == name)
        return;
    label->setAccessibleName(name);
    QAccessibleEvent event(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

QLabel *statusLabel(QWidget *parent, const char *name, const QString &caption, Place place)
{
    QLabel *label = autoLabel(parent, name, QStringLiteral("Waiting..."), place);
    Look::applyFont(label, Look::kFontPixelSize, true);
    label->setProperty(kCaptionProperty, caption);
    nameStatus(label);
    label->adjustSize();
    return label;
}

void showOn(QLabel *label, const StatusText &status)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgb(status.rgb));
    label->setPalette(palette);
    label->setText(status.text);
    nameStatus(label);
    label->adjustSize();
}
} // namespace

TFUpdate::TFUpdate(Prompter &prompter, const QStringList &parameters, WorkerFactory makeWorker,
                   QWidget *parent)
    : TFUpdate(prompter, parseUpdateParameters(parameters), std::move(makeWorker), parent)
{
}

TFUpdate::TFUpdate(Prompter &prompter, const UpdateRequest &request, WorkerFactory makeWorker,
                   QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), m_prompter(prompter),
      m_makeWorker(std::move(makeWorker))
{
    m_clock.start();
    buildControls();
    guardHandler(m_prompter, this, [&] { FormCreate(request); });
}

TFUpdate::~TFUpdate() = default;

void TFUpdate::buildControls()
{
    setObjectName(QStringLiteral("FUpdate"));
    setWindowTitle(kCaption);
    Look::applyFont(this);

    Panel_Auto = new QWidget(this);
    Panel_Auto->setObjectName(QStringLiteral("Panel_Auto"));
    Panel_Auto->setGeometry(0, 0, kPanelAutoWidth, kPanelAutoHeight);

    const QString colon = QStringLiteral(" :");
    autoLabel(Panel_Auto, "LabelInit", StatusCaption::kInit + colon, kInitCaption);
    LInit = statusLabel(Panel_Auto, "LInit", StatusCaption::kInit, kInitStatus);
    autoLabel(Panel_Auto, "LabelFirmware", StatusCaption::kFirmware + colon, kFirmwareCaption);
    LFirm = statusLabel(Panel_Auto, "LFirm", StatusCaption::kFirmware, kFirmwareStatus);
    autoLabel(Panel_Auto, "LabelProject", StatusCaption::kProject + colon, kProjectCaption);
    LProj = statusLabel(Panel_Auto, "LProj", StatusCaption::kProject, kProjectStatus);

    GPB = new QProgressBar(Panel_Auto);
    GPB->setObjectName(QStringLiteral("GPB"));
    GPB->setAccessibleName(QStringLiteral("Progress"));
    GPB->setGeometry(kProgressGeometry);
    GPB->setRange(0, kProgressRangeMax);
    GPB->setValue(0);
    GPB->setTextVisible(false); // shows its text while a transfer runs
    GPB->setAlignment(Qt::AlignCenter);

    LReason = new QLabel(Panel_Auto);
    LReason->setObjectName(QStringLiteral("LReason"));
    LReason->setGeometry(kReasonGeometry);
    LReason->setWordWrap(true);
    LReason->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LReason->hide();

    auto *version = new QLabel(kVersion, Panel_Auto);
    version->setObjectName(QStringLiteral("StaticTextVersion"));
    version->setGeometry(kVersionGeometry);

    Panel_Button = new QWidget(this);
    Panel_Button->setObjectName(QStringLiteral("Panel_Button"));
    Panel_Button->setGeometry(0, kPanelButtonTop, kPanelButtonWidth, kPanelButtonHeight);
    QPalette yellow = Panel_Button->palette();
    yellow.setColor(QPalette::Window, kPanelButtonColour);
    Panel_Button->setPalette(yellow);
    Panel_Button->setAutoFillBackground(true);

    T_Avvio_Auto = new QTimer(this);
    T_Avvio_Auto->setObjectName(QStringLiteral("T_Avvio_Auto"));
    T_Avvio_Auto->setInterval(kStartDelay);
    T_Avvio_Auto->setSingleShot(true);
    connect(T_Avvio_Auto, &QTimer::timeout, this, &TFUpdate::T_Avvio_AutoTimer);

    T_Auto = new QTimer(this);
    T_Auto->setObjectName(QStringLiteral("T_Auto"));
    T_Auto->setInterval(UpdateTiming::kProgressInterval);
    connect(T_Auto, &QTimer::timeout, this, &TFUpdate::T_AutoTimer);
}

void TFUpdate::FormCreate(const UpdateRequest &request)
{
    m_request = request;

    if (m_request.parameterCount == 0) {
        m_outcome = Outcome::NoParameters;
        Panel_Auto->hide();
        Panel_Button->show();
        Look::setFixedClientSize(this, kNoParameterWidth, kNoParameterHeight);
        Look::centreOnScreen(this);
        return;
    }
    if (!m_request.hasWork()) {
        m_outcome = Outcome::Refused;
        m_prompter.error(this, UpdaterCommand::kRefusal);
        return;
    }
    m_outcome = Outcome::Automatic;
    Panel_Button->hide();
    Panel_Auto->show();
    Look::setFixedClientSize(this, kAutoWidth, kAutoHeight);
    Look::centreOnScreen(this);
    GPB->setValue(0);
    UpdateHost &host = *this;
    m_sequence = std::make_unique<UpdateSequence>(host, m_request);
    m_sequence->setLog(m_log);
    T_Avvio_Auto->start();
}

bool TFUpdate::updateRunning() const
{
    return m_sequence && m_sequence->running();
}

void TFUpdate::setLog(UpdateLog *log)
{
    m_log = log;
    if (m_sequence)
        m_sequence->setLog(log);
}

QString TFUpdate::reason() const
{
    if (m_sequence && !m_sequence->reason().isEmpty())
        return m_sequence->reason();
    if (m_outcome == Outcome::Automatic && stopRequested() && !updateRunning() &&
        m_sequence->result() == UpdateSequence::Result::NotRun)
        return UpdateSequence::kStoppedBeforeBegin;
    return QString();
}

void TFUpdate::requestStop()
{
    guardHandler(m_prompter, this, [&] {
        m_stopRequested = true;
        // While the update runs it stops at its next wait and then closes the window.
        if (!updateRunning())
            close();
    });
}

int TFUpdate::exitCode() const
{
    switch (m_outcome) {
    case Outcome::NoParameters:
        return stopRequested() ? UpdateExit::kStopped : UpdateExit::kSucceeded;
    case Outcome::Refused:
        return UpdateExit::kRefused;
    case Outcome::Automatic:
        break;
    }
    // Stopped, or not run at all (closed or stopped before it began): 2. A stop after the
    // update only closes the window; the exit code stays the update's result.
    return UpdateExit::ofFinishedRun(m_stoppedDuringUpdate, m_sequence->exitCode());
}

void TFUpdate::T_Avvio_AutoTimer()
{
    guardHandler(m_prompter, this, [&] {
        T_Avvio_Auto->stop();
        if (!stopRequested())
            m_sequence->RunAutoUpdate();
        // Only a stop that came before the update returned counts (even one it ended
        // without acting on); a later one just closes the window.
        m_stoppedDuringUpdate = stopRequested() && !m_sequence->complete();
        emit updateFinished(exitCode());
        // A stop was asked for: the worker is gone and the read-back files with it.
        if (stopRequested() || m_sequence->result() == UpdateSequence::Result::Stopped)
            close();
    });
}

void TFUpdate::T_AutoTimer()
{
    guardHandler(m_prompter, this, [&] {
        if (m_sequence)
            m_sequence->T_AutoTimer();
        else
            T_Auto->stop();
    });
}

void TFUpdate::closeEvent(QCloseEvent *event)
{
    // Until the question is answered the window stays.
    event->ignore();
    guardHandler(m_prompter, this, [&] {
        if (!updateRunning()) {
            T_Avvio_Auto->stop(); // closed before the update began: it never will
            event->accept();
            return;
        }
        if (m_stopRequested)
            return; // already stopping; the window closes once the sequence has returned
        // Only a running write (or its read-back) is worth a question; between the steps, and
        // during reads that write nothing (a backup, a compare, a settings read), the run
        // stops at once with nothing half-written.
        if (!m_sequence->writeTransferRunning() ||
            m_prompter.question(this, kCaption, kStopQuestion))
            m_stopRequested = true;
    });
}

void TFUpdate::showStatus(const StatusText &init, const StatusText &firmware,
                          const StatusText &project)
{
    showOn(LInit, init);
    showOn(LFirm, firmware);
    showOn(LProj, project);
    QCoreApplication::processEvents();
}

void TFUpdate::setProgress(int percent)
{
    GPB->setValue(percent);
}

void TFUpdate::setProgressText(const QString &text)
{
    GPB->setFormat(text);
    GPB->setTextVisible(!text.isEmpty());
    GPB->setAccessibleDescription(text);
}

void TFUpdate::showReason(const QString &reason)
{
    LReason->setText(reason);
    LReason->setVisible(!reason.isEmpty());
    fitReason();
}

void TFUpdate::fitReason()
{
    // The window grows by what the wrapped reason needs below the bar.
    const int height =
        LReason->isHidden()
            ? kAutoHeight
            : std::max(kAutoHeight, kReasonGeometry.top() +
                                        LReason->heightForWidth(kReasonGeometry.width()) +
                                        kReasonBottomMargin);
    LReason->resize(kReasonGeometry.width(), height - kReasonGeometry.top() - kReasonBottomMargin);
    Panel_Auto->resize(kPanelAutoWidth, height - 1);
    Look::setFixedClientSize(this, kAutoWidth, height);
}

std::unique_ptr<BootWorker> TFUpdate::createWorker(const QString &portName)
{
    return m_makeWorker ? m_makeWorker(portName) : nullptr;
}

void TFUpdate::startProgressTimer()
{
    T_Auto->start();
}

void TFUpdate::stopProgressTimer()
{
    T_Auto->stop();
}

QDateTime TFUpdate::currentDateTime() const
{
    return QDateTime::currentDateTime();
}

qint64 TFUpdate::monotonicMilliseconds() const
{
    return m_clock.elapsed();
}
