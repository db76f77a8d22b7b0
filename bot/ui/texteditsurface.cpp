#include "texteditsurface.h"

#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>

namespace talvoro {

TextEditSurface::TextEditSurface(QTextEdit& edit) : edit_(edit) {
    // The console is written for hours; an undo history would only grow.
    edit_.setUndoRedoEnabled(false);
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(0);
    QObject::connect(&flushTimer_, &QTimer::timeout, [this] { flush(); });
}

TextEditSurface::~TextEditSurface() { flush(); }

void TextEditSurface::openBatch() {
    if (batchOpen_) return;
    const QScrollBar* bar = edit_.verticalScrollBar();
    followEnd_ = bar->value() >= bar->maximum() - 2;
    cursor_ = QTextCursor(edit_.document());
    cursor_.beginEditBlock();
    batchOpen_ = true;
    batchChars_ = 0;
    flushTimer_.start();
}

void TextEditSurface::flush() {
    if (!batchOpen_) return;
    batchOpen_ = false;
    flushTimer_.stop();
    cursor_.endEditBlock(); // the layout catches up here, once for the batch
    if (followEnd_) {
        QScrollBar* bar = edit_.verticalScrollBar();
        bar->setValue(bar->maximum());
    }
}

void TextEditSurface::insertAtEnd(const QString& text, Rgb color) {
    QString plain = text;
    // A line end is one paragraph break in the document, also when its "\r"
    // and "\n" arrive in two insertions.
    if (pendingCr_ && plain.startsWith(QLatin1Char('\n'))) plain.remove(0, 1);
    pendingCr_ = plain.endsWith(QLatin1Char('\r'));
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (plain.isEmpty()) return;
    if (batchOpen_ && batchChars_ > kBatchChars) flush();
    openBatch();
    cursor_.movePosition(QTextCursor::End);
    cursor_.insertText(plain, formatFor(color));
    batchChars_ += int(plain.size());
}

const QTextCharFormat& TextEditSurface::formatFor(Rgb color) {
    const quint32 key = (quint32(color.r & 0xFF) << 16) | (quint32(color.g & 0xFF) << 8) | quint32(color.b & 0xFF);
    auto it = formats_.find(key);
    if (it != formats_.end()) return *it;
    if (formats_.size() > 4096) formats_.clear(); // a handful of colours in practice
    QTextCharFormat format;
    format.setForeground(QColor(color.r, color.g, color.b));
    return *formats_.insert(key, format);
}

int TextEditSurface::length() const { return edit_.document()->characterCount() - 1; }

void TextEditSurface::removeFirst(int count) {
    QTextCursor cursor(edit_.document());
    cursor.setPosition(0);
    cursor.setPosition(std::min(count, length()), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void TextEditSurface::clear() {
    flush();
    edit_.clear();
    pendingCr_ = false;
}

} // namespace talvoro
