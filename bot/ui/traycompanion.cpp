#include "traycompanion.h"

#include <QWidget>

namespace talvoro {

TrayCompanion::TrayCompanion(QWidget& window, std::function<bool()> trayAvailable)
    : window_(window), available_(std::move(trayAvailable)) {
    if (!available_) available_ = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
}

TrayCompanion::~TrayCompanion() = default;

bool TrayCompanion::hideToTray() {
    if (!available_()) return false;
    window_.hide();
    icon_ = std::make_unique<QSystemTrayIcon>(window_.windowIcon());
    icon_->setToolTip(QStringLiteral("Talvoro"));
    connect(icon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) { activate(r); });
    icon_->show();
    return true;
}

void TrayCompanion::activate(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::DoubleClick || !icon_) return;
    icon_->hide();
    icon_.release()->deleteLater(); // we may be inside its own signal
    window_.showNormal();
    window_.activateWindow();
}

} // namespace talvoro
