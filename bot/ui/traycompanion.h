// The notification-area icon of a window minimised to the tray. Each hide adds
// a fresh icon; a click or a double-click on it, or "Restore" in its menu,
// removes it and shows the window again. Many desktops (the D-Bus trays of
// Wayland, KDE, Ubuntu) report only single clicks, so a double-click alone
// could leave the window hidden for good. Where the desktop has no tray the
// window simply stays minimised, so it can never be lost.
#pragma once

#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

class QMenu;
class QWidget;

namespace talvoro {

class TrayCompanion : public QObject {
    Q_OBJECT
public:
    // trayAvailable: asked at each minimise; the real program passes the
    // desktop's answer, tests choose.
    TrayCompanion(QWidget& window, std::function<bool()> trayAvailable);
    ~TrayCompanion() override;

    // Hides the window behind a tray icon; false (and nothing done) when
    // there is no tray.
    bool hideToTray();
    // Mouse activity on the icon: a click or a double-click restores; the
    // context click only opens the icon's menu.
    void activate(QSystemTrayIcon::ActivationReason reason);
    // Removes the icon and shows the window again.
    void restore();

    bool iconShown() const { return icon_ != nullptr; }
    QSystemTrayIcon* icon() const { return icon_.get(); }
    // The icon's menu: "Restore" and "Exit" (which closes the window).
    QMenu* menu() const { return menu_.get(); }

private:
    QWidget& window_;
    std::function<bool()> available_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

} // namespace talvoro
