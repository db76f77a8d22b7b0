#include "artwork.h"

#include <QFile>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace talvoro {

namespace {

QPixmap iconPixmap(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient g(size * 0.35, size * 0.3, size * 0.7);
    g.setColorAt(0, QColor(90, 120, 255));
    g.setColorAt(1, QColor(0, 0, 64));
    p.setBrush(g);
    p.setPen(QPen(QColor(200, 210, 255), size / 16.0));
    p.drawEllipse(QRectF(size * 0.06, size * 0.06, size * 0.88, size * 0.88));
    QFont f(QStringLiteral("Liberation Sans"));
    f.setBold(true);
    f.setPixelSize(int(size * 0.62));
    p.setFont(f);
    p.setPen(QColor(235, 240, 255));
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("T"));
    return pm;
}

} // namespace

QIcon programIcon() {
    QIcon icon;
    for (int s : {16, 32, 48, 64}) icon.addPixmap(iconPixmap(s));
    return icon;
}

QPixmap aboutPicture(int width, int height) {
    QPixmap pm(width, height);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, QColor(0, 0, 48));
    g.setColorAt(1, QColor(40, 0, 90));
    p.fillRect(pm.rect(), g);
    p.drawPixmap(24, (height - 96) / 2, iconPixmap(96));
    QFont title(QStringLiteral("Liberation Sans"));
    title.setBold(true);
    title.setPixelSize(40);
    p.setFont(title);
    p.setPen(QColor(224, 224, 255));
    p.drawText(QRect(140, 40, width - 150, 50), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Talvoro 2.0"));
    QFont small(QStringLiteral("Liberation Sans"));
    small.setPixelSize(15);
    p.setFont(small);
    p.setPen(QColor(180, 180, 230));
    p.drawText(QRect(142, 95, width - 150, 70), Qt::AlignLeft | Qt::TextWordWrap,
               QStringLiteral("A Battle.net chat robot with its own AIML chat engine.\n"
                              "Orbrand"));
    p.setPen(QColor(120, 120, 170));
    p.drawText(QRect(0, height - 26, width - 12, 20), Qt::AlignRight,
               QStringLiteral("Click to close"));
    return pm;
}

QPixmap configBackground(int width, int height) {
    QPixmap pm(width, height);
    QPainter p(&pm);
    QLinearGradient g(0, 0, 0, height);
    g.setColorAt(0, QColor(236, 236, 250));
    g.setColorAt(1, QColor(196, 200, 236));
    p.fillRect(pm.rect(), g);
    return pm;
}

void loadWindowsFonts() {
    const QString dir = QStringLiteral("/usr/share/wine/fonts/");
    const struct {
        const char* family;
        const char* files[2];
    } wanted[] = {{"Tahoma", {"tahoma.ttf", "tahomabd.ttf"}},
                  {"MS Sans Serif", {"ms_sans_serif.ttf", nullptr}}};
    for (const auto& w : wanted) {
        if (QFontDatabase::hasFamily(QString::fromLatin1(w.family))) continue;
        for (const char* file : w.files)
            if (file && QFile::exists(dir + QLatin1String(file)))
                QFontDatabase::addApplicationFont(dir + QLatin1String(file));
    }
}

} // namespace talvoro
