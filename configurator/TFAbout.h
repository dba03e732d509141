#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

#include "Prompter.h"

class LinkLabel;
class QLabel;
class QPushButton;

// The maker's web page, opened from the main window and from the About box.
namespace MakerWebPage
{
inline const QString kScheme = QStringLiteral("https");
inline const QString kHost = QStringLiteral("www.orvalia.example");
inline const QString kPath = QStringLiteral("/HOME/default.asp");
inline const QString kQuery = QStringLiteral("frompg=SW52813");
// What the link labels show.
inline const QString kShownAddress = QStringLiteral("orvalia.example");

QUrl url();
// Hands the page to the system's URL handler. Whether that worked is deliberately not looked
// at: there is nothing the user could do about it here.
void open();
} // namespace MakerWebPage

// The About box: the product's name, codes and version, Qt and its licence, and the link to
// the maker's page.
class TFAbout : public QDialog
{
    Q_OBJECT
public:
    // The folder of the program folder with the licence texts of what is shipped.
    static inline const QString kLicensesFolder = QStringLiteral("LICENSES");

    explicit TFAbout(Prompter &prompter, QWidget *parent = nullptr);

    // The line that names Qt, its licence and where the licence texts are.
    static QString licenceNotice();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLabel *addLabel(const QString &name, const QString &text, int left, int top);
    void Label4Click();

    Prompter &m_prompter;
    LinkLabel *Image2 = nullptr;
    LinkLabel *Label4 = nullptr;
    QPushButton *LbButton1 = nullptr;
};
