#pragma once

#include "Prompter.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>

// Answers every box and dialog from a script and records what was shown.
class ScriptedPrompter final : public Prompter
{
public:
    struct Shown {
        enum Kind { Message, Error, Question } kind;
        QString text;
    };
    // Runs while one of our dialogs is "shown": it may type and click, and returns the
    // dialog's result. With no script left, the dialog is rejected.
    using DialogScript = std::function<int(QDialog &)>;

    std::vector<Shown> shown;                         // every message, error and question, in order
    std::deque<bool> questionAnswers;                 // answers to question(); No when empty
    std::deque<std::optional<QString>> folderAnswers; // browseFolder(); cancel when empty
    std::deque<std::optional<QString>> saveAnswers;   // saveFile(); cancel when empty
    std::deque<DialogScript> dialogScripts;

    // What the last folder browser and save dialog were asked with.
    QString lastBrowseTitle, lastBrowseRoot, lastBrowseInitial;
    QString lastSaveDir, lastSaveFilter, lastSaveSuffix;

    QStringList texts() const;
    QStringList errors() const;
    QStringList messages() const;

    void message(QWidget *parent, const QString &text) override;
    void error(QWidget *parent, const QString &text) override;
    bool question(QWidget *parent, const QString &title, const QString &text) override;
    std::optional<QString> browseFolder(QWidget *parent, const QString &title, const QString &root,
                                        const QString &initial) override;
    std::optional<QString> saveFile(QWidget *parent, const QString &initialDir,
                                    const QString &filter, const QString &defaultSuffix) override;
    int execDialog(QDialog &dialog) override;
};
