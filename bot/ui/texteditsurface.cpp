#include "texteditsurface.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace talvoro {

TextEditSurface::TextEditSurface(QTextEdit& edit) : edit_(edit) {
    // The console is written for hours; an undo history would only grow.
    edit_.setUndoRedoEnabled(false);
}

void TextEditSurface::insertAtEnd(const QString& text, Rgb color) {
    QScrollBar* bar = edit_.verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum() - 2;
    QString plain = text;
    // A line end is one paragraph break in the document, also when its "\r"
    // and "\n" arrive in two insertions.
    if (pendingCr_ && plain.startsWith(QLatin1Char('\n'))) plain.remove(0, 1);
    pendingCr_ = plain.endsWith(QLatin1Char('\r'));
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (plain.isEmpty()) return;
    QTextCursor cursor(edit_.document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(QColor(color.r, color.g, color.b));
    cursor.insertText(plain, format);
    if (atEnd) bar->setValue(bar->maximum());
}

int TextEditSurface::length() const { return edit_.document()->characterCount() - 1; }

void TextEditSurface::removeFirst(int count) {
    QTextCursor cursor(edit_.document());
    cursor.setPosition(0);
    cursor.setPosition(std::min(count, length()), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void TextEditSurface::clear() {
    edit_.clear();
    pendingCr_ = false;
}

} // namespace talvoro
