// The console surface on the window's QTextEdit: plain text with a colour per
// character, no markup. Keeps the end in view while the reader is there.
#pragma once

#include "consolesurface.h"

class QTextEdit;

namespace talvoro {

class TextEditSurface : public ConsoleSurface {
public:
    explicit TextEditSurface(QTextEdit& edit);

    void insertAtEnd(const QString& text, Rgb color) override;
    int length() const override;
    void removeFirst(int count) override;
    void clear() override;

private:
    QTextEdit& edit_;
    bool pendingCr_ = false;
};

} // namespace talvoro
