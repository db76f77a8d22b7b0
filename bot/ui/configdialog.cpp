#include "configdialog.h"

#include "artwork.h"
#include "gateways.h"
#include "passwordvault.h"
#include "settings.h"
#include "settingsstore.h"
#include "textroutines.h"
#include "console.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProxyStyle>
#include <QPushButton>
#include <QScopedValueRollback>

#include <algorithm>
#include <cmath>

namespace talvoro {

namespace {

const QString kTalvoro = QStringLiteral("Talvoro");

// Password boxes show "*" for every character whatever the desktop's style.
class StarPasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

// Whether the installed face can draw this size and weight itself. The MS Sans
// Serif of Wine is a bitmap face: one plain strike whose cell height (13 px)
// makes it about 10 points to the font database although it is the face's
// 8 point size. A strike within 2 points passes; bold or larger text does not.
bool faceGives(const QString& family, double points, bool bold) {
    if (!QFontDatabase::hasFamily(family)) return false;
    if (QFontDatabase::isScalable(family)) return true;
    if (bold) {
        const QStringList styles = QFontDatabase::styles(family);
        if (std::none_of(styles.begin(), styles.end(), [&](const QString& style) {
                return QFontDatabase::bold(family, style);
            }))
            return false;
    }
    const QList<int> sizes = QFontDatabase::pointSizes(family);
    return std::any_of(sizes.begin(), sizes.end(),
                       [&](int size) { return std::abs(size - points) <= 2; });
}

// MS Sans Serif where it can give the size and weight, else a scalable sans
// face of the same metrics (Liberation Sans is metric-compatible with Arial,
// whose widths MS Sans Serif shares).
QFont sansSerif(double points, bool bold) {
    const QString face = QStringLiteral("MS Sans Serif");
    QFont f(faceGives(face, points, bold) ? face : QStringLiteral("Liberation Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

// The client box's own text field. Text that Qt matches against the list when
// editing finishes (Enter, leaving the box) was typed, not picked; the dialog
// needs to tell the two apart.
class ClientEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    bool finishing() const { return finishing_; }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        QScopedValueRollback<bool> during(finishing_, true);
        QLineEdit::keyPressEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        QScopedValueRollback<bool> during(finishing_, true);
        QLineEdit::focusOutEvent(event);
    }

private:
    bool finishing_ = false;
};

} // namespace

const QStringList& ConfigDialog::clientNames() {
    static const QStringList names = {
        QStringLiteral("StarCraft"),       QStringLiteral("Brood War"),
        QStringLiteral("WarCraft II BNE"), QStringLiteral("Diablo II"),
        QStringLiteral("Lord of Destruction"), QStringLiteral("WarCraft III"),
        QStringLiteral("Frozen Throne")};
    return names;
}

const QStringList& ConfigDialog::clientCodes() {
    static const QStringList codes = {QStringLiteral("RATS"), QStringLiteral("PXES"),
                                      QStringLiteral("NB2W"), QStringLiteral("VD2D"),
                                      QStringLiteral("PX2D"), QStringLiteral("3RAW"),
                                      QStringLiteral("PX3W")};
    return codes;
}

QLabel* ConfigDialog::addLabel(const QString& text, int x, int y, int w, int h) {
    auto* label = new QLabel(text, this);
    label->setGeometry(x, y, w, h);
    return label;
}

ConfigDialog::ConfigDialog(Services services, int sessionCount, const QIcon& icon, QWidget* parent)
    : QDialog(parent), s_(std::move(services)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("frmConfig"));
    setWindowTitle(QStringLiteral("Configuration"));
    setWindowIcon(icon);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(534, 254);

    auto* background = new QLabel(this);
    background->setGeometry(0, 0, 534, 254);
    background->setPixmap(configBackground(534, 254));

    const QString labelStyle = QStringLiteral("color: rgb(0, 0, 128); background: transparent;");
    const QString fieldStyle =
        QStringLiteral("background-color: rgb(0, 0, 64); color: white; selection-background-color: "
                       "rgb(64, 64, 160);");
    auto field = [&](const char* name, const QString& label, int y, QWidget* w) {
        QLabel* l = addLabel(label, 12, y + 3, 80, 17);
        l->setObjectName(QStringLiteral("lbl") + QLatin1String(name).mid(3));
        l->setFont(sansSerif(8.25, true));
        l->setStyleSheet(labelStyle);
        w->setObjectName(QLatin1String(name));
        w->setGeometry(96, y, 190, 21);
        w->setStyleSheet(fieldStyle);
    };

    username_ = new QLineEdit(this);
    field("txtUsername", QStringLiteral("Username:"), 12, username_);
    password_ = new QLineEdit(this);
    auto* starStyle = new StarPasswordStyle;
    starStyle->setParent(password_);
    password_->setStyle(starStyle);
    password_->setEchoMode(QLineEdit::Password);
    field("txtPassword", QStringLiteral("Password:"), 38, password_);
    client_ = new QComboBox(this);
    client_->setEditable(true);
    auto* clientEdit = new ClientEdit(client_);
    client_->setLineEdit(clientEdit);
    client_->setInsertPolicy(QComboBox::NoInsert);
    // Typing never completes to an entry: a typed name is no pick.
    client_->setCompleter(nullptr);
    connect(clientEdit, &QLineEdit::textEdited, this, [this] { clientTyped_ = true; });
    connect(client_, &QComboBox::activated, this, [this, clientEdit] {
        if (!clientEdit->finishing()) clientTyped_ = false;
    });
    field("cboClient", QStringLiteral("Client:"), 64, client_);
    server_ = new QComboBox(this);
    server_->setEditable(true);
    server_->setInsertPolicy(QComboBox::NoInsert);
    field("cboServer", QStringLiteral("Server:"), 90, server_);
    home_ = new QLineEdit(this);
    field("txtHome", QStringLiteral("Home:"), 116, home_);
    master_ = new QLineEdit(this);
    field("txtMaster", QStringLiteral("Master:"), 142, master_);
    trigger_ = new QLineEdit(this);
    field("txtTrigger", QStringLiteral("Trigger:"), 168, trigger_);
    trigger_->setGeometry(96, 168, 28, 21);
    trigger_->setMaxLength(1);
    trigger_->setAlignment(Qt::AlignCenter);

    QLabel* title = addLabel(QStringLiteral("Talvoro - Config"), 310, 8, 216, 30);
    title->setObjectName(QStringLiteral("lblTitle"));
    title->setFont(sansSerif(15, false));
    title->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    QLabel* heading = addLabel(QStringLiteral("Messages:"), 320, 46, 120, 17);
    heading->setObjectName(QStringLiteral("lblMessages"));
    heading->setFont(sansSerif(8.25, true));
    heading->setStyleSheet(QStringLiteral("color: black; background: transparent;"));

    const QString countStyle = QStringLiteral("color: black; background: transparent;");
    auto counter = [&](const char* name, const QString& label, int y) {
        QLabel* l = addLabel(label, 330, y, 70, 17);
        l->setStyleSheet(countStyle);
        l->setFont(sansSerif(8.25, false));
        QLabel* value = addLabel(QString(), 400, y, 100, 17);
        value->setObjectName(QLatin1String(name));
        value->setAlignment(Qt::AlignCenter);
        value->setStyleSheet(countStyle);
        value->setFont(sansSerif(8.25, false));
        return value;
    };
    session_ = counter("SessionCount", QStringLiteral("Session:"), 68);
    channel_ = counter("ChanCount", QStringLiteral("Channel:"), 88);
    whispers_ = counter("WhisperCount", QStringLiteral("Whispers:"), 108);
    inBot_ = counter("InBotCount", QStringLiteral("In Bot:"), 128);
    auto* shortRule = new QFrame(this);
    shortRule->setFrameShape(QFrame::HLine);
    shortRule->setGeometry(400, 148, 100, 4);
    total_ = counter("TotalCount", QStringLiteral("Total:"), 154);

    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    rule->setGeometry(8, 200, 518, 4);

    const QString buttonStyle = QStringLiteral("QPushButton { background-color: rgb(128, 128, 255); "
                                               "border: 1px solid rgb(0, 0, 96); }");
    auto button = [&](const char* name, const QString& text, int x) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(x, 212, 160, 30);
        b->setStyleSheet(buttonStyle);
        return b;
    };
    QPushButton* applyClose = button("cmdApplyClose", QStringLiteral("Apply and Close"), 12);
    QPushButton* applyOnly = button("cmdApply", QStringLiteral("Apply"), 187);
    QPushButton* cancel = button("cmdCancel", QStringLiteral("Cancel"), 362);
    applyClose->setDefault(true);
    connect(applyClose, &QPushButton::clicked, this, &ConfigDialog::applyAndClose);
    connect(applyOnly, &QPushButton::clicked, this, &ConfigDialog::apply);
    connect(cancel, &QPushButton::clicked, this, &QDialog::close); // Escape also lands here

    fill(sessionCount);
}

void ConfigDialog::fill(int sessionCount) {
    SettingsStore& st = s_.store;
    client_->addItems(clientNames());
    const int at = int(clientCodes().indexOf(st.readSetting(kTalvoro, QStringLiteral("Client"))));
    client_->setCurrentIndex(at < 0 ? 0 : at);

    server_->addItems(gatewayEntries());
    server_->addItem(st.readSetting(kTalvoro, QStringLiteral("Server")));
    server_->setCurrentIndex(server_->count() - 1);

    username_->setText(st.readSetting(kTalvoro, QStringLiteral("Username")));
    password_->setText(
        s_.vault.reveal(st.readSetting(kTalvoro, QStringLiteral("Password"))).value_or(QString()));

    const QString master = st.readSetting(QStringLiteral("Commands"), QStringLiteral("Master"));
    s_.settings.master = master; // as stored, until the next load lower-cases it
    master_->setText(master);
    const QString trigger =
        st.readSetting(QStringLiteral("Commands"), QStringLiteral("Trigger")).left(1);
    s_.settings.trigger = trigger;
    trigger_->setText(trigger);

    home_->setText(st.readSetting(kTalvoro, QStringLiteral("Home")));

    session_->setText(QString::number(sessionCount));
    double total = 0;
    for (auto [label, key] : {std::pair{channel_, "Channel"}, std::pair{whispers_, "Whispers"},
                              std::pair{inBot_, "InBot"}}) {
        const QString v = st.readSetting(QStringLiteral("Stored"), QLatin1String(key));
        label->setText(v);
        total += lenientNumber(v);
    }
    total_->setText(QLocale::c().toString(total, 'g', 15));
}

void ConfigDialog::store() {
    SettingsStore& st = s_.store;
    st.writeSetting(kTalvoro, QStringLiteral("Username"), username_->text());
    if (const auto stored = s_.vault.protect(password_->text()))
        st.writeSetting(kTalvoro, QStringLiteral("Password"), *stored);
    else
        s_.console.writeFadeLine(QStringLiteral("[BOT] The password could not be protected (no key "
                                                "file at ") +
                                     s_.vault.keyFile() + QStringLiteral(") and was not saved."),
                                 255, 100, 100);
    // Text typed over the list selects no entry, even when it reads like one.
    const int at = client_->currentIndex();
    const bool picked = !clientTyped_ && at >= 0 && at < clientCodes().size() &&
                        client_->currentText() == client_->itemText(at);
    st.writeSetting(kTalvoro, QStringLiteral("Client"),
                    picked ? clientCodes().at(at) : QStringLiteral("RATS"));
    st.writeSetting(kTalvoro, QStringLiteral("Server"), server_->currentText());
    st.writeSetting(kTalvoro, QStringLiteral("Home"), home_->text());
}

void ConfigDialog::apply() {
    store();
    if (s_.loadConfig) s_.loadConfig();
}

void ConfigDialog::applyAndClose() {
    apply();
    close();
}

} // namespace talvoro
