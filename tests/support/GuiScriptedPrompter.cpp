/*
 * Plays the user in GUI tests: each box or dialog the program raises is answered at once from a
 * queue the test filled beforehand. Messages, errors and questions are logged in shown, which the
 * three list methods filter by kind. Folder and save requests leave only their latest arguments
 * behind, and an empty queue gives the negative answer.
 */
#include "GuiScriptedPrompter.h"

#include <QDialog>

namespace
{

// The next scripted answer; a cancel when the script has run out.
std::optional<QString> takeFront(std::deque<std::optional<QString>> &answers)
{
    std::optional<QString> answer;
    if (!answers.empty()) {
        // A scripted std::nullopt comes out just like an empty queue, so a test can place a cancel
        // between two real answers.
        answer.swap(answers.front());
        answers.pop_front();
    }
    return answer;
}

} // namespace

QStringList ScriptedPrompter::texts() const
{
    QStringList all;
    for (const Shown &s : shown)
        all << s.text;
    return all;
}

QStringList ScriptedPrompter::errors() const
{
    QStringList all;
    for (const Shown &s : shown)
        if (s.kind == Shown::Error)
            all << s.text;
    return all;
}

QStringList ScriptedPrompter::messages() const
{
    QStringList all;
    for (const Shown &s : shown)
        if (s.kind == Shown::Message)
            all << s.text;
    return all;
}

void ScriptedPrompter::message(QWidget *, const QString &text)
{
    shown.push_back({Shown::Message, text});
}

void ScriptedPrompter::error(QWidget *, const QString &text)
{
    shown.push_back({Shown::Error, text});
}

bool ScriptedPrompter::question(QWidget *, const QString &, const QString &text)
{
    shown.push_back({Shown::Question, text});
    // The question is logged before this check, so it shows up in texts() even when no answer was
    // scripted.
    if (questionAnswers.empty())
        return false;
    const bool answer = questionAnswers.front();
    questionAnswers.pop_front();
    return answer;
}

std::optional<QString> ScriptedPrompter::browseFolder(QWidget *, const QString &title,
                                                      const QString &root, const QString &initial)
{
    lastBrowseTitle = title;
    lastBrowseRoot = root;
    lastBrowseInitial = initial;
    return takeFront(folderAnswers);
}

std::optional<QString> ScriptedPrompter::saveFile(QWidget *, const QString &initialDir,
                                                  const QString &filter,
                                                  const QString &defaultSuffix)
{
    lastSaveDir = initialDir;
    lastSaveFilter = filter;
    lastSaveSuffix = defaultSuffix;
    return takeFront(saveAnswers);
}

int ScriptedPrompter::execDialog(QDialog &dialog)
{
    // Show it without a nested event loop, so show handlers run as they would.
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    int result = QDialog::Rejected;
    if (!dialogScripts.empty()) {
        // Taken off the queue before it runs, so a script that opens another dialog through
        // execDialog() gets the next script, not itself again.
        DialogScript script = std::move(dialogScripts.front());
        dialogScripts.pop_front();
        result = script(dialog);
    }
    dialog.hide();
    return result;
}
