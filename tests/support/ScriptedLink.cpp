/*
 * Simulates the device at the far end of a serial line, with a clock that moves only in
 * waitForInput(). A write picks its reply from the scripted steps or the responder and schedules
 * the pieces at absolute virtual times. deliverDue() moves the pieces that are due into the input
 * buffer, from which read() takes them. The worker reaches all this through LinkProxy objects that
 * share one ScriptedLink with the test. One mutex guards the shared state, and a condition
 * variable lets the test stop a write midway.
 */
#include "ScriptedLink.h"

#include <QStringList>

#include <algorithm>
#include <chrono>

namespace
{

QByteArray hexByte(quint8 byte)
{
    // Pads to two digits, so 5 becomes "05".
    return QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
}

quint8 xorOf(const QByteArray &block)
{
    quint8 sum = 0;
    for (char c : block)
        sum ^= static_cast<quint8>(c);
    return sum;
}

QByteArray header(quint32 address, const char *command)
{
    // The address is padded to six digits but not cut: 0x1000 with command "03" gives
    // "00001000030080". The last four digits are the same for every frame.
    return "00" + QByteArray::number(address, 16).rightJustified(6, '0').toUpper() + command +
           "0080";
}

// Forwards to the shared script, so the test keeps its handle while the worker owns a link.
class LinkProxy : public SerialLink
{
public:
    // Holds a share of the script, so the record outlives the worker's link. Destroying a proxy
    // does not close the script; only close() does.
    explicit LinkProxy(std::shared_ptr<ScriptedLink> link) : m_link(std::move(link)) {}
    bool open(const QString &name, const LineSettings &settings, QString *error) override
    {
        return m_link->open(name, settings, error);
    }
    bool setDtr(QString *error) override { return m_link->setDtr(error); }
    void purgeOutput() override { m_link->purgeOutput(); }
    void purgeInput() override { m_link->purgeInput(); }
    bool write(const char *data, std::size_t size, QString *error) override
    {
        return m_link->write(data, size, error);
    }
    std::int64_t bytesWaiting() override { return m_link->bytesWaiting(); }
    std::int64_t read(char *data, std::size_t maxSize) override
    {
        return m_link->read(data, maxSize);
    }
    int waitForInput(int timeoutMs) override { return m_link->waitForInput(timeoutMs); }
    bool hasFailed() const override { return m_link->hasFailed(); }
    bool isOpen() const override { return m_link->isOpen(); }
    void close() override { m_link->close(); }

private:
    std::shared_ptr<ScriptedLink> m_link;
};

} // namespace

QByteArray ScriptedLink::dataReply(const QByteArray &block)
{
    // The exclusive-or covers the raw bytes, not their digits: bytes 12 and 34 (hex) give
    // "123426", and badChecksumReply() gives "123427".
    return block.toHex().toUpper() + hexByte(xorOf(block));
}

QByteArray ScriptedLink::badChecksumReply(const QByteArray &block)
{
    return block.toHex().toUpper() + hexByte(xorOf(block) ^ 0x01);
}

QByteArray ScriptedLink::readFrame(quint32 address)
{
    return header(address, "03") + '\r';
}

QByteArray ScriptedLink::writeFrame(quint32 address, const QByteArray &block)
{
    return header(address, "02") + block.toHex().toUpper() + hexByte(xorOf(block)) + '\r';
}

std::function<std::unique_ptr<SerialLink>()>
ScriptedLink::factory(const std::shared_ptr<ScriptedLink> &link)
{
    // The lambda keeps its own share of the script. All links made by it use the same steps, clock
    // and record, so a second link carries on where the first stopped.
    return [link]() -> std::unique_ptr<SerialLink> { return std::make_unique<LinkProxy>(link); };
}

void ScriptedLink::expect(const QByteArray &request, const QByteArray &reply)
{
    QList<Piece> pieces;
    // An empty reply becomes an empty list rather than an empty piece, so silence leaves no "< "
    // line in the transcript.
    if (!reply.isEmpty())
        pieces.append(Piece{reply, 0});
    expect(request, pieces);
}

void ScriptedLink::expect(const QByteArray &request, const QList<Piece> &reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_steps.push_back(Step{request, reply});
}

void ScriptedLink::setResponder(Responder responder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_responder = std::move(responder);
}

void ScriptedLink::setOpenFails(bool fails)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openFails = fails;
}

void ScriptedLink::setDtrFails(bool fails)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dtrFails = fails;
}

void ScriptedLink::failAfterWrites(int writes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts recorded writes: with 2, two writes succeed and the third fails. A negative number
    // turns the fault off.
    m_failAfterWrites = writes;
}

void ScriptedLink::holdNextWrite()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdRequested = true;
}

bool ScriptedLink::waitUntilHeld(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The timeout is real time, not virtual. Waiting gives up the mutex, which the worker's write
    // needs to get in and report itself held; false means it did not come in time.
    return m_holdChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [this] { return m_held; });
}

void ScriptedLink::release()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Without a write being held, this cancels the request.
        m_holdRequested = false;
    }
    m_holdChanged.notify_all();
}

QStringList ScriptedLink::transcript() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transcript;
}

QStringList ScriptedLink::timedTranscript() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timedTranscript;
}

QList<QByteArray> ScriptedLink::writes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

QStringList ScriptedLink::mismatches() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mismatches;
}

QString ScriptedLink::openedName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openedName;
}

LineSettings ScriptedLink::openedSettings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openedSettings;
}

bool ScriptedLink::wasDtrSet() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dtrSet;
}

bool ScriptedLink::isClosed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tells a closed port from one that was never opened. A vanished device does not count as
    // closed until close() is called.
    return m_everOpened && !m_open;
}

qint64 ScriptedLink::virtualTimeMs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nowMs;
}

bool ScriptedLink::open(const QString &portName, const LineSettings &settings, QString *error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Name and settings are recorded even when the open is scripted to fail.
    m_openedName = portName;
    m_openedSettings = settings;
    if (m_openFails) {
        if (error)
            *error = QStringLiteral("scripted: cannot open %1").arg(portName);
        return false;
    }
    // m_failed is not reset, so a device that has vanished stays gone after a new open.
    m_open = true;
    m_everOpened = true;
    return true;
}

bool ScriptedLink::setDtr(QString *error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_dtrFails || !m_open) {
        if (error)
            *error = QStringLiteral("scripted: DTR refused");
        return false;
    }
    m_dtrSet = true;
    return true;
}

void ScriptedLink::purgeOutput() {}

void ScriptedLink::purgeInput()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Drops only what has arrived. Pieces scheduled for later still come in, like a late reply on
    // a real line.
    m_input.clear();
}

void ScriptedLink::failWrites(WriteFault fault, int afterWrites)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writeFault = fault;
    m_writeFaultAfter = afterWrites;
}

bool ScriptedLink::write(const char *data, std::size_t size, QString *error)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The hold comes before every check and before anything is recorded, so a test that looks now
    // does not find this frame in writes(). The wait releases the mutex, which lets the test use
    // the link meanwhile.
    if (m_holdRequested) {
        m_held = true;
        m_holdChanged.notify_all();
        m_holdChanged.wait(lock, [this] { return !m_holdRequested; });
        m_held = false;
    }
    if (!m_open || m_failed)
        return false;
    if (m_failAfterWrites >= 0 && m_writes.size() >= m_failAfterWrites) {
        // Permanent: from here on reads, waits and writes fail as well, and replies still
        // scheduled are never delivered.
        m_failed = true;
        if (error)
            *error = QStringLiteral("the device has gone away");
        return false;
    }
    // Counted apart from m_writes, because faulty writes are not recorded there. The count runs
    // from the link's first write, not from the call of failWrites(): with afterWrites 1, attempt
    // 0 passes and attempt 1 fails. A faulty write uses up no scripted step.
    const int attempt = m_attemptedWrites++;
    if (m_writeFault != WriteFault::None && attempt >= m_writeFaultAfter) {
        if (m_writeFault == WriteFault::Refused) {
            if (error)
                *error = kWriteErrorText;
            return false;
        }
        return true; // taken, never sent: no reply will come
    }
    const QByteArray frame(data, static_cast<qsizetype>(size));
    m_writes.append(frame);
    QList<Piece> reply;
    if (!m_steps.empty()) {
        const Step step = m_steps.front();
        m_steps.pop_front();
        // A wrong request still uses up the step and gets its reply, so the exchange goes on and
        // the test finds the difference in mismatches(). Numbering starts at 1, as the frame has
        // already been appended.
        if (step.request != frame)
            m_mismatches.append(
                QStringLiteral("write %1: expected %2, got %3")
                    .arg(m_writes.size())
                    .arg(QString::fromLatin1(step.request), QString::fromLatin1(frame)));
        reply = step.reply;
    } else if (m_responder) {
        // Runs with the mutex held, so a responder must not call this link's locking methods; that
        // would deadlock.
        reply = m_responder(frame);
    }
    const auto shown = [](const QByteArray &bytes) {
        return QString::fromLatin1(bytes).replace(QLatin1Char('\r'), QLatin1String("\\r"));
    };
    const auto at = [](qint64 ms) { return QStringLiteral("%1 ").arg(ms, 6); };
    m_transcript.append(QStringLiteral("> ") + shown(frame));
    m_timedTranscript.append(at(m_nowMs) + m_transcript.back());
    for (const Piece &piece : reply) {
        // Replies are noted when they are scheduled, so the transcript also shows pieces that are
        // later purged or never read.
        m_transcript.append(QStringLiteral("< ") + shown(piece.data));
        m_timedTranscript.append(at(m_nowMs + piece.delayMs) + m_transcript.back());
        m_scheduled.push_back(Scheduled{piece.data, m_nowMs + piece.delayMs});
    }
    // deliverDue() and waitForInput() look only at the front, so the earliest piece must be there.
    // Stable sorting keeps pieces due at the same time in script order, which keeps their bytes in
    // order.
    std::stable_sort(m_scheduled.begin(), m_scheduled.end(),
                     [](const Scheduled &a, const Scheduled &b) { return a.atMs < b.atMs; });
    // Makes pieces without a delay readable at once, without a wait.
    deliverDue();
    return true;
}

std::int64_t ScriptedLink::bytesWaiting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_open || m_failed)
        return -1;
    return m_input.size();
}

std::int64_t ScriptedLink::read(char *data, std::size_t maxSize)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_open || m_failed)
        return -1;
    // Takes what is there, up to maxSize, and never blocks; an empty buffer gives 0, while -1
    // means closed or failed.
    const qsizetype count = std::min<qsizetype>(m_input.size(), static_cast<qsizetype>(maxSize));
    std::copy_n(m_input.constData(), count, data);
    m_input.remove(0, count);
    return count;
}

int ScriptedLink::waitForInput(int timeoutMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_open || m_failed)
        return -1;
    const qint64 start = m_nowMs;
    // At time 100 with a piece due at 120, a timeout of 50 moves the clock to 120 and returns 20;
    // a timeout of 10 moves it to 110 and returns 10. A piece due exactly at the timeout still
    // arrives. Bytes already in the input do not shorten the wait.
    if (!m_scheduled.empty() && m_scheduled.front().atMs <= start + timeoutMs)
        m_nowMs = std::max(start, m_scheduled.front().atMs);
    else
        m_nowMs = start + timeoutMs;
    deliverDue();
    return static_cast<int>(m_nowMs - start);
}

bool ScriptedLink::hasFailed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed;
}

bool ScriptedLink::isOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open && !m_failed;
}

void ScriptedLink::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = false;
}

void ScriptedLink::deliverDue()
{
    // The caller must hold m_mutex. The loop stops at the first piece that is not yet due, which
    // relies on the sorting in write().
    while (!m_scheduled.empty() && m_scheduled.front().atMs <= m_nowMs) {
        m_input += m_scheduled.front().data;
        m_scheduled.pop_front();
    }
}
