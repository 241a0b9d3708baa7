#ifndef MODALBOXES_H
#define MODALBOXES_H

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

// Closes every modal message box as soon as it runs its event loop, and
// keeps the title and text of each, so a test can check how many boxes a
// situation raised and what they said.
class ModalBoxes : public QObject
{
public:
    ModalBoxes()
    {
        connect(&poll, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box->property("seen").toBool())
                return;
            box->setProperty("seen", true);
            titles << box->windowTitle();
            texts << box->text();
            box->done(QMessageBox::Ok);
        });
        poll.start(5);
    }
    int count() const { return titles.size(); }

    QStringList titles;
    QStringList texts;

private:
    QTimer poll;
};

#endif // MODALBOXES_H
