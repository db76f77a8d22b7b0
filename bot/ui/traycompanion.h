// The notification-area icon of a window minimised to the tray. Each hide adds
// a fresh icon; a double-click removes it and shows the window again. Where
// the desktop has no tray the window simply stays minimised, so it can never
// be lost.
#pragma once

#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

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
    // Mouse activity on the icon: only a double-click restores.
    void activate(QSystemTrayIcon::ActivationReason reason);

    bool iconShown() const { return icon_ != nullptr; }
    QSystemTrayIcon* icon() const { return icon_.get(); }

private:
    QWidget& window_;
    std::function<bool()> available_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

} // namespace talvoro
