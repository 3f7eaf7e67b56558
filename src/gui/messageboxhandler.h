#ifndef VARNIX_MESSAGEBOXHANDLER_H
#define VARNIX_MESSAGEBOXHANDLER_H

#include <QtCore/QObject>
#include <QtWidgets/QMessageBox>

#include <memory>

namespace Varnix {

// Every message box of the program, raised under a stable identifier so that
// scripts and the silent update can answer it without a person.
class MessageBoxHandlerPrivate;

class MessageBoxHandler : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(MessageBoxHandler)

public:
    enum DefaultAction { Ask = 0, Accept = 1, Reject = 2 };
    Q_ENUM(DefaultAction)

    enum MessageType { CriticalType = 0, InformationType = 1, QuestionType = 2, WarningType = 3 };

    // Created on first use as a child of the application object.
    static MessageBoxHandler *instance();
    static QWidget *bestParentWidget();

    void setDefaultAction(DefaultAction action);
    DefaultAction defaultAction() const;
    void setAutomaticAnswer(const QString &identifier, QMessageBox::StandardButton answer);
    // Whether the box of that identifier is answered without a person: there
    // is no widget application, it has an automatic answer, or the default
    // action is not Ask. Runs use it to keep from asking Retry for ever.
    bool answersWithoutPerson(const QString &identifier) const;
    // Whether nobody is there to answer questions: no widget application, a
    // default action, or answers preset by a script or the silent update.
    bool isUnattended() const;
    // How many boxes were raised so far, and the text of the last one: what
    // a page said when it refused to go on.
    int raisedCount() const;
    QString lastText() const;
    // Whether a script set an answer for exactly this box.
    bool hasAutomaticAnswer(const QString &identifier) const;

    static QMessageBox::StandardButton critical(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton button = QMessageBox::NoButton);
    static QMessageBox::StandardButton information(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton button = QMessageBox::NoButton);
    static QMessageBox::StandardButton question(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
        QMessageBox::StandardButton button = QMessageBox::NoButton);
    static QMessageBox::StandardButton warning(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton button = QMessageBox::NoButton);

    // The forms that scripts call (no parent: the best parent is taken).
    Q_INVOKABLE int critical(const QString &identifier, const QString &title,
        const QString &text, int buttons = QMessageBox::Ok, int button = QMessageBox::NoButton);
    Q_INVOKABLE int information(const QString &identifier, const QString &title,
        const QString &text, int buttons = QMessageBox::Ok, int button = QMessageBox::NoButton);
    Q_INVOKABLE int question(const QString &identifier, const QString &title,
        const QString &text, int buttons = QMessageBox::Yes | QMessageBox::No,
        int button = QMessageBox::NoButton);
    Q_INVOKABLE int warning(const QString &identifier, const QString &title,
        const QString &text, int buttons = QMessageBox::Ok, int button = QMessageBox::NoButton);

    int showMessageBox(MessageType type, QWidget *parent, const QString &identifier,
        const QString &title, const QString &text, int buttons, int button);

public slots:
    void deleteLater() { QObject::deleteLater(); }

private:
    explicit MessageBoxHandler(QObject *parent);
    ~MessageBoxHandler() override;

    int autoReply(int buttons) const;
    static void logUnattended(MessageType type, const QString &identifier, const QString &title,
        const QString &text, int answer);
    static int showNewMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &title,
        const QString &text, int buttons, int button);

    std::unique_ptr<MessageBoxHandlerPrivate> d;
};

} // namespace Varnix

#endif // VARNIX_MESSAGEBOXHANDLER_H
