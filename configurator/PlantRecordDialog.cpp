/*
 * Edits the connection string of the plant record and can try it out before it is saved. The
 * values come from the settings file through readPlantRecordValues(), are typed over in the dialog
 * and go back through savePlantRecordValues(); the dialog itself writes nothing. Both the test and
 * OK pass the text through checkTyped(), which refuses a bad string and removes a password from
 * the edit box. A test runs as a job of m_task, and its finished signal brings the answer back to
 * the state label and frees the buttons.
 */
#include "PlantRecordDialog.h"

#include "HandlerGuard.h"
#include "Look.h"
#include "base/TimeText.h"
#include "project/IniFile.h"
#include "project/Projects.h"
#include "record/PlantConnection.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
const QString kTitle = QStringLiteral("Plant record");
const QString kIntro = QStringLiteral(
    "Every update also goes to the plant's database, one row per run, through ODBC. Give its "
    "connection string: DSN=PlantRecord, or Driver={PostgreSQL Unicode};Server=\u2026;"
    "Port=\u2026;Database=\u2026;Uid=\u2026. The password never stands here: it comes from the "
    "DSN or from the environment variable %1. Leave it empty to keep the runs in the "
    "project's history only.");
const QString kConnectionText = QStringLiteral("&Connection string:");
const QString kConnectionName = QStringLiteral("Connection string");
const QString kTestText = QStringLiteral("&Test connection");
// The shortcut is E because T belongs to "Test connection" and C to the connection string's label.
const QString kCancelText = QStringLiteral("Cancel t&est");
const QString kTesting = QStringLiteral("Testing the connection to %1 (at most %2 s)\u2026");
const QString kNotReached = QStringLiteral("Not reached. %1");
const QString kNoConnection =
    QStringLiteral("No connection string: the runs stay in the project's history only.");
// The reason from PlantConnection::check() fills %1 and the full stop follows it here.
const QString kPasswordTakenOut = QStringLiteral("%1. It was taken out of the connection string.");
constexpr int kWidth = 620;
} // namespace

PlantRecordValues readPlantRecordValues(const Workspace &workspace)
{
    PlantRecordValues values;
    values.connection = IniFile(settingsFilePath(workspace))
                            .value(PlantConnection::kSettingsSection, PlantConnection::kSettingsKey)
                            .trimmed();
    return values;
}

// Trims as the reading side does, so spaces around the string never reach the file. The string is
// not checked here; that happens in the dialog's accept().
bool savePlantRecordValues(const Workspace &workspace, const PlantRecordValues &values,
                           QString *error)
{
    return IniFile(settingsFilePath(workspace))
        .setValue(PlantConnection::kSettingsSection, PlantConnection::kSettingsKey,
                  values.connection.trimmed(), error);
}

// Keeps a reference to prompter, which must outlive the dialog. m_test starts as the real
// connection test and stays so until setConnectionTest() replaces it.
PlantRecordDialog::PlantRecordDialog(const PlantRecordValues &values, Prompter &prompter,
                                     QWidget *parent)
    : QDialog(parent), m_prompter(prompter), m_test(&PlantRecordTask::test)
{
    setObjectName(QStringLiteral("PlantRecordDialog"));
    setWindowTitle(kTitle);
    Look::applyWindowLook(this);
    resize(kWidth, sizeHint().height());

    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(kIntro.arg(PlantConnection::kPasswordVariable), this);
    intro->setObjectName(QStringLiteral("PlantRecordIntro"));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto *row = new QHBoxLayout;
    auto *label = new QLabel(kConnectionText, this);
    m_connection = new QLineEdit(values.connection, this);
    m_connection->setObjectName(QStringLiteral("PlantRecordConnection"));
    m_connection->setAccessibleName(kConnectionName);
    // Also cuts a stored string that is longer than the limit, not just typed or pasted text.
    m_connection->setMaxLength(int(PlantConnection::kMaximumLength));
    label->setBuddy(m_connection);
    row->addWidget(label);
    row->addWidget(m_connection, 1);
    layout->addLayout(row);

    auto *testRow = new QHBoxLayout;
    m_testButton = new QPushButton(kTestText, this);
    m_testButton->setObjectName(QStringLiteral("PlantRecordTest"));
    // Push buttons in a dialog are auto-default in Qt, so without this Enter in the edit box could
    // start a test instead of pressing OK.
    m_testButton->setAutoDefault(false);
    m_cancelButton = new QPushButton(kCancelText, this);
    m_cancelButton->setObjectName(QStringLiteral("PlantRecordCancelTest"));
    m_cancelButton->setAutoDefault(false);
    m_cancelButton->setEnabled(false);
    testRow->addWidget(m_testButton);
    testRow->addWidget(m_cancelButton);
    testRow->addStretch();
    layout->addLayout(testRow);

    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("PlantRecordState"));
    m_state->setWordWrap(true);
    m_state->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_state);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("PlantRecordButtons"));
    layout->addWidget(buttons);

    connect(m_testButton, &QPushButton::clicked, this,
            [this] { guardHandler(m_prompter, this, [this] { testConnection(); }); });
    connect(m_cancelButton, &QPushButton::clicked, this,
            [this] { guardHandler(m_prompter, this, [this] { cancelTest(); }); });
    connect(buttons, &QDialogButtonBox::accepted, this,
            [this] { guardHandler(m_prompter, this, [this] { accept(); }); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The one place that ends the testing state. An answer with the outcome Done is shown as it
    // came; with another outcome the message "Timed out" would read "Not reached. Timed out".
    connect(&m_task, &PlantRecordTask::finished, this, [this](const PlantAnswer &answer) {
        guardHandler(m_prompter, this, [this, &answer] {
            showTesting(false);
            showState(answer.outcome == PlantAnswer::Outcome::Done
                          ? answer.message
                          : kNotReached.arg(answer.message));
        });
    });
}

// Gives the text as it stands in the edit box, so it has passed the check only once accept() has
// closed the dialog. A string of spaces counts as empty.
PlantRecordValues PlantRecordDialog::values() const
{
    PlantRecordValues values;
    values.connection = m_connection->text().trimmed();
    return values;
}

QString PlantRecordDialog::testState() const
{
    return m_state->text();
}

bool PlantRecordDialog::checkTyped(QString *connection)
{
    *connection = m_connection->text().trimmed();
    // On a refusal *connection still holds the text as typed, perhaps with a password, so callers
    // must drop it. The edit box is rewritten only when removing the password parts changes the
    // string; a string refused for another reason stays for the user to correct.
    QString reason;
    if (PlantConnection::check(*connection, &reason))
        return true;
    const QString cleaned = PlantConnection::withoutPasswordParts(*connection);
    if (cleaned != *connection) {
        m_connection->setText(cleaned);
        reason = kPasswordTakenOut.arg(reason);
    }
    showState(reason);
    return false;
}

void PlantRecordDialog::testConnection()
{
    if (m_task.isRunning())
        return;
    QString connection;
    // An empty string is a valid choice, so it gets its own message here and never reaches
    // checkTyped().
    if (values().connection.isEmpty()) {
        showState(kNoConnection);
        return;
    }
    if (!checkTyped(&connection))
        return;
    // Buttons and text change before the job starts, so the answer's message cannot be overwritten
    // by the "Testing" text.
    showTesting(true);
    showState(kTesting.arg(PlantConnection::describe(connection),
                           TimeText::seconds(PlantRecordTask::kLimit.count())));
    m_task.start(connection, m_test);
}

// Leaves the buttons and the state label alone; they change back in the handler of the task's
// finished signal.
void PlantRecordDialog::cancelTest()
{
    m_task.cancel();
}

void PlantRecordDialog::accept()
{
    QString connection;
    // An empty string skips the check and is accepted. After a refusal the state label already
    // holds the reason from checkTyped(), which the message repeats, and the dialog stays open.
    if (!values().connection.isEmpty() && !checkTyped(&connection)) {
        m_prompter.error(this, m_state->text());
        m_connection->setFocus();
        return;
    }
    // The answer of a test still running is of no use once the dialog closes.
    m_task.cancel();
    QDialog::accept();
}

void PlantRecordDialog::showState(const QString &text)
{
    m_state->setText(text); // announced by the label's own accessible name change
}

void PlantRecordDialog::showTesting(bool testing)
{
    // Both buttons are switched before the focus moves, because a disabled button cannot take the
    // focus. The focus lands on the button that can be pressed next.
    m_testButton->setEnabled(!testing);
    m_cancelButton->setEnabled(testing);
    if (testing)
        m_cancelButton->setFocus();
    else
        m_testButton->setFocus();
}
