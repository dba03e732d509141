#pragma once

#include "Prompter.h"
#include "project/Workspace.h"
#include "station/Station.h"

#include <QDialog>
#include <QList>
#include <QTimer>

#include <functional>
#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QProgressBar;
class QPushButton;
class QGridLayout;

// The production-line station: the operator ticks the ports (remembered in the settings
// file) and presses Start; each port gets a tile that waits for a device, updates it with the
// wizard's four options (and "Fast transfer", "Only what differs") and the project's files, shows
// the verdict until the device is taken away, and waits for the next. The work is Station's
// (core/station); this window shows it.
class StationWindow : public QDialog
{
    Q_OBJECT
public:
    // The size the window opens with: eight tiles fit without scrolling.
    static constexpr int kWindowWidth = 1180;
    static constexpr int kWindowHeight = 740;

    StationWindow(const Workspace &workspace, Prompter &prompter, const UpdateOptions &options,
                  const TransferOptions &transfer, const QStringList &commandLinePorts,
                  QWidget *parent = nullptr);
    ~StationWindow() override;

    // Applied to each port Start makes (tests: a stand-in prober, a short interval).
    void setPortSetup(std::function<void(StationPort &)> setup);
    // The updater to run; the program folder's Ser_52813_Update without a call.
    void setProgram(const QString &program);

    Station &station() { return *m_station; }
    void startStation(); // "Start"
    void stopStation();  // "Stop"; asks first while updates run
    // True when no update runs, or the user agrees to stop them.
    bool askToStop();

    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct Tile {
        QWidget *frame = nullptr;
        QLabel *icon = nullptr;
        QLabel *headline = nullptr;
        QWidget *verdictRow = nullptr;
        QLabel *state = nullptr;
        QProgressBar *progress = nullptr;
        QLineEdit *label = nullptr;
        QLabel *nextLabel = nullptr;
        QPushButton *clear = nullptr;
        QString announced;
    };
    void buildTiles();
    void refresh();
    void showTile(std::size_t index);
    void showCounters();
    void rememberPorts();
    void rememberSettings();
    void verdictReached(StationTile::Verdict verdict);
    void connectStation();
    QStringList tickedPorts() const;
    template <typename Handler> void runGuarded(Handler handler);

    const Workspace &m_workspace;
    Prompter &m_prompter;
    StationSetup m_setup;
    std::unique_ptr<Station> m_station;
    std::function<void(StationPort &)> m_portSetup;

    QGroupBox *m_ports = nullptr;
    QVBoxLayout *m_portBoxes = nullptr;
    QList<QCheckBox *> m_portTicks;
    QPushButton *m_start = nullptr;
    QPushButton *m_stop = nullptr;
    QPushButton *m_resetCounters = nullptr;
    QCheckBox *m_beep = nullptr;
    QCheckBox *m_labelsRequired = nullptr;
    QLineEdit *m_labelPattern = nullptr;
    QLabel *m_counters = nullptr;
    QLabel *m_record = nullptr; // the plant record's state; hidden without one
    QLabel *m_elapsed = nullptr;
    QWidget *m_tileArea = nullptr;
    QGridLayout *m_tileGrid = nullptr;
    std::vector<Tile> m_tiles;
    QTimer m_clockTimer;
};
