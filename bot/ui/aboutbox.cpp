#include "aboutbox.h"

#include "artwork.h"

#include <QEvent>
#include <QLabel>

namespace talvoro {

AboutBox::AboutBox(const QIcon& icon, QWidget* parent) : QDialog(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("Talvoro 2.0 - Orbrand"));
    setWindowIcon(icon);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(560, 214);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("picture"));
    picture->setGeometry(0, 0, 560, 214);
    picture->setPixmap(aboutPicture(560, 214));
    picture->installEventFilter(this);
}

bool AboutBox::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        close();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace talvoro
