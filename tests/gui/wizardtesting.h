#ifndef VNXTEST_WIZARDTESTING_H
#define VNXTEST_WIZARDTESTING_H

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

namespace VnxTest {

// Answers the next message box that shows up with the given button, and
// remembers its text; a modal box runs its own loop, so this polls.
struct BoxAnswerer
{
    QMessageBox::StandardButton click = QMessageBox::NoButton;
    QString seenText;
    QString seenDetails;
    int answered = 0;

    void arm()
    {
        QTimer::singleShot(10, [this]() { answer(); });
    }

    void answer()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (box && box->isVisible()) {
                seenText = box->text();
                seenDetails = box->detailedText();
                ++answered;
                box->button(click)->click();
                return;
            }
        }
        arm();
    }
};

} // namespace VnxTest

#endif // VNXTEST_WIZARDTESTING_H
