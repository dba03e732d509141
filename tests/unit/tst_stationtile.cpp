/*
 * Plays the port and the updater to a StationTile by hand and checks what the tile answers: the
 * action it asks of its owner, its state, its words, its tone and its verdict. No port is opened
 * and no process or timer runs, so a test decides the order of happenings itself. A full round is
 * start(), probed() with an answer, updaterStarted(), event() for the updater's output lines,
 * updaterEnded(), and then probed() again until the device has gone. The JSON lines shared by the
 * tests pass through parseUpdaterEvent(), so the parser and the tile are tested together as well
 * as apart.
 */
#include "record/RunEvents.h"
#include "station/StationTile.h"
#include "station/UpdaterEvent.h"

#include <QtTest>

using State = StationTile::State;
using Action = StationTile::Action;
using Verdict = StationTile::Verdict;
using Outcome = ProbeResult::Outcome;

// Test data columns need types known to Qt's meta-type system, and the macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(UpdaterEvent::Kind)
Q_DECLARE_METATYPE(ProbeResult)

namespace
{
// Sets the outcome and the reason and leaves the other fields at their defaults; a test that needs
// earlierTestPending or wrongAnswer sets it on the result afterwards.
ProbeResult probe(Outcome outcome, const QString &reason = QString())
{
    ProbeResult result;
    result.outcome = outcome;
    result.reason = reason;
    return result;
}

// A tile that has started the updater for a device labelled label.
StationTile updating(const QString &label = QString())
{
    StationTile tile;
    tile.start();
    // The answer has to follow start(): a tile that is off returns Action::None for a probe and
    // would not be ready for updaterStarted().
    tile.probed(probe(Outcome::Answered));
    tile.updaterStarted(label);
    return tile;
}

// transferInWords_data() makes its variants by replacing the empty backupFolder field in this
// text, so that field must keep exactly this spelling.
const QByteArray kEndOk = R"({"event":"end","time":"2026-12-16T10:00:00+01:00","exitCode":0,)"
                          R"("result":"OK","status":["INIT: OK","FIRMWARE: OK","PROJECT: OK"],)"
                          R"("reason":"","durationMs":5321,"protectionWord":"0x00000000",)"
                          R"("backupFolder":""})";
// parsesEvents() compares the exit code 1, the result, the three status entries and the 4000 ms
// with fixed values, and other tests quote the reason in full. A change here has to be made there
// too.
const QByteArray kEndFailed =
    R"({"event":"end","time":"2026-12-16T10:00:00+01:00","exitCode":1,"result":"failed",)"
    R"("status":["INIT: OK","FIRMWARE: Error","PROJECT: "],"reason":"Verification failed at )"
    R"(address 0x004081: expected 0x12, found 0x13","durationMs":4000,)"
    R"("protectionWord":"0x00000000","backupFolder":""})";
const QByteArray kEndStopped =
    R"({"event":"end","time":"2026-12-16T10:00:00+01:00","exitCode":2,"result":"stopped",)"
    R"("status":[],"reason":"Stopped by the user","durationMs":400,"protectionWord":"",)"
    R"("backupFolder":""})";
// The address matters to retryShown(), which reports a retry for the same block, 0x4080, and
// expects this line not to end it.
const QByteArray kProgress = R"({"event":"progress","time":"2026-12-16T10:00:00+01:00",)"
                             R"("phase":"Writing firmware","percent":42,"address":"0x004080"})";
} // namespace

// Qt Test runs each slot once for every row of the slot of the same name with _data appended, and
// once where there is none.
class TestStationTile : public QObject
{
    Q_OBJECT

private slots:
    void parsesEvents_data();
    void parsesEvents();
    void waitsForADevice_data();
    void waitsForADevice();
    void verdicts_data();
    void verdicts();
    void verdictStaysUntilTheNextDevice_data();
    void verdictStaysUntilTheNextDevice();
    void operatorClearsTheVerdict();
    void deviceThatAnswersWrongly();
    void retryShown();
    void labels_data();
    void labels();
    void earlierPassFlagged();
    void stopDuringUpdate();
    void stopWhileWaiting();
    void progressInWords();
    void transferInWords_data();
    void transferInWords();
};

void TestStationTile::parsesEvents_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<UpdaterEvent::Kind>("kind");
    QTest::addColumn<int>("percent");
    // Holds the event's text for a status event and its phase for the other kinds; percent is -1
    // where the event carries none.
    QTest::addColumn<QString>("text");

    QTest::newRow("progress") << kProgress << UpdaterEvent::Kind::Progress << 42
                              << "Writing firmware";
    QTest::newRow("progress with CRLF") << kProgress + "\r\n"
                                        << UpdaterEvent::Kind::Progress << 42 << "Writing firmware";
    // A percent beyond the range is brought back to its end, here 250 to 100, and the event still
    // counts as progress.
    QTest::newRow("percent clamped")
        << QByteArray(R"({"event":"progress","phase":"p","percent":250})")
        << UpdaterEvent::Kind::Progress << 100 << "p";
    QTest::newRow("status") << QByteArray(R"({"event":"status","line":"FIRMWARE","text":"OK"})")
                            << UpdaterEvent::Kind::Status << -1 << "OK";
    QTest::newRow("end") << kEndFailed << UpdaterEvent::Kind::End << -1 << "";
    QTest::newRow("start") << QByteArray(R"({"event":"start","version":"1.2","label":"SN 1"})")
                           << UpdaterEvent::Kind::Start << -1 << "";
    QTest::newRow("retry") << QByteArray(R"({"event":"retry","address":"0x004000","attempt":2})")
                           << UpdaterEvent::Kind::Retry << -1 << "";
    // An object whose event name is not known is Other, not Invalid, so a new kind of event can be
    // told from output that is no event at all.
    QTest::newRow("unknown kind of a newer updater")
        << QByteArray(R"({"event":"rest","address":"0x004000"})") << UpdaterEvent::Kind::Other << -1
        << "";
    QTest::newRow("plain text") << QByteArray("Writing firmware 42 %")
                                << UpdaterEvent::Kind::Invalid << -1 << "";
    // The first 30 bytes end inside the time, at {"event":"progress","time":"20. The kind could be
    // read from them, but an unfinished object must not count as progress.
    QTest::newRow("cut off") << kProgress.left(30) << UpdaterEvent::Kind::Invalid << -1 << "";
    QTest::newRow("array") << QByteArray("[1,2]") << UpdaterEvent::Kind::Invalid << -1 << "";
    // This is valid JSON, yet Invalid: the name of the event has to be a string.
    QTest::newRow("event not a text")
        << QByteArray(R"({"event":5})") << UpdaterEvent::Kind::Invalid << -1 << "";
    QTest::newRow("empty") << QByteArray() << UpdaterEvent::Kind::Invalid << -1 << "";
}

void TestStationTile::parsesEvents()
{
    QFETCH(QByteArray, line);
    QFETCH(UpdaterEvent::Kind, kind);
    QFETCH(int, percent);
    QFETCH(QString, text);
    const UpdaterEvent event = parseUpdaterEvent(line);
    QCOMPARE(event.kind, kind);
    QCOMPARE(event.percent, percent);
    QCOMPARE(kind == UpdaterEvent::Kind::Status ? event.text : event.phase, text);
    // These values belong to kEndFailed, the one End row; a second End row with other values would
    // fail here.
    if (kind == UpdaterEvent::Kind::End) {
        QCOMPARE(event.exitCode, 1);
        QCOMPARE(event.result, QString("failed"));
        QCOMPARE(event.status.size(), 3);
        QCOMPARE(event.durationMs, qint64{4000});
    }
}

void TestStationTile::waitsForADevice_data()
{
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<bool>("earlierTest"); // an earlier test of the port has not returned
    QTest::addColumn<State>("state");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("text");

    QTest::newRow("nothing answers") << Outcome::NoAnswer << false << State::Waiting
                                     << Action::ProbeLater << "Waiting for a device";
    QTest::newRow("a device answers")
        << Outcome::Answered << false << State::Updating << Action::StartUpdater
        << QString::fromUtf8("Updating: starting the updater\u2026");
    // This row and the next have the same outcome. The flag for an earlier test makes the
    // difference between PortUnavailable, which puts its own words before the reason, and
    // PortHeld, which shows the reason alone.
    QTest::newRow("the port is gone")
        << Outcome::CannotOpen << false << State::PortUnavailable << Action::ProbeLater
        << "Port unavailable: /dev/ttyUSB3 does not exist.";
    QTest::newRow("an earlier test holds the port")
        << Outcome::CannotOpen << true << State::PortHeld << Action::ProbeLater
        << "An earlier test of /dev/ttyUSB3 has not returned.";
    // The tile stays Waiting but asks for no further probe, unlike the NoAnswer row, which also
    // stays Waiting and returns ProbeLater.
    QTest::newRow("a probe cancelled by Stop")
        << Outcome::Cancelled << false << State::Waiting << Action::None << "Waiting for a device";
}

void TestStationTile::waitsForADevice()
{
    QFETCH(Outcome, outcome);
    QFETCH(bool, earlierTest);
    QFETCH(State, state);
    QFETCH(Action, action);
    QFETCH(QString, text);
    StationTile tile;
    QCOMPARE(tile.stateText(), QString("Not started"));
    QCOMPARE(tile.start(), Action::ProbeLater);
    // The reason is filled in for every row, also where the port could be opened; the expected
    // texts of those rows show that the tile leaves it out there.
    ProbeResult result =
        probe(outcome, earlierTest ? "An earlier test of /dev/ttyUSB3 has not returned."
                                   : "/dev/ttyUSB3 does not exist.");
    result.earlierTestPending = earlierTest;
    QCOMPARE(tile.probed(result), action);
    QCOMPARE(tile.state(), state);
    QCOMPARE(tile.stateText(), text);
    // These two states need no restart: one probe that can open the port, even with nothing
    // answering, ends the warning.
    if (state == State::PortUnavailable || state == State::PortHeld) {
        QCOMPARE(tile.tone(), StationTile::Tone::Warning);
        // The port is back: the tile waits again.
        QCOMPARE(tile.probed(probe(Outcome::NoAnswer)), Action::ProbeLater);
        QCOMPARE(tile.state(), State::Waiting);
    }
}

// The text of a failure comes from the first source that has one: a crash, the reason in the end
// event, the last line on standard error, and at last the bare exit code. Each row takes away one
// more of them.
void TestStationTile::verdicts_data()
{
    QTest::addColumn<QByteArrayList>("events");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<QString>("errorTail");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<QString>("text");

    QTest::newRow("OK") << QByteArrayList{kProgress, kEndOk} << 0 << false << "" << Verdict::Passed
                        << "OK: remove the device (SN-7)";
    QTest::newRow("verification failed")
        << QByteArrayList{kProgress, kEndFailed} << 1 << false << "" << Verdict::Failed
        << "Failed: Verification failed at address 0x004081: expected 0x12, found 0x13. Remove "
           "the device (SN-7)";
    // Nobody called stop() on the tile, so an updater that reports itself stopped counts as a
    // failure. stopDuringUpdate() covers the stop that the tile asked for.
    QTest::newRow("stopped by the updater itself")
        << QByteArrayList{kEndStopped} << 2 << false << "" << Verdict::Failed
        << "Failed: Stopped by the user. Remove the device (SN-7)";
    // An updater that prints no events: its exit code and its last line on standard error.
    QTest::newRow("no events, exit 0") << QByteArrayList{} << 0 << false << "" << Verdict::Passed
                                       << "OK: remove the device (SN-7)";
    // The line that is no JSON changes nothing. Of the two error lines the last is shown, without
    // its line break; "FIRMWARE: Error" is passed over.
    QTest::newRow("no events, exit 1 with a reason")
        << QByteArrayList{"not json"} << 1 << false
        << "FIRMWARE: Error\nSer_52813_Update: the device stopped answering at 0x004100\n"
        << Verdict::Failed
        << "Failed: Ser_52813_Update: the device stopped answering at 0x004100. Remove the "
           "device (SN-7)";
    QTest::newRow("no events, exit 1, silent")
        << QByteArrayList{} << 1 << false << "" << Verdict::Failed
        << "Failed: the updater ended with exit code 1. Remove the device (SN-7)";
    // The exit code -1 means nothing after a crash, so it does not appear in the text.
    QTest::newRow("crashed after progress")
        << QByteArrayList{kProgress} << -1 << true << "" << Verdict::Failed
        << "Failed: the updater ended unexpectedly (it crashed or was killed). Remove the device "
           "(SN-7)";
}

void TestStationTile::verdicts()
{
    QFETCH(QByteArrayList, events);
    QFETCH(int, exitCode);
    QFETCH(bool, crashed);
    QFETCH(QString, errorTail);
    QFETCH(Verdict, verdict);
    QFETCH(QString, text);
    StationTile tile = updating("SN-7");
    for (const QByteArray &line : events)
        tile.event(parseUpdaterEvent(line));
    // The end event alone gives no verdict, even when it says OK; the verdict is settled by
    // updaterEnded(), which knows how the process really ended.
    QCOMPARE(tile.takeVerdict(), Verdict::None);
    QCOMPARE(tile.updaterEnded(exitCode, crashed, errorTail), Action::ProbeLater);
    QCOMPARE(tile.takeVerdict(), verdict);
    // Taking the verdict clears it for the next call, but the tile goes on showing it: the text
    // and tone below are checked afterwards.
    QCOMPARE(tile.takeVerdict(), Verdict::None); // counted once
    QCOMPARE(tile.stateText(), text);
    QCOMPARE(tile.tone(),
             verdict == Verdict::Passed ? StationTile::Tone::Good : StationTile::Tone::Bad);
}

void TestStationTile::verdictStaysUntilTheNextDevice_data()
{
    QTest::addColumn<QByteArray>("end");
    QTest::addColumn<ProbeResult>("away"); // what the port says once the device has gone
    QTest::addColumn<QString>("text");

    // Both outcomes mean that the device no longer answers. They differ in the second line of the
    // text: waiting for the next device, or the trouble with the port.
    ProbeResult gone = probe(Outcome::NoAnswer);
    ProbeResult vanished = probe(Outcome::CannotOpen, "/dev/ttyUSB3 does not exist.");
    QTest::newRow("passed, taken away")
        << kEndOk << gone << "OK (SN-7)\nDevice taken away; waiting for the next";
    // Once the device has gone, the request to remove it is dropped from the first line, while the
    // result, the reason and the label stay.
    QTest::newRow("failed, taken away")
        << kEndFailed << gone
        << "Failed: Verification failed at address 0x004081: expected 0x12, found 0x13. (SN-7)\n"
           "Device taken away; waiting for the next";
    QTest::newRow("failed, the port removed")
        << kEndFailed << vanished
        << "Failed: Verification failed at address 0x004081: expected 0x12, found 0x13. (SN-7)\n"
           "Port unavailable: /dev/ttyUSB3 does not exist.";
}

void TestStationTile::verdictStaysUntilTheNextDevice()
{
    QFETCH(QByteArray, end);
    QFETCH(ProbeResult, away);
    QFETCH(QString, text);
    // The exit code and the expected state, headline and tone all follow from the end line of the
    // row, so a new row must use kEndOk or a line of a failure.
    const bool passed = end == kEndOk;
    StationTile tile = updating("SN-7");
    tile.event(parseUpdaterEvent(end));
    tile.updaterEnded(passed ? 0 : 1, false, QString());
    // The device still answers: it stays, and so does the verdict; no second update.
    for (int second = 0; second < 3; ++second) {
        // After an update an answer is taken for the same device. Without this rule the tile would
        // update a device again for as long as it stayed connected.
        QCOMPARE(tile.probed(probe(Outcome::Answered)), Action::ProbeLater);
        QCOMPARE(tile.state(), passed ? State::Passed : State::Failed);
    }
    // This probe without an answer is what separates one device from the next; from here on an
    // answer means a new device.
    QCOMPARE(tile.probed(away), Action::ProbeLater);
    QCOMPARE(tile.stateText(), text);
    QCOMPARE(tile.headline(), QString(passed ? "PASS" : "FAIL"));
    QCOMPARE(tile.tone(), passed ? StationTile::Tone::Good : StationTile::Tone::Bad);
    // Stop and Start again keep it too.
    tile.stop();
    // The first line, such as "OK (SN-7)", is kept, and "Stopped" takes the place of the line
    // about the port.
    QVERIFY(tile.stateText().startsWith(text.section('\n', 0, 0) + "\nStopped"));
    QCOMPARE(tile.start(), Action::ProbeLater);
    QVERIFY(tile.hasVerdict());
    // The next device's update starts without a click, and the verdict goes.
    QCOMPARE(tile.probed(probe(Outcome::Answered)), Action::StartUpdater);
    // The verdict goes as soon as the tile asks for the updater, before updaterStarted() is
    // called, so an old PASS never stands beside a new device.
    QVERIFY(!tile.hasVerdict());
    QCOMPARE(tile.headline(), QString());
}

void TestStationTile::operatorClearsTheVerdict()
{
    StationTile tile = updating();
    tile.event(parseUpdaterEvent(kEndFailed));
    tile.updaterEnded(1, false, QString());
    // The device is away before the verdict is cleared, so plain waiting is all that is left to
    // show.
    tile.probed(probe(Outcome::NoAnswer));
    tile.clearVerdict();
    QCOMPARE(tile.stateText(), QString("Waiting for a device"));
    QCOMPARE(tile.tone(), StationTile::Tone::Neutral);
}

void TestStationTile::deviceThatAnswersWrongly()
{
    StationTile tile;
    tile.start();
    ProbeResult wrong = probe(Outcome::NoAnswer, "A device on /dev/ttyUSB3 answers, but not as "
                                                 "the gateway's boot loader.");
    // The outcome is NoAnswer as for an empty port; this flag alone leads to WrongDevice and makes
    // the tile show the reason.
    wrong.wrongAnswer = true;
    QCOMPARE(tile.probed(wrong), Action::ProbeLater);
    QCOMPARE(tile.state(), State::WrongDevice);
    QCOMPARE(tile.stateText(), wrong.reason);
    QCOMPARE(tile.tone(), StationTile::Tone::Warning);
    // Told apart from an empty port, and from the boot loader that answers at last.
    QCOMPARE(tile.probed(probe(Outcome::NoAnswer)), Action::ProbeLater);
    QCOMPARE(tile.stateText(), QString("Waiting for a device"));
    // Puts the tile back into WrongDevice, so that the next line tests the step from there
    // straight to an update. No empty port is needed in between, unlike after a verdict.
    tile.probed(wrong);
    QCOMPARE(tile.probed(probe(Outcome::Answered)), Action::StartUpdater);
}

void TestStationTile::retryShown()
{
    StationTile tile = updating();
    tile.event(parseUpdaterEvent(kProgress));
    // As the updater writes it.
    tile.event(parseUpdaterEvent(RunEvents::retry(0x4080, 3, 10, QDateTime::currentDateTime())));
    // The attempt number travels through the JSON text: RunEvents::retry() writes it and
    // parseUpdaterEvent() reads it back, so the writer and the reader must agree on the field
    // names.
    QCOMPARE(tile.retryAttempt(), 3);
    QCOMPARE(tile.stateText(), QString("Updating: Writing firmware, 42 %\nNo good reply for "
                                       "block 0x004080: attempt 3 of 10"));
    // The announcement leaves out the percentage and the attempt number that stateText() shows, so
    // it stays the same while just these numbers move.
    QCOMPARE(tile.announcement(), QString("Updating: Writing firmware\nretrying block 0x004080"));
    // The same block again: still retrying; the next block: done.
    tile.event(parseUpdaterEvent(kProgress));
    QCOMPARE(tile.retryAttempt(), 3);
    tile.event(parseUpdaterEvent(R"({"event":"progress","phase":"Writing firmware",)"
                                 R"("percent":43,"address":"0x004100"})"));
    // Progress at 0x004100, another address than the retried 0x004080, is the sign that the block
    // got through: the attempt returns to 0 and its line disappears.
    QCOMPARE(tile.retryAttempt(), 0);
    QCOMPARE(tile.stateText(), QString("Updating: Writing firmware, 43 %"));
}

void TestStationTile::labels_data()
{
    QTest::addColumn<bool>("required");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("starts"); // when the device answers
    QTest::addColumn<QString>("problem");

    // Shown when a label is required and none is given. A label that is given but refused gets a
    // text that says what is wrong with it.
    const QString scan =
        QStringLiteral("A device is connected: scan or type its label and press Enter.");
    // An empty pattern sets no condition, so the rows without one test the required flag or the
    // characters of the label alone.
    QTest::newRow("not required, none") << false << ""
                                        << "" << true << "";
    QTest::newRow("required, none") << true << ""
                                    << "" << false << scan;
    QTest::newRow("required, given") << true << ""
                                     << "SN-1" << true << "";
    // A pattern is applied to a given label even when no label is required.
    QTest::newRow("pattern met") << false << "SN-[0-9]{4}"
                                 << "SN-0042" << true << "";
    // The pattern has to cover the whole label. "SN-0042" within "SN-00421" would match, but the
    // last digit is left over, so the update does not start.
    QTest::newRow("pattern met in part only")
        << false << "SN-[0-9]{4}"
        << "SN-00421" << false
        << QString::fromUtf8("The label “SN-00421” does not match the station's label "
                             "pattern SN-[0-9]{4}: correct it and press Enter.");
    // The label holds a real tab character between SN and 1. An editor that turns tabs into spaces
    // would take away what this row tests.
    QTest::newRow("control character")
        << false << ""
        << "SN	1" << false
        << "The label holds a control character, which cannot go to the updater unchanged: "
           "correct it and press Enter.";
#ifdef Q_OS_WIN
    QTest::newRow("double quote")
        << false << ""
        << "SN\"7" << false
        << QString::fromUtf8("The label “SN\"7” holds a double quote, which this "
                             "system's command line cannot carry to the updater unchanged: "
                             "correct it and press Enter.");
#else
    QTest::newRow("double quote, carried unchanged") << false << ""
                                                     << "SN\"7" << true << "";
#endif
}

void TestStationTile::labels()
{
    QFETCH(bool, required);
    QFETCH(QString, pattern);
    QFETCH(QString, label);
    QFETCH(bool, starts);
    QFETCH(QString, problem);
    StationTile tile;
    tile.setLabelRule({required, QRegularExpression(pattern)});
    // The label is set before any device is there; it is judged when the device answers, in
    // probed().
    tile.setNextLabel(label);
    tile.start();
    QCOMPARE(tile.probed(probe(Outcome::Answered)),
             starts ? Action::StartUpdater : Action::ProbeLater);
    // The rest concerns a tile that holds the device back until it gets a good label.
    if (starts)
        return;
    QCOMPARE(tile.state(), State::AwaitingLabel);
    QCOMPARE(tile.stateText(), problem);
    // The device waits; a scanner's characters start nothing before its Enter.
    tile.setNextLabel("SN-0");
    // In the rows without a pattern "SN-0" would already be a good label. The tile still waits,
    // because in AwaitingLabel the start comes from labelEntered() and not from the next probe.
    QCOMPARE(tile.probed(probe(Outcome::Answered)), Action::ProbeLater);
    tile.setNextLabel("SN-0007");
    // "SN-0007" satisfies every rule in the table, and the updater starts at once, without another
    // probe.
    QCOMPARE(tile.labelEntered(), Action::StartUpdater);
}

void TestStationTile::earlierPassFlagged()
{
    // Declared before the tile, whose check refers to it, so it outlives the tile.
    QStringList asked;
    StationTile tile;
    tile.setEarlierPassCheck([&asked](const QString &label) {
        asked << label;
        // An empty string means that no earlier pass is known.
        return label == "SN-1" ? QString("2026-12-16 10:00:02 on /dev/ttyUSB0") : QString();
    });
    tile.setNextLabel("SN-1");
    QCOMPARE(tile.nextLabelEarlierPass(), QString("2026-12-16 10:00:02 on /dev/ttyUSB0"));
    tile.start();
    // The earlier pass is a warning and no bar: the action is the same as for a label not seen
    // before.
    QCOMPARE(tile.probed(probe(Outcome::Answered)), Action::StartUpdater); // may go on
    tile.updaterStarted("SN-1");
    QCOMPARE(tile.stateText(), QString::fromUtf8("Updating: starting the updater… (SN-1)\n"
                                                 "This label passed before: 2026-12-16 10:00:02 "
                                                 "on /dev/ttyUSB0"));
    // The label was needed by nextLabelEarlierPass(), by the start and by the text of the state,
    // yet the check ran once: its answer is kept. This has to be compared before SN-2 is set,
    // which asks again.
    QCOMPARE(asked, QStringList{"SN-1"}); // asked once for a label
    tile.setNextLabel("SN-2");
    QCOMPARE(tile.nextLabelEarlierPass(), QString());

    // A pass the plant record tells later: for the update under way and its kept verdict,
    // and for the next label that asked; another label's answer changes nothing.
    StationTile later;
    // The check finds nothing at first, as when the answer is still to come; earlierPassFound()
    // delivers it below.
    later.setEarlierPassCheck([](const QString &) { return QString(); });
    later.setNextLabel("SN-3");
    QCOMPARE(later.nextLabelEarlierPass(), QString());
    later.start();
    QCOMPARE(later.probed(probe(Outcome::Answered)), Action::StartUpdater);
    later.updaterStarted("SN-3");
    // SN-4 is neither the label being updated nor the next one, so this answer must leave the text
    // alone.
    later.earlierPassFound("SN-4", "in the plant record (DSN=Plant)");
    QVERIFY(!later.stateText().contains("passed before"));
    later.earlierPassFound("SN-3", "in the plant record (DSN=Plant)");
    QCOMPARE(later.stateText(), QString::fromUtf8("Updating: starting the updater… (SN-3)\n"
                                                  "This label passed before: in the plant "
                                                  "record (DSN=Plant)"));
    QCOMPARE(later.nextLabelEarlierPass(), QString("in the plant record (DSN=Plant)"));
}

void TestStationTile::stopDuringUpdate()
{
    StationTile tile = updating();
    tile.event(parseUpdaterEvent(kProgress));
    QCOMPARE(tile.stop(), Action::StopUpdater);
    QCOMPARE(tile.state(), State::Stopping);
    QCOMPARE(tile.stop(), Action::None); // asked once
    // The updater still runs while the tile is Stopping; the tile counts as updating until
    // updaterEnded() is called.
    QVERIFY(tile.updating());
    // A probe that ends meanwhile changes nothing.
    QCOMPARE(tile.probed(probe(Outcome::Answered)), Action::None);
    tile.event(parseUpdaterEvent(kEndStopped));
    // After a stop the tile asks for no further probe, where an update that ends by itself returns
    // ProbeLater.
    QCOMPARE(tile.updaterEnded(2, false, QString()), Action::None);
    QCOMPARE(tile.state(), State::Off);
    // The counters get Stopped, while the headline below says FAIL: the two answer different
    // questions, so they must not be derived from each other.
    QCOMPARE(tile.takeVerdict(), Verdict::Stopped); // no device's verdict for the counters
    // It had begun writing: the device is not done, and the tile says so.
    QCOMPARE(tile.stateText(), QString("Failed: the update was stopped after it had begun "
                                       "writing: update the device again.\nStopped"));
    QCOMPARE(tile.headline(), QString("FAIL"));

    // Stopped before anything was written: no verdict.
    StationTile early = updating();
    // No progress event came before this stop. That is the difference from the case above, where
    // kProgress had shown that writing was under way.
    early.stop();
    early.updaterEnded(2, false, QString());
    QCOMPARE(early.stateText(), QString("Stopped (the last update was stopped)"));
    QVERIFY(!early.hasVerdict());
}

void TestStationTile::stopWhileWaiting()
{
    StationTile tile;
    tile.start();
    // With no updater running there is nothing for the owner to stop, so the tile goes straight to
    // Off and not through Stopping.
    QCOMPARE(tile.stop(), Action::None);
    QCOMPARE(tile.state(), State::Off);
    QCOMPARE(tile.stateText(), QString("Stopped"));
    QCOMPARE(tile.probed(probe(Outcome::Answered)), Action::None); // a late probe
    QCOMPARE(tile.start(), Action::ProbeLater);
}

void TestStationTile::progressInWords()
{
    StationTile tile = updating();
    // Until the first progress event the tile shows the status line and its text; the progress
    // event then replaces both.
    tile.event(parseUpdaterEvent(R"({"event":"status","line":"INIT","text":"Checking device"})"));
    QCOMPARE(tile.stateText(), QString("Updating: INIT: Checking device"));
    tile.event(parseUpdaterEvent(kProgress));
    QCOMPARE(tile.stateText(), QString("Updating: Writing firmware, 42 %"));
    QCOMPARE(tile.percent(), 42);
    QCOMPARE(tile.tone(), StationTile::Tone::Busy);
}

void TestStationTile::transferInWords_data()
{
    QTest::addColumn<bool>("fast");
    QTest::addColumn<bool>("changedOnly");
    QTest::addColumn<QByteArrayList>("events"); // after a progress event, ending on the end
    QTest::addColumn<QString>("during");        // the tile's last line during the update
    QTest::addColumn<QString>("after");         // and once it has ended
    // Works on a copy, as kEndOk is constant. The counts are added behind backupFolder; if that
    // text were not found, the line would stay as it is and the row would fail for want of its
    // counts.
    const QByteArray endCounts = QByteArray(kEndOk).replace(
        "\"backupFolder\":\"\"",
        R"("backupFolder":"","blocksWritten":3,"blocksAlreadyRight":1149)");
    // Null counts are treated like missing ones: the tile keeps its words about the kind of
    // transfer and prints no numbers.
    const QByteArray endNull = QByteArray(kEndOk).replace(
        "\"backupFolder\":\"\"",
        R"("backupFolder":"","blocksWritten":null,"blocksAlreadyRight":null)");
    const QByteArray fallback = R"({"event":"fallback","phase":"Writing firmware","text":"x"})";
    QTest::newRow("standard") << false << false << QByteArrayList{kEndOk} << ""
                              << "";
    QTest::newRow("fast") << true << false << QByteArrayList{kEndOk} << "Fast transfer"
                          << "Fast transfer";
    // The fallback comes before the end event, so it changes the line during the update, and the
    // line stays changed after it.
    QTest::newRow("fast given up") << true << false << QByteArrayList{fallback, kEndOk}
                                   << "Fast transfer given up (standard wait)"
                                   << "Fast transfer given up (standard wait)";
    // The counts 3 and 1149 from the end event take the place of "Only what differs" once they are
    // known.
    QTest::newRow("changed-only, its counts at the end")
        << false << true << QByteArrayList{endCounts} << "Only what differs"
        << "3 blocks written, 1149 already right";
    QTest::newRow("both, no counts at the end")
        << true << true << QByteArrayList{endNull} << "Fast transfer, only what differs"
        << "Fast transfer, only what differs";
}

// A tile says how its updates run, and what became of it: a line under the state.
void TestStationTile::transferInWords()
{
    QFETCH(bool, fast);
    QFETCH(bool, changedOnly);
    QFETCH(QByteArrayList, events);
    QFETCH(QString, during);
    QFETCH(QString, after);
    StationTile tile;
    TransferOptions transfer;
    transfer.fast = fast;
    transfer.changedOnly = changedOnly;
    tile.setTransfer(transfer);
    tile.start();
    QCOMPARE(tile.stateText(), QString("Waiting for a device")); // no update: no line
    tile.probed(probe(Outcome::Answered));
    tile.updaterStarted("SN 7");
    tile.event(parseUpdaterEvent(kProgress));
    // Sends everything but the last event, which has to be the end. With a single event the loop
    // does not run, and the state during the update is checked without any extra event.
    for (qsizetype i = 0; i + 1 < events.size(); ++i)
        tile.event(parseUpdaterEvent(events.at(i)));
    const QString updating = QStringLiteral("Updating: Writing firmware, 42 % (SN 7)");
    QCOMPARE(tile.stateText(), during.isEmpty() ? updating : updating + '\n' + during);
    tile.event(parseUpdaterEvent(events.last()));
    QCOMPARE(tile.updaterEnded(0, false, QString()), Action::ProbeLater);
    const QString passed = QStringLiteral("OK: remove the device (SN 7)");
    QCOMPARE(tile.stateText(), after.isEmpty() ? passed : passed + '\n' + after);
    // The next device starts without the last one's fallback.
    tile.probed(probe(Outcome::NoAnswer));
    // The probe without an answer just before makes this one a new device; otherwise the tile
    // would keep the old verdict and start nothing.
    tile.probed(probe(Outcome::Answered));
    // After the fallback row the text must end in "Fast transfer" again, not in the words about
    // giving it up. Rows without fast have no fallback to forget.
    if (fast)
        QVERIFY(tile.stateText().endsWith(changedOnly ? "Fast transfer, only what differs"
                                                      : "Fast transfer"));
}

// Runs on a QCoreApplication, so the tests need no display. The moc output is included below
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestStationTile)
#include "tst_stationtile.moc"
