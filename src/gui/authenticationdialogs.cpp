/*
 * Builds three dialogs that ask for a user name and a password: two for servers, which share one
 * grid form, and one for a proxy, which has a form of its own. Each dialog's constructor has the
 * form object create the widgets inside the dialog, then fills in what is already known. The
 * form's pointers are null until setupUi() has run, so everything that touches a field has to come
 * after it. The getters read the line edits at the moment of the call, so they return the typed
 * text after a cancel too; only the result of exec() tells whether the user agreed.
 */
#include "gui/authenticationdialogs.h"

#include "repositories/filetask.h"

#include <QtCore/QCoreApplication>
#include <QtNetwork/QAuthenticator>
#include <QtNetwork/QNetworkProxy>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QVBoxLayout>

namespace Varnix {

// The grid that both server forms share: a first line, what asks in bold,
// the two fields and the buttons.
class CredentialsFormPrivate
{
public:
    // Filled by position from a braced list in both constructors that use the form. Five of the
    // six members are strings, so a changed order would still compile and put texts in the wrong
    // places.
    struct Texts
    {
        QString objectName;
        QSize size;
        QString firstLine;
        QString siteDescription;
        // This and the next member are the captions beside the fields; the values inside the
        // fields come through prefill().
        QString user;
        QString password;
    };

    // Call once per dialog: the grid is created with the dialog as parent and so becomes its
    // layout, and a widget can have only one. Rows 0 and 5 span both columns; rows 1 to 3 have a
    // label on the left and the content on the right.
    void setupUi(QDialog *dialog, const Texts &texts)
    {
        dialog->setObjectName(texts.objectName);
        dialog->resize(texts.size);
        gridLayout = new QGridLayout(dialog);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));

        label = new QLabel(texts.firstLine, dialog);
        label->setObjectName(QStringLiteral("label"));
        gridLayout->addWidget(label, 0, 0, 1, 2);

        // Without text: it fills the cell to the left of the description, which stands in column 1
        // above the two edit fields.
        label_4 = new QLabel(dialog);
        label_4->setObjectName(QStringLiteral("label_4"));
        gridLayout->addWidget(label_4, 1, 0);
        siteDescription = new QLabel(dialog);
        siteDescription->setObjectName(QStringLiteral("siteDescription"));
        // The realm comes from the server: never read as rich text.
        siteDescription->setTextFormat(Qt::PlainText);
        siteDescription->setText(texts.siteDescription);
        // font() gives read-only access, so the weight is changed on a copy that is then set back;
        // family and size stay as they were.
        QFont bold = siteDescription->font();
        bold.setWeight(QFont::Bold);
        siteDescription->setFont(bold);
        siteDescription->setWordWrap(true);
        gridLayout->addWidget(siteDescription, 1, 1);

        label_2 = new QLabel(texts.user, dialog);
        label_2->setObjectName(QStringLiteral("label_2"));
        gridLayout->addWidget(label_2, 2, 0);
        userEdit = new QLineEdit(dialog);
        userEdit->setObjectName(QStringLiteral("userEdit"));
        gridLayout->addWidget(userEdit, 2, 1);

        label_3 = new QLabel(texts.password, dialog);
        label_3->setObjectName(QStringLiteral("label_3"));
        gridLayout->addWidget(label_3, 3, 0);
        passwordEdit = new QLineEdit(dialog);
        passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
        // Hides the characters on the screen only; text() still gives the password as typed, which
        // the getters depend on.
        passwordEdit->setEchoMode(QLineEdit::Password);
        gridLayout->addWidget(passwordEdit, 3, 1);

        // Row 4 takes the extra height when the dialog grows, so the fields stay together at the
        // top and the buttons at the bottom edge.
        gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 0);

        buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        gridLayout->addWidget(buttonBox, 5, 0, 1, 2);
        // OK closes the dialog whatever the fields contain, so a caller must expect an empty user
        // name or password after acceptance.
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    }

    // Needs setupUi() first, as both fields are null before it. Empty strings leave the fields
    // empty.
    void prefill(const QString &user, const QString &password)
    {
        userEdit->setText(user);
        passwordEdit->setText(password);
    }

    // Widgets are children of the dialog, which deletes them.
    QGridLayout *gridLayout = nullptr;
    QLabel *label = nullptr;
    QLabel *label_4 = nullptr;
    QLabel *siteDescription = nullptr;
    QLabel *label_2 = nullptr;
    QLineEdit *userEdit = nullptr;
    QLabel *label_3 = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
};

// Clears this one flag and keeps the others. setWindowFlags() hides a widget that is already
// visible, so this belongs in the constructors, before the dialog is shown.
static void removeContextHelp(QDialog *dialog)
{
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

// Passes no parent to QDialog, so no parent widget will delete this dialog; its creator has to.
ServerAuthenticationDialog::ServerAuthenticationDialog(const QString &message, const FileTaskItem &item)
    : ui(new CredentialsFormPrivate)
{
    // The "%1 at %2" is only a filler for the description: the finished message replaces it below,
    // and no arg() is applied to it.
    ui->setupUi(this, { QStringLiteral("Varnix__ServerAuthenticationDialog"), QSize(330, 137),
        tr("You need to supply a username and password to access this site."), tr("%1 at %2"),
        tr("Username:"), tr("Password:") });
    setWindowTitle(tr("Server Requires Authentication"));
    ui->siteDescription->setText(message);
    removeContextHelp(this);
    // An item without an authenticator gives a default one here, whose user and password are
    // empty, so the fields start blank.
    const QAuthenticator authenticator = item.value(Authenticator).value<QAuthenticator>();
    ui->prefill(authenticator.user(), authenticator.password());
}

// Defined here, where the form class is complete: the header only declares it, and unique_ptr
// needs the full type to delete it.
ServerAuthenticationDialog::~ServerAuthenticationDialog() = default;

QString ServerAuthenticationDialog::user() const
{
    return ui->userEdit->text();
}

QString ServerAuthenticationDialog::password() const
{
    return ui->passwordEdit->text();
}

// Looks texts up under the context "Dialog", while the class's own tr() would search under the
// class name and miss translations filed there. A text without a translation comes back unchanged.
static QString trDialog(const char *text)
{
    return QCoreApplication::translate("Dialog", text);
}

HttpAuthenticationDialog::HttpAuthenticationDialog(const QString &siteDescription, const QString &user,
    const QString &password, QWidget *parent)
    : QDialog(parent)
    , ui(new CredentialsFormPrivate)
{
    // The site description is final here, unlike in ServerAuthenticationDialog; setupUi() sets the
    // label to plain text before putting it in.
    ui->setupUi(this, { QStringLiteral("Dialog"), QSize(389, 243),
        trDialog("You need to supply a Username and Password to access this site."), siteDescription,
        trDialog("Username:"), trDialog("Password:") });
    setWindowTitle(trDialog("Http authentication required"));
    ui->prefill(user, password);
}

HttpAuthenticationDialog::~HttpAuthenticationDialog() = default;

QString HttpAuthenticationDialog::user() const
{
    return ui->userEdit->text();
}

QString HttpAuthenticationDialog::password() const
{
    return ui->passwordEdit->text();
}

// The proxy dialog's widgets, stacked as explanation, two labelled fields and buttons. Texts go
// through ProxyCredentialsDialog::tr(), as this class has no tr() of its own.
class ProxyCredentialsFormPrivate
{
public:
    void setupUi(QDialog *dialog)
    {
        dialog->setObjectName(QStringLiteral("Varnix__ProxyCredentialsDialog"));
        dialog->resize(262, 114);
        verticalLayout = new QVBoxLayout(dialog);

        infotext = new QLabel(dialog);
        infotext->setObjectName(QStringLiteral("infotext"));
        infotext->setTextFormat(Qt::PlainText);
        infotext->setWordWrap(true);
        // The %1 stays in the label as a template until the dialog's constructor reads the text
        // back and fills it in.
        infotext->setText(ProxyCredentialsDialog::tr("The proxy %1 requires a username and password."));
        verticalLayout->addWidget(infotext);

        // Created without a parent because the dialog already has its layout; addLayout() below
        // hands it to verticalLayout.
        formLayout = new QFormLayout;
        formLayout->setObjectName(QStringLiteral("formLayout"));
        usernameLabel = new QLabel(ProxyCredentialsDialog::tr("Username:"), dialog);
        usernameLabel->setObjectName(QStringLiteral("usernameLabel"));
        usernameLineEdit = new QLineEdit(dialog);
        usernameLineEdit->setObjectName(QStringLiteral("usernameLineEdit"));
        usernameLineEdit->setPlaceholderText(ProxyCredentialsDialog::tr("Username"));
        formLayout->addRow(usernameLabel, usernameLineEdit);
        passwordLabel = new QLabel(ProxyCredentialsDialog::tr("Password:"), dialog);
        passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
        passwordLineEdit = new QLineEdit(dialog);
        passwordLineEdit->setObjectName(QStringLiteral("passwordLineEdit"));
        passwordLineEdit->setPlaceholderText(ProxyCredentialsDialog::tr("Password"));
        passwordLineEdit->setEchoMode(QLineEdit::Password);
        formLayout->addRow(passwordLabel, passwordLineEdit);
        verticalLayout->addLayout(formLayout);

        buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        verticalLayout->addWidget(buttonBox);
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    }

    // Widgets are children of the dialog, which deletes them.
    QVBoxLayout *verticalLayout = nullptr;
    QLabel *infotext = nullptr;
    QFormLayout *formLayout = nullptr;
    QLabel *usernameLabel = nullptr;
    QLineEdit *usernameLineEdit = nullptr;
    QLabel *passwordLabel = nullptr;
    QLineEdit *passwordLineEdit = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
};

ProxyCredentialsDialog::ProxyCredentialsDialog(const QNetworkProxy &proxy, QWidget *parent)
    : QDialog(parent)
    , ui(new ProxyCredentialsFormPrivate)
{
    setWindowTitle(tr("Proxy Credentials"));
    removeContextHelp(this);
    ui->setupUi(this);
    ui->usernameLineEdit->setText(proxy.user());
    ui->passwordLineEdit->setText(proxy.password());
    // Host and port are joined first and then put into the label's sentence as one value: host
    // "gate" and port 3128 give "The proxy gate:3128 requires a username and password." This works
    // once per dialog, since the %1 is gone afterwards.
    ui->infotext->setText(ui->infotext->text().arg(QStringLiteral("%1:%2").arg(proxy.hostName()).arg(proxy.port())));
}

ProxyCredentialsDialog::~ProxyCredentialsDialog() = default;

QString ProxyCredentialsDialog::username() const
{
    return ui->usernameLineEdit->text();
}

QString ProxyCredentialsDialog::password() const
{
    return ui->passwordLineEdit->text();
}

} // namespace Varnix
