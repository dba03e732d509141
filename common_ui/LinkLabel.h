#pragma once

#include <QLabel>

// A label that is a link: a text or a picture that opens something when clicked. Unlike a
// plain label it takes the keyboard focus (Tab), is opened with Enter or Space as with a
// click, and is announced to assistive tools with the link role and a press action.
class LinkLabel : public QLabel
{
    Q_OBJECT
public:
    explicit LinkLabel(const QString &text, QWidget *parent = nullptr);

    // Activates the link, as a click, Enter, Space or a screen reader's press does.
    void activate();

signals:
    void activated();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
