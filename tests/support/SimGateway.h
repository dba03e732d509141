#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Runs the simulated gateway (program sim_gateway, see its --help) for one test:
//
//     SimGateway sim;
//     if (!SimGateway::canOpenPseudoTerminal(&reason))
//         QSKIP(qPrintable(reason));
//     QVERIFY2(sim.start({"--protection", "0"}), qPrintable(sim.error()));
//     ... open sim.portName() with QtSerialLink, or pass it to the updater ...
//     const QByteArray memory = sim.stop(); // the device's program memory at the end
//
// start() adds its own --dump and --stats options; pass any other option of the program, for
// example loadOption() or {"--port", NAME} for an existing serial port. The simulator ends with
// the helper at the latest (it also ends by itself when the test process dies).
class SimGateway
{
public:
    static constexpr int kMemorySize = 0x40000;
    static constexpr int kStartTimeoutMs = 10000;
    static constexpr int kStopTimeoutMs = 10000;

    explicit SimGateway(const QString &program = defaultProgram());
    ~SimGateway();

    SimGateway(const SimGateway &) = delete;
    SimGateway &operator=(const SimGateway &) = delete;

    // Starts the simulator and reads the path of its pseudo-terminal. False with error()
    // when it does not start or prints no path within kStartTimeoutMs.
    bool start(const QStringList &options = {});

    // Path of the pseudo-terminal's slave side, e.g. "/dev/pts/3" (with --port: that port);
    // empty before start().
    QString portName() const { return m_portName; }

    // Ends the simulator (SIGTERM) and returns its memory: kMemorySize bytes, or an empty
    // array with error() when the simulator did not end cleanly or wrote no dump.
    QByteArray stop();

    // The write-block and read-block frames the simulator took, as it counted them at stop();
    // -1 before, or when it wrote no counts.
    int writeFrames() const { return m_writeFrames; }
    int readFrames() const { return m_readFrames; }

    // The option that puts fileName's bytes into the memory at address before serving.
    static QStringList loadOption(quint32 address, const QString &fileName);

    bool isRunning() const;
    QString error() const { return m_error; }

    // Whether this machine lets a process open a pseudo-terminal; the reason when not.
    static bool canOpenPseudoTerminal(QString *reason = nullptr);

    static QString defaultProgram()
    {
#ifdef GATEWAY_PROGRAM_DIR
        return QStringLiteral(GATEWAY_PROGRAM_DIR "/sim_gateway");
#else
        return QStringLiteral("sim_gateway");
#endif
    }

private:
    QString m_program;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_portName;
    QString m_error;
    int m_writeFrames = -1;
    int m_readFrames = -1;
};
