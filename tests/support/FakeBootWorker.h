#pragma once

#include "bootloader/BootWorker.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A boot-loader worker without a thread or a port, for the update sequence and the window.
// Its published values follow a clock that the test owns (a fake clock or the wall clock):
// the port's open has been tried openDelay ms after the worker was made, a protection read
// is done protectionDelay ms after its start, a transfer transferTime ms after its start, and
// then the given bytes have moved into device memory, or device memory into the bytes that
// transferData() hands back. Every operation is logged with the clock's time.
class FakeBootWorker final : public BootWorker
{
public:
    using Clock = std::function<qint64()>;
    static constexpr qint64 kNever = -1;

    explicit FakeBootWorker(Clock clock);
    ~FakeBootWorker() override;

    // Script.
    std::int32_t opened = 1;
    std::int32_t protection = 0;
    qint64 openDelay = 1200;     // ms from its making until the open has been tried
    qint64 protectionDelay = 10; // ms until the protection word is there
    qint64 transferTime = 350;   // ms per transfer; kNever for one that never ends
    std::int32_t writeResult = BootLoader::kStarted; // forced result of StartProgramWrite
    std::int32_t readResult = BootLoader::kStarted;  // forced result of StartProgramRead
    int failTransferNo = -1;                         // the n-th transfer (from 0) ends as failed
    int neverEndingTransferNo = -1;
    int corruptReadRegion = -1; // region whose read-back has its last byte flipped
    bool *destroyed = nullptr;  // set to true by the destructor
    // How the protection read ends once protectionDelay has passed.
    BootLoader::ProtectionReply protectionAnswer = BootLoader::ProtectionReply::Good;
    QString portErrorText = QStringLiteral("COM3 does not exist."); // while opened is 0
    QString transferErrorText; // transferError() of a failed transfer
    BootLoader::TransferProblem failProblem = BootLoader::TransferProblem::TooManyAttempts;
    std::vector<BootLoader::Retry> retriesToReport; // handed out by the next takeRetries()
    std::int32_t attempts = 0;                      // failedAttempts() during a transfer
    std::int32_t lost = 0;                          // lostReplies() once a transfer has begun
    QByteArray refusal;                             // lastRefusal() once a transfer has begun
    // Runs after each operation has been logged, with its entry ("write 0", "finish", ...),
    // and with "destroyed" from the destructor.
    std::function<void(const QString &what)> onCall;

    struct Call {
        qint64 at;
        QString what; // "protection", "write R", "read R LENGTH", "finish"
    };

    // Device memory of both regions (filled with FF at the start) and what was asked.
    const QByteArray &memory(std::uint8_t region) const;
    const std::vector<Call> &calls() const { return m_calls; }
    qint64 callTime(const QString &what) const; // of the first call starting with what
    int count(const QString &what) const;       // calls starting with what
    QList<int> writtenRegions() const;          // regions of the write calls, in order

    // BootWorker
    void setTransferData(const QByteArray &data) override { m_transferData = data; }
    QByteArray transferData() const override
    {
        update();
        return m_readData;
    }
    std::int32_t StartProtectionRead() override;
    std::int32_t StartProgramRead(std::uint8_t region, std::int32_t length) override;
    std::int32_t StartProgramWrite(std::uint8_t region, std::int32_t &outFileLength) override;
    void Finish() override;
    BootLoader::State workerState() const override;
    std::int32_t portOpened() const override { return opened; }
    std::int32_t protectionWord() const override;
    std::uint32_t startAddress() const override;
    std::uint32_t endAddress() const override;
    std::uint32_t currentAddress() const override;
    std::int32_t transferFailed() const override;
    BootLoader::TransferProblem transferProblem() const override;
    BootLoader::ProtectionReply protectionReply() const override;
    std::int32_t failedAttempts() const override;
    std::int32_t lostReplies() const override { return m_transfers > 0 ? lost : 0; }
    QByteArray lastRefusal() const override { return m_transfers > 0 ? refusal : QByteArray(); }
    std::vector<BootLoader::Retry> takeRetries() override;
    QString portError() const override { return opened ? QString() : portErrorText; }
    bool openTried() const override { return m_clock() - m_made >= openDelay; }
    QString transferError() const override
    {
        update();
        return m_failed ? transferErrorText : QString();
    }

private:
    void log(const QString &what);
    void begin(std::uint8_t region, std::int32_t length, BootLoader::State state);
    // Moves the published values (and device memory) on to what the clock says. The values
    // are read through const getters, so what they depend on is mutable.
    void update() const;
    void complete(int blocks) const;

    Clock m_clock;
    std::vector<Call> m_calls;
    QByteArray m_transferData;
    mutable QByteArray m_readData;
    qint64 m_made = 0;
    mutable QByteArray m_memory[2];
    mutable BootLoader::State m_state = BootLoader::State::Idle;
    mutable std::int32_t m_protectionWord = 0;
    mutable std::uint32_t m_start = 0, m_end = 0, m_current = 0;
    mutable std::int32_t m_failed = 0;
    mutable BootLoader::ProtectionReply m_protectionReply = BootLoader::ProtectionReply::Good;
    qint64 m_protectionAt = 0, m_began = 0;
    std::uint8_t m_region = 0;
    std::int32_t m_length = 0;
    int m_transfers = 0, m_thisTransfer = 0;
    QByteArray m_writeData;
};
