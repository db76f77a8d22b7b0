// "Talvoro 2.0 - Orbrand": one picture filling a fixed window; a click on it
// closes the box. Modeless; deletes itself when closed.
#pragma once

#include <QDialog>

namespace talvoro {

class AboutBox : public QDialog {
    Q_OBJECT
public:
    explicit AboutBox(const QIcon& icon, QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace talvoro
