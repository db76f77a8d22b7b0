#include "traycompanion.h"

#include <QMenu>
#include <QWidget>

namespace talvoro {

TrayCompanion::TrayCompanion(QWidget& window, std::function<bool()> trayAvailable)
    : window_(window), available_(std::move(trayAvailable)), menu_(std::make_unique<QMenu>()) {
    if (!available_) available_ = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    menu_->setObjectName(QStringLiteral("trayMenu"));
    QAction* restoreItem = menu_->addAction(QStringLiteral("Restore"));
    restoreItem->setObjectName(QStringLiteral("mnuTrayRestore"));
    connect(restoreItem, &QAction::triggered, this, [this] { restore(); });
    QAction* exitItem = menu_->addAction(QStringLiteral("Exit"));
    exitItem->setObjectName(QStringLiteral("mnuTrayExit"));
    connect(exitItem, &QAction::triggered, this, [this] { window_.close(); });
}

TrayCompanion::~TrayCompanion() = default;

bool TrayCompanion::hideToTray() {
    if (!available_()) return false;
    window_.hide();
    icon_ = std::make_unique<QSystemTrayIcon>(window_.windowIcon());
    icon_->setToolTip(QStringLiteral("Talvoro"));
    icon_->setContextMenu(menu_.get());
    connect(icon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) { activate(r); });
    icon_->show();
    return true;
}

void TrayCompanion::activate(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) restore();
}

void TrayCompanion::restore() {
    if (!icon_) return; // the click before a double-click has already restored
    icon_->hide();
    icon_->setContextMenu(nullptr);
    icon_.release()->deleteLater(); // we may be inside its own signal
    window_.showNormal();
    window_.activateWindow();
}

} // namespace talvoro
