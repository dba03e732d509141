#pragma once

#include "bootloader/SerialLink.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// A serial link that plays a script, for tests of the boot-loader worker. Time is virtual:
// waitForInput() jumps ahead to the next scheduled reply or by the whole timeout, so an
// 11-second silence costs nothing. Thread-safe: the test scripts it and reads its record on
// its own thread while the worker uses it through factory().
//
//     auto link = std::make_shared<ScriptedLink>();
//     link->expect(readFrame, ScriptedLink::dataReply(block));   // one exchange
//     link->expect(writeFrame, {});                                // silence: no reply
//     link->setResponder([](const QByteArray &frame) { return ...; }); // after the script
//     Tarm_SER worker(ScriptedLink::factory(link));
//
// Each write takes the next scripted step; when the script is used up, the responder
// answers (no responder: silence). A request that differs from the step's is recorded in
// mismatches().
class ScriptedLink : public SerialLink
{
public:
    // A reply, or a piece of one, arriving delayMs after the frame was written.
    struct Piece {
        QByteArray data;
        int delayMs = 0;
    };
    using Responder = std::function<QList<Piece>(const QByteArray &frame)>;

    // Complete data reply for block (usually 128 bytes): digits, then the exclusive-or.
    static QByteArray dataReply(const QByteArray &block);
    // The same with the checksum off by one bit.
    static QByteArray badChecksumReply(const QByteArray &block);
    static QByteArray ack() { return QByteArrayLiteral("02 O.K."); }
    static QByteArray nak() { return QByteArrayLiteral("02 NAK."); }
    // The frames the worker sends.
    static QByteArray readFrame(quint32 address);
    static QByteArray writeFrame(quint32 address, const QByteArray &block);

    // Makes the worker's link factory; each link it makes plays this script.
    static std::function<std::unique_ptr<SerialLink>()>
    factory(const std::shared_ptr<ScriptedLink> &link);

    // Script. An empty reply means silence.
    void expect(const QByteArray &request, const QByteArray &reply);
    void expect(const QByteArray &request, const QList<Piece> &reply);
    void setResponder(Responder responder);

    // Faults of the port itself.
    void setOpenFails(bool fails);
    void setDtrFails(bool fails);
    void failAfterWrites(int writes); // the device vanishes: later writes and reads fail
    // How the writes from the (writes+1)-th on fail while the port stays: Silent takes them
    // and sends nothing (no reply ever comes), Refused returns false with kWriteErrorText.
    enum class WriteFault { None, Silent, Refused };
    void failWrites(WriteFault fault, int afterWrites = 0);
    static inline const QString kWriteErrorText = QStringLiteral("Input/output error");

    // Makes the next write block until release(), so a test can look at the worker while it
    // is inside an exchange. waitUntilHeld() returns once the worker is blocked there.
    void holdNextWrite();
    bool waitUntilHeld(int timeoutMs);
    void release();

    // Record.
    QList<QByteArray> writes() const;
    // Every frame written ("> ") and every reply or piece of one handed to it ("< "), one per
    // line in order, CR written as \r: a protocol change shows as a diff of this text.
    QStringList transcript() const;
    // The same, each line after the virtual time in ms at which the frame was written or the
    // reply was due: "  120 > ...". Shows the waits between the exchanges.
    QStringList timedTranscript() const;
    QStringList mismatches() const;
    QString openedName() const;
    LineSettings openedSettings() const;
    bool wasDtrSet() const;
    bool isClosed() const;
    qint64 virtualTimeMs() const;

    // SerialLink
    bool open(const QString &portName, const LineSettings &settings,
              QString *error = nullptr) override;
    bool setDtr(QString *error = nullptr) override;
    void purgeOutput() override;
    void purgeInput() override;
    bool write(const char *data, std::size_t size, QString *error = nullptr) override;
    std::int64_t bytesWaiting() override;
    std::int64_t read(char *data, std::size_t maxSize) override;
    int waitForInput(int timeoutMs) override;
    bool hasFailed() const override;
    bool isOpen() const override;
    void close() override;

private:
    struct Step {
        QByteArray request;
        QList<Piece> reply;
    };
    struct Scheduled {
        QByteArray data;
        qint64 atMs;
    };
    void deliverDue(); // moves pieces whose time has come into m_input

    mutable std::mutex m_mutex;
    std::condition_variable m_holdChanged;
    std::deque<Step> m_steps;
    Responder m_responder;
    std::deque<Scheduled> m_scheduled;
    QByteArray m_input;
    qint64 m_nowMs = 0;
    QList<QByteArray> m_writes;
    QStringList m_transcript;
    QStringList m_timedTranscript;
    QStringList m_mismatches;
    QString m_openedName;
    LineSettings m_openedSettings;
    bool m_openFails = false;
    bool m_dtrFails = false;
    bool m_dtrSet = false;
    bool m_open = false;
    bool m_everOpened = false;
    int m_failAfterWrites = -1;
    WriteFault m_writeFault = WriteFault::None;
    int m_writeFaultAfter = 0;
    int m_attemptedWrites = 0;
    bool m_failed = false;
    bool m_holdRequested = false;
    bool m_held = false;
};
