/*
 * Raises message boxes under an identifier and returns the button chosen by a person, by a preset
 * answer or by the default action. The static functions and the invokable ones both end in
 * showMessageBox(), which logs and counts the box and then decides who answers. One instance per
 * application holds the presets, the default action, the count and the last text. Presets and the
 * default action must be set before the box they are to answer is raised.
 */
#include "gui/messageboxhandler.h"

#include "foundation/utils.h"

#include <QtCore/QDebug>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMetaEnum>
#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QPushButton>

#include <algorithm>

namespace Varnix {

namespace {

// Runs from the most agreeing button to the most refusing one; autoReply() takes the first that
// the box offers. For Yes and No, Accept finds Yes, while Reject walks the list backwards and
// finds No. For Retry, Ignore and Cancel the results are Retry and Cancel.
const QList<QMessageBox::StandardButton> &acceptOrder()
{
    static const QList<QMessageBox::StandardButton> order {
        QMessageBox::YesToAll, QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Apply,
        QMessageBox::SaveAll, QMessageBox::Save, QMessageBox::Retry, QMessageBox::Ignore,
        QMessageBox::Help, QMessageBox::RestoreDefaults, QMessageBox::Reset, QMessageBox::Open,
        QMessageBox::Cancel, QMessageBox::Close, QMessageBox::Abort, QMessageBox::Discard,
        QMessageBox::No, QMessageBox::NoToAll
    };
    return order;
}

struct TypeInfo
{
    const char *name;
    QMessageBox::Icon icon;
};

const TypeInfo *typeInfo(int type)
{
    // The type is the index, so the rows must keep the order of the MessageType values 0 to 3.
    // Another number gives null, which the caller has to check.
    static const TypeInfo types[] = {
        { "critical", QMessageBox::Critical },
        { "information", QMessageBox::Information },
        { "question", QMessageBox::Question },
        { "warning", QMessageBox::Warning },
    };
    if (type < 0 || type > 3)
        return nullptr;
    return &types[type];
}

} // namespace

class MessageBoxHandlerPrivate
{
public:
    MessageBoxHandler::DefaultAction defaultAction = MessageBoxHandler::Ask;
    QList<QMessageBox::StandardButton> buttonOrder; // empty while asking
    QHash<QString, QMessageBox::StandardButton> automaticAnswers;
    int raised = 0;
    QString lastText;
};

MessageBoxHandler::MessageBoxHandler(QObject *parent)
    : QObject(parent)
    , d(new MessageBoxHandlerPrivate)
{
}

MessageBoxHandler::~MessageBoxHandler() = default;

MessageBoxHandler *MessageBoxHandler::instance()
{
    // Goes with the application object; a later application gets a new one.
    static QPointer<MessageBoxHandler> handler;
    if (!handler)
        handler = new MessageBoxHandler(qApp);
    return handler;
}

QWidget *MessageBoxHandler::bestParentWidget()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return nullptr;
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

void MessageBoxHandler::setDefaultAction(DefaultAction action)
{
    if (d->defaultAction == action)
        return;
    d->defaultAction = action;
    d->buttonOrder.clear();
    if (action != Ask)
        d->buttonOrder = acceptOrder();
    // The list is a copy: begin() detaches it from the shared static one, which keeps its order
    // for a later Accept.
    if (action == Reject)
        std::reverse(d->buttonOrder.begin(), d->buttonOrder.end());
}

MessageBoxHandler::DefaultAction MessageBoxHandler::defaultAction() const
{
    return d->defaultAction;
}

void MessageBoxHandler::setAutomaticAnswer(const QString &identifier,
    QMessageBox::StandardButton answer)
{
    d->automaticAnswers.insert(identifier, answer);
}

bool MessageBoxHandler::answersWithoutPerson(const QString &identifier) const
{
    return !qobject_cast<QApplication *>(QCoreApplication::instance())
        || d->automaticAnswers.contains(identifier) || d->defaultAction != Ask;
}

// Unlike answersWithoutPerson(), a preset for whichever box is enough here: one scripted answer is
// taken to mean that nobody is present.
bool MessageBoxHandler::isUnattended() const
{
    return !qobject_cast<QApplication *>(QCoreApplication::instance())
        || d->defaultAction != Ask || !d->automaticAnswers.isEmpty();
}

int MessageBoxHandler::raisedCount() const
{
    return d->raised;
}

QString MessageBoxHandler::lastText() const
{
    return d->lastText;
}

bool MessageBoxHandler::hasAutomaticAnswer(const QString &identifier) const
{
    return d->automaticAnswers.contains(identifier);
}

// Each use defines two overloads. The static one passes the parent on as given, even null, and
// casts the result back to the button type; the invokable one works with plain ints and looks up a
// parent itself.
#define VNX_STATIC_BOX(function, type) \
    QMessageBox::StandardButton MessageBoxHandler::function(QWidget *parent, \
        const QString &identifier, const QString &title, const QString &text, \
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton button) \
    { \
        return QMessageBox::StandardButton(instance()->showMessageBox(type, parent, identifier, \
            title, text, int(buttons), int(button))); \
    } \
    int MessageBoxHandler::function(const QString &identifier, const QString &title, \
        const QString &text, int buttons, int button) \
    { \
        return showMessageBox(type, bestParentWidget(), identifier, title, text, buttons, button); \
    }

VNX_STATIC_BOX(critical, CriticalType)
VNX_STATIC_BOX(information, InformationType)
VNX_STATIC_BOX(question, QuestionType)
VNX_STATIC_BOX(warning, WarningType)

#undef VNX_STATIC_BOX

int MessageBoxHandler::showMessageBox(MessageType type, QWidget *parent,
    const QString &identifier, const QString &title, const QString &text, int buttons, int button)
{
    const TypeInfo *info = typeInfo(type);
    // The log keeps no password of a URL in the box.
    const QString loggedTitle = withoutUserInfo(title);
    const QString loggedText = withoutUserInfo(text);
    qDebug().noquote() << QString::fromLatin1("created %1 message box %2: '%3', %4")
        .arg(QLatin1String(info ? info->name : "unknown"), identifier, loggedTitle, loggedText);
    // Counted before the answer is known and for automatic answers too, so comparing the count
    // before and after a step shows whether it raised a box.
    ++d->raised;
    d->lastText = loggedText;

    // A preset for this identifier comes first, then the default action, then a person; a preset
    // Yes thus wins over a Reject default. Without a widget application neither is consulted and
    // the caller's button is the answer, as it is for an unknown type while asking.
    int answer = button;
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        const auto preset = d->automaticAnswers.constFind(identifier);
        if (preset != d->automaticAnswers.constEnd())
            answer = *preset;
        else if (d->defaultAction != Ask)
            answer = autoReply(buttons);
        else if (info)
            return showNewMessageBox(parent, info->icon, title, text, buttons, button);
    }
    logUnattended(type, identifier, loggedTitle, loggedText, answer);
    return answer;
}

void MessageBoxHandler::logUnattended(MessageType type, const QString &identifier,
    const QString &title, const QString &text, int answer)
{
    // Nobody sees this box: its words reach standard error with the answer
    // given in a person's place, so that an unattended run tells what went
    // wrong.
    const char *answerName = QMetaEnum::fromType<QMessageBox::StandardButtons>().valueToKey(answer);
    // A single arg() call fills all the places, so a "%1" inside the text is not replaced in turn.
    // Title "Error", text "Disk full", identifier "x" and Ok give "Error: Disk full (message box x
    // answered Ok)".
    const QString line = QString::fromLatin1("%1: %2 (message box %3 answered %4)")
        .arg(title, text, identifier,
            QLatin1String(answerName ? answerName : "NoButton"));
    if (type == CriticalType)
        qCritical().noquote() << line;
    else
        qWarning().noquote() << line;
}

int MessageBoxHandler::autoReply(int buttons) const
{
    if (buttons == 0)
        return QMessageBox::NoButton;
    for (QMessageBox::StandardButton candidate : d->buttonOrder) {
        if (buttons & candidate)
            return candidate;
    }
    return QMessageBox::NoButton;
}

int MessageBoxHandler::showNewMessageBox(QWidget *parent, QMessageBox::Icon icon,
    const QString &title, const QString &text, int buttons, int button)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    box.setModal(true);
    auto *buttonBox = box.findChild<QDialogButtonBox *>();

    // Standard buttons are single bits from Ok (0x400) up to RestoreDefaults, so doubling the
    // value visits each in turn.
    for (int value = QMessageBox::Ok; value <= QMessageBox::RestoreDefaults; value <<= 1) {
        if (!(buttons & value))
            continue;
        QPushButton *added = box.addButton(QMessageBox::StandardButton(value));
        if (box.defaultButton())
            continue;
        // A button named by the caller is the sole candidate; without one, the first button with
        // the accept role wins. Ok and Cancel give Ok; Yes and No give none here, since Yes has a
        // role of its own.
        if (button != QMessageBox::NoButton) {
            if (value == button)
                box.setDefaultButton(added);
        } else if (buttonBox && buttonBox->buttonRole(added) == QDialogButtonBox::AcceptRole) {
            box.setDefaultButton(added);
        }
    }

    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    // Null means that the box closed without a button; this counts as Cancel even if the box did
    // not offer it.
    if (!clicked)
        return QMessageBox::Cancel;
    return box.standardButton(clicked);
}

} // namespace Varnix
